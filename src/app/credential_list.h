#pragma once

#include "app/application.h"
#include "app/credential_store.h"

namespace quillop::app {

// Fills the credentials list of the shared state and sets the current credential to the first: from the
// seller's own credentials file when it holds an entry (the vendor service is not asked then), else downloaded
// from the vendor service. A damaged or unreadable file stops the stage without asking the vendor service.
// Returns how many were loaded and shows nothing: on 0 the front end tells the user. `localFile`, when given,
// receives what the credentials file held.
int loadCredentialList(shell::SharedState& shared, SplashPort& splash, CredentialFile* localFile = nullptr);

// The entries of a credentials document: one per child element of its root, in order, each with its "appkey"
// and "appsecret" attributes (an attribute that is missing reads as empty).
shell::CredentialList readCredentialList(std::string_view document);

// The save of the credentials dialog, on the UI thread: writes the seller's file and, when it holds an entry,
// makes it the credentials list from its first entry on (an empty file leaves this session's list as it is).
// Refused while a run is going, since workers read the list without a lock; a stopped run's workers are
// waited for. False with `failure` (GBK) when refused or not written.
bool replaceCredentialList(Application& application, const shell::CredentialList& entries, std::string& failure);

// What the front ends tell the user when no credential was loaded (GBK, lines joined by LF): the damaged
// file with its line, or the hosts.ini in use and what its vendorServiceBase holds.
std::string credentialLoadFailureDetail(const shell::SharedState& shared, const CredentialFile& localFile);

} // namespace quillop::app
