#pragma once

namespace quillop::services {

// Keeps OpenSSL's global state alive until the process is gone. Request threads are never joined, and an
// abandoned TLS transfer may still be winding down on one when the process ends; OpenSSL's own exit-time
// teardown would free its locks and tables under it. Call before any other use of OpenSSL: the choice is
// OpenSSL's first initialisation's and cannot be made later.
void keepOpenSslUntilExit();

} // namespace quillop::services
