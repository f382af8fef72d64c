/*
 * Initialises OpenSSL without its exit handler, once, through a function-local static.
 */
#include "services/openssl_lifetime.h"

#include <openssl/crypto.h>

namespace quillop::services {

void keepOpenSslUntilExit() {
    static const bool done = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)done;
}

} // namespace quillop::services
