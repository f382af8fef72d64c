#pragma once

// The window's edge of the text layer: the core speaks GBK, Qt speaks UTF-16.

#include "services/text.h"

#include <QString>
#include <string>
#include <string_view>

namespace quillop::gui {

inline QString toQt(std::string_view gbk) {
    const std::string utf8 = services::gbkToUtf8(gbk);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string fromQt(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return services::utf8ToGbk(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace quillop::gui
