#pragma once

// The sandbox's TLS identity: a throwaway certificate authority made at start (never written to disk but its
// certificate) and a server certificate naming every host the sandbox plays, or one of the faulty
// certificates the client's tests need.

#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillop::sandbox {

enum class TlsFault { none, expired, wrongName, unknownAuthority };

// "expired", "wrong-name" or "unknown-authority".
std::optional<TlsFault> parseTlsFault(std::string_view text);

struct TlsIdentity {
    std::unique_ptr<X509, void (*)(X509*)> authority{nullptr, X509_free};
    std::unique_ptr<X509, void (*)(X509*)> certificate{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key{nullptr, EVP_PKEY_free};
};

// An authority and a server certificate for `hostNames` (DNS names; 127.0.0.1 is always named too), shaped
// by `fault`. Empty pointers when OpenSSL failed.
TlsIdentity makeTlsIdentity(const std::vector<std::string>& hostNames, TlsFault fault);

// The authority's certificate as PEM.
std::string authorityPem(const TlsIdentity& identity);

} // namespace quillop::sandbox
