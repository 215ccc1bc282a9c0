/*
 * Generates EC P-256 keys and X.509 certificates in memory with OpenSSL and hands them out as PEM
 * text. A process-wide instance, built on first use, makes two unrelated self-signed CA roots and
 * a client certificate issued by the first. Further certificates are issued on demand by parsing
 * an issuer's PEM back into OpenSSL objects and signing with its key. Every OpenSSL object lives
 * in a unique_ptr with its matching free call, and any failed step throws std::runtime_error, so a
 * caller gets either a complete credential or an exception.
 */
#include "TestPki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

// One deleter with an overload per OpenSSL type lets Ptr<T> pick the right free call for each
// object, so a throw part-way through build leaks nothing.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <typename T>
using Ptr = std::unique_ptr<T, Deleter>;

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("TestPki: ") + what);
}

// A null result throws here instead of reaching the certificate code with no key.
Ptr<EVP_PKEY> newKey() {
  Ptr<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) fail("EC key generation failed");
  return key;
}

// The pointer from BIO_get_mem_data belongs to the BIO, so its whole contents are copied into the
// string before the BIO is freed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string certToPem(X509* cert) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("PEM certificate write failed");
  return bioText(bio.get());
}

// The key is written unencrypted (no cipher, no passphrase), so readKey and pemToKey load it
// without a password.
std::string keyToPem(EVP_PKEY* key) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("PEM key write failed");
  return bioText(bio.get());
}

// Unlike readCertificate, a text that does not parse throws here, because issue cannot go on
// without its issuer.
Ptr<X509> pemToCert(const std::string& pem) {
  Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Ptr<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) fail("PEM certificate read failed");
  return cert;
}

Ptr<EVP_PKEY> pemToKey(const std::string& pem) {
  Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Ptr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) fail("PEM key read failed");
  return key;
}

// Builds one extension from OpenSSL's text form with no config database; the context names the
// issuer, from which the authority key identifier is taken, and the subject, whose public key the
// subject key identifier is hashed from.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail("extension failed");
}

// Builds and signs a certificate for `key`. A null issuer makes it self-signed.
Credential build(const CertOptions& opts, EVP_PKEY* key, X509* issuerCert, EVP_PKEY* issuerKey) {
  Ptr<X509> cert(X509_new());
  if (!cert) fail("X509_new failed");
  // Value 2 means X.509 version 3, which the extensions below need.
  X509_set_version(cert.get(), 2);

  // A random positive 63-bit serial keeps certificates distinct.
  Ptr<BIGNUM> serial(BN_new());
  // 63 random bits keep the value below 2^63, so its DER integer stays positive and fits in eight
  // bytes.
  if (!serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
    fail("serial failed");

  // X509_gmtime_adj picks UTCTime before 2050 and GeneralizedTime after.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), opts.notBeforeOffsetSeconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), opts.notAfterOffsetSeconds))
    fail("validity failed");

  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!opts.organization.empty() &&
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(opts.organization.c_str()),
                                 -1, -1, 0) != 1)
    fail("subject O failed");
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(opts.commonName.c_str()),
                                 -1, -1, 0) != 1)
    fail("subject CN failed");

  // With no issuer the certificate signs itself: its own subject becomes the issuer name, which is
  // why the subject is filled in before this point, and its own key signs it.
  X509* signerCert = issuerCert ? issuerCert : cert.get();
  EVP_PKEY* signerKey = issuerKey ? issuerKey : key;
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signerCert)) != 1) fail("issuer failed");
  // The public key is set before the extensions because the subject key identifier is computed
  // from it.
  if (X509_set_pubkey(cert.get(), key) != 1) fail("pubkey failed");

  // CA certificates may sign certificates and CRLs; leaves get CA:FALSE and only digitalSignature
  // and keyAgreement, so a leaf cannot serve as an issuer to a verifier that checks these.
  if (opts.isCa) {
    addExtension(cert.get(), signerCert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signerCert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signerCert, NID_key_usage, "critical,digitalSignature,keyAgreement");
  }
  addExtension(cert.get(), signerCert, NID_subject_key_identifier, "hash");
  // Added after the subject key identifier: for a self-signed certificate the context's issuer is
  // the certificate itself, and keyid:always takes the key identifier from it, failing the build
  // when none is there.
  addExtension(cert.get(), signerCert, NID_authority_key_identifier, "keyid:always");

  if (X509_sign(cert.get(), signerKey, EVP_sha256()) <= 0) fail("signing failed");
  // The key is captured as PEM here; the caller's Ptr frees the EVP_PKEY once this returns.
  return Credential{certToPem(cert.get()), keyToPem(key)};
}

}  // namespace

// The first call pays for generating three keys and certificates; every later call returns the
// same object.
TestPki& TestPki::shared() {
  // C++11 guarantees thread-safe one-time initialisation of function statics.
  static TestPki instance;
  return instance;
}

// rootCa_ must exist before headUnit_, which is issued from its PEM.
TestPki::TestPki() {
  CertOptions root;
  root.commonName = "Olvane Test Root";
  root.organization = "Olvane Test";
  root.isCa = true;
  rootCa_ = selfSigned(root);

  CertOptions other;
  other.commonName = "Unrelated Test Root";
  other.organization = "Elsewhere";
  other.isCa = true;
  otherCa_ = selfSigned(other);

  CertOptions hu;
  hu.commonName = "Olvane Head Unit";
  hu.organization = "Olvane";
  headUnit_ = issue(hu, rootCa_);
}

const Credential& TestPki::rootCa() const { return rootCa_; }
const Credential& TestPki::otherCa() const { return otherCa_; }
const Credential& TestPki::headUnit() const { return headUnit_; }

// The issuer's PEM is parsed on every call, so any credential, including a root a test built
// itself, can act as issuer; a text that does not parse throws.
Credential TestPki::issue(const CertOptions& opts, const Credential& issuer) const {
  Ptr<X509> issuerCert = pemToCert(issuer.certPem);
  Ptr<EVP_PKEY> issuerKey = pemToKey(issuer.keyPem);
  Ptr<EVP_PKEY> key = newKey();
  return build(opts, key.get(), issuerCert.get(), issuerKey.get());
}

Credential TestPki::selfSigned(const CertOptions& opts) const {
  Ptr<EVP_PKEY> key = newKey();
  return build(opts, key.get(), nullptr, nullptr);
}

// Each call makes a new key and certificate; an empty organization leaves the subject with only
// its CN.
Credential TestPki::phone(const std::string& organization) const {
  CertOptions opts;
  opts.commonName = "Test Phone";
  opts.organization = organization;
  return issue(opts, rootCa_);
}

// Unlike the internal helpers these never throw: a failed BIO or a text that does not parse gives
// null.
X509* readCertificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

EVP_PKEY* readKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

// The PEMs are joined in the given order with nothing added between them.
std::string TestPki::chainPem(const std::vector<const Credential*>& certs) {
  std::string out;
  for (const Credential* c : certs) out += c->certPem;
  return out;
}

}  // namespace testsupport
