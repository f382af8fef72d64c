#pragma once

#include "app/application.h"

namespace quillop::app {

// Downloads the open-platform credentials from the vendor service into the shared state and sets the current
// credential to the first. Returns how many were loaded; on 0 the user has been told, and start-up must end.
int loadCredentialList(shell::SharedState& shared, shell::UiThread& ui, SplashPort& splash);

// The entries of a credentials document: one per child element of its root, in order, each with its "appkey"
// and "appsecret" attributes (an attribute that is missing reads as empty).
shell::CredentialList readCredentialList(std::string_view document);

} // namespace quillop::app
