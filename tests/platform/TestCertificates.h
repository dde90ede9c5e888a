#pragma once

// Certificates made at test time for loopback https servers: a CA of the
// test's own and server certificates it signs, written as PEM files. Keys
// are P-256 (quick to make); everything is valid from an hour ago for a day,
// so no committed file ever expires.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

namespace testcert {

struct KeyFree
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CertFree
{
    void operator()(X509 *c) const { X509_free(c); }
};
struct FileClose
{
    void operator()(FILE *f) const { std::fclose(f); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// A key and its certificate.
struct Identity
{
    Key key;
    Cert cert;
};

inline bool AddExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for commonName; self-signed when issuer is null, else signed
// by it. subjectAltNames ("IP:127.0.0.1,DNS:localhost") makes a server
// certificate, none a CA.
inline Identity Make(const char *commonName, const Identity *issuer, const char *subjectAltNames)
{
    Identity id;
    id.key.reset(EVP_EC_gen("P-256"));
    id.cert.reset(X509_new());
    X509 *c = id.cert.get();
    if (!id.key || !c)
        return {};
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F; // positive
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    X509_set_version(c, 2);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
    X509_set_pubkey(c, id.key.get());
    X509_NAME *name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);
    X509 *signer = issuer ? issuer->cert.get() : c;
    X509_set_issuer_name(c, X509_get_subject_name(signer));
    bool ok = AddExtension(c, signer, NID_subject_key_identifier, "hash")
              && AddExtension(c, signer, NID_authority_key_identifier, "keyid:always");
    if (subjectAltNames)
        ok = ok && AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE")
             && AddExtension(c, signer, NID_key_usage, "critical,digitalSignature")
             && AddExtension(c, signer, NID_ext_key_usage, "serverAuth")
             && AddExtension(c, signer, NID_subject_alt_name, subjectAltNames);
    else
        ok = ok && AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE")
             && AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    EVP_PKEY *signingKey = issuer ? issuer->key.get() : id.key.get();
    if (!ok || X509_sign(c, signingKey, EVP_sha256()) <= 0)
        return {};
    return id;
}

inline bool WriteCert(const Identity &id, const std::string &path)
{
    std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "w"));
    return f && id.cert && PEM_write_X509(f.get(), id.cert.get()) == 1;
}

inline bool WriteKey(const Identity &id, const std::string &path)
{
    std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "w"));
    return f && id.key && PEM_write_PrivateKey(f.get(), id.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

// The files of one test run in folder: "ca.pem" (the CA the client trusts),
// and a certificate and key for each kind of server.
struct Files
{
    std::string ca;
    std::string goodCert, goodKey;         // by the CA, for 127.0.0.1 and localhost
    std::string otherNameCert, otherKey;   // by the CA, for another host name only
    std::string untrustedCert, untrustedKey; // by a CA the client does not know, for 127.0.0.1
    bool ok = false;
};

inline Files MakeFiles(const std::string &folder)
{
    Files f;
    const Identity ca = Make("Nimbrel test CA", nullptr, nullptr);
    const Identity stranger = Make("Stranger CA", nullptr, nullptr);
    const Identity good = Make("127.0.0.1", &ca, "IP:127.0.0.1,DNS:localhost");
    const Identity other = Make("elsewhere.test", &ca, "DNS:elsewhere.test");
    const Identity untrusted = Make("127.0.0.1", &stranger, "IP:127.0.0.1,DNS:localhost");
    f.ca = folder + "/ca.pem";
    f.goodCert = folder + "/good.pem";
    f.goodKey = folder + "/good.key";
    f.otherNameCert = folder + "/other.pem";
    f.otherKey = folder + "/other.key";
    f.untrustedCert = folder + "/untrusted.pem";
    f.untrustedKey = folder + "/untrusted.key";
    f.ok = WriteCert(ca, f.ca) && WriteCert(good, f.goodCert) && WriteKey(good, f.goodKey)
           && WriteCert(other, f.otherNameCert) && WriteKey(other, f.otherKey) && WriteCert(untrusted, f.untrustedCert)
           && WriteKey(untrusted, f.untrustedKey);
    return f;
}

} // namespace testcert
