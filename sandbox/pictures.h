#pragma once

// The picture hosts: small but real pictures, chosen by the path's extension, so that a client's picture-type
// detection meets real signatures.

#include "answer.h"

#include <string>
#include <string_view>

namespace quillop::sandbox {

// The bytes the picture hosts serve for each kind: "jpg", "png", "gif", "bmp", and "avif", a kind the
// marketplace's tools do not recognise. Empty for anything else.
std::string pictureBytes(std::string_view kind);

// The answer of a picture host for a decoded path:
// - "/empty/..." answers 200 with no bytes;
// - a path with bytes above 0x7F is found only when it is the one Chinese picture path, in GBK;
// - otherwise the extension picks the picture, and an unknown one gets the not-found page.
Answer pictureAnswer(std::string_view decodedPath);

} // namespace quillop::sandbox
