/*
 * Makes, at each start, a throwaway certificate authority and a server certificate signed by it,
 * and writes the authority's certificate as PEM for clients to trust. makeTlsIdentity creates the
 * keys, then the authority, then the server certificate, since each step needs the one before. A
 * requested fault changes a single aspect of the server certificate: its signer, its names or its
 * dates. Errors are not thrown; a failed step leaves the identity without its parts, and
 * authorityPem then gives an empty string.
 */
#include "tls.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace quillop::sandbox {

namespace {

using KeyPointer = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using CertificatePointer = std::unique_ptr<X509, void (*)(X509*)>;

// A long, as X509_gmtime_adj takes its offset in seconds as one.
constexpr long kDaySeconds = 24 * 60 * 60;

KeyPointer newKey() {
    // P-256 keys are made in a blink, unlike RSA ones, which matters for a sandbox started by every test.
    return KeyPointer(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

// Builds one extension from OpenSSL's configuration syntax, such as "critical,CA:TRUE". The
// context names issuer and subject because "hash" reads the subject's key and "keyid" the issuer's
// key identifier.
bool addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) {
        return false;
    }
    // X509_add_ext stores a copy, so the extension made here is still ours to free, whether or not
    // adding it worked. Position -1 appends it.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for `key` named `commonName`, signed by `issuerKey` as `issuer` (itself when null), valid
// from `notBefore` to `notAfter` seconds from now.
CertificatePointer newCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                                  long notBefore, long notAfter,
                                  const std::vector<std::pair<int, std::string>>& extensions) {
    CertificatePointer certificate(X509_new(), X509_free);
    if (!certificate) {
        return certificate;
    }
    X509* c = certificate.get();
    unsigned char serial[16];
    // The serial number is 16 random bytes, so certificates from different runs do not collide
    // under the same authority name. If the generator fails, `number` stays null, which BN_free
    // accepts.
    BIGNUM* number = RAND_bytes(serial, sizeof serial) == 1 ? BN_bin2bn(serial, sizeof serial, nullptr) : nullptr;
    bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(c)) != nullptr;
    BN_free(number);
    // Versions are counted from zero, so 2 means X.509 v3, the version that allows extensions.
    // From here on each step runs only if all before it succeeded.
    ok = ok && X509_set_version(c, 2) == 1;
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(c), notBefore) != nullptr;
    ok = ok && X509_gmtime_adj(X509_getm_notAfter(c), notAfter) != nullptr;
    ok = ok && X509_set_pubkey(c, key) == 1;
    X509_NAME* name = X509_get_subject_name(c);
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                          reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1;
    ok = ok && X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1;
    // The extensions come after the public key, because the key identifier is a hash of it. A
    // self-signed certificate is its own issuer here.
    for (const auto& [nid, value] : extensions) {
        ok = ok && addExtension(c, issuer != nullptr ? issuer : c, nid, value);
    }
    // Signing has to be last: the signature covers all fields set above, and a later change would
    // invalidate it. X509_sign returns the signature's size, hence the test for more than 0.
    ok = ok && X509_sign(c, issuerKey, EVP_sha256()) > 0;
    if (!ok) {
        certificate.reset();
    }
    return certificate;
}

// Self-signed: no issuer is passed and the key signs its own certificate. The start lies one day
// back, so a client whose clock is slightly behind still accepts it. The subject key identifier is
// needed later, when the server certificate refers to its issuer by key.
CertificatePointer newAuthority(EVP_PKEY* key, const std::string& name) {
    return newCertificate(key, name, nullptr, key, -kDaySeconds, 30 * kDaySeconds,
                          {{NID_basic_constraints, "critical,CA:TRUE"},
                           {NID_key_usage, "critical,keyCertSign,cRLSign"},
                           {NID_subject_key_identifier, "hash"}});
}

} // namespace

std::optional<TlsFault> parseTlsFault(std::string_view text) {
    if (text == "expired") {
        return TlsFault::expired;
    }
    if (text == "wrong-name") {
        return TlsFault::wrongName;
    }
    if (text == "unknown-authority") {
        return TlsFault::unknownAuthority;
    }
    return std::nullopt;
}

TlsIdentity makeTlsIdentity(const std::vector<std::string>& hostNames, TlsFault fault) {
    TlsIdentity identity;
    KeyPointer authorityKey = newKey();
    KeyPointer serverKey = newKey();
    if (!authorityKey || !serverKey) {
        return identity;
    }
    CertificatePointer authority = newAuthority(authorityKey.get(), "quillop-sandbox test authority");
    if (!authority) {
        return identity;
    }
    // The unknown authority signs with the same name but another key, so only the trust check tells them apart.
    KeyPointer strangerKey = fault == TlsFault::unknownAuthority ? newKey() : KeyPointer(nullptr, EVP_PKEY_free);
    CertificatePointer stranger = strangerKey ? newAuthority(strangerKey.get(), "quillop-sandbox test authority")
                                              : CertificatePointer(nullptr, X509_free);
    // Without the unknown-authority fault there is no stranger, and the real authority signs. The
    // name and key of the signer have to come from the same pair.
    X509* signer = stranger ? stranger.get() : authority.get();
    EVP_PKEY* signerKey = strangerKey ? strangerKey.get() : authorityKey.get();

    std::string names;
    if (fault == TlsFault::wrongName) {
        names = "DNS:elsewhere.invalid";
    } else {
        for (const std::string& host : hostNames) {
            names += "DNS:" + host + ",";
        }
        names += "IP:127.0.0.1";
    }
    // An expired certificate was valid from ten days ago until one day ago, while its authority is
    // still valid, so only the server certificate's dates are wrong.
    const long notBefore = fault == TlsFault::expired ? -10 * kDaySeconds : -kDaySeconds;
    const long notAfter = fault == TlsFault::expired ? -kDaySeconds : 30 * kDaySeconds;
    CertificatePointer certificate =
        newCertificate(serverKey.get(), "quillop-sandbox", signer, signerKey, notBefore, notAfter,
                       {{NID_basic_constraints, "critical,CA:FALSE"},
                        {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                        {NID_ext_key_usage, "serverAuth"},
                        {NID_subject_alt_name, names},
                        {NID_authority_key_identifier, "keyid:always"}});
    if (!certificate) {
        return identity;
    }
    // The real authority is handed out even when a stranger signed, which is what makes the
    // client's trust check fail for that fault.
    identity.authority = std::move(authority);
    identity.certificate = std::move(certificate);
    identity.key = std::move(serverKey);
    return identity;
}

std::string authorityPem(const TlsIdentity& identity) {
    std::unique_ptr<BIO, int (*)(BIO*)> memory(BIO_new(BIO_s_mem()), BIO_free);
    if (!memory || !identity.authority || PEM_write_bio_X509(memory.get(), identity.authority.get()) != 1) {
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory.get(), &data);
    // The data belongs to the BIO and has no terminating zero, so it is copied by size before
    // `memory` frees it on return.
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace quillop::sandbox
