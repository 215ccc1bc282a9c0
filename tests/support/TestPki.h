// Test-time X.509 credentials. Every key is generated in memory when a test
// process first asks for one; no key material is ever stored in the tree.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace testsupport {

// A certificate and its private key, both PEM encoded.
struct Credential {
  std::string certPem;
  std::string keyPem;
};

struct CertOptions {
  std::string commonName = "test";
  std::string organization;              // subject O=, empty = none
  long notBeforeOffsetSeconds = -3600;   // relative to now
  long notAfterOffsetSeconds = 3650L * 24 * 3600;
  bool isCa = false;
};

class TestPki {
 public:
  // Generated once per process, thread-safe.
  static TestPki& shared();

  // The root the head unit trusts.
  const Credential& rootCa() const;
  // An unrelated root.
  const Credential& otherCa() const;
  // A fresh EC P-256 key and a certificate for it, signed by `issuer`.
  Credential issue(const CertOptions& opts, const Credential& issuer) const;
  // A self-signed certificate (for roots made by a test itself).
  Credential selfSigned(const CertOptions& opts) const;
  // Client credential of the head unit, issued by rootCa.
  const Credential& headUnit() const;
  // The phone's server credential, issued by rootCa.
  Credential phone(const std::string& organization) const;

  // Concatenation of certificate PEMs (leaf first) for chain files.
  static std::string chainPem(const std::vector<const Credential*>& certs);

 private:
  TestPki();
  Credential rootCa_;
  Credential otherCa_;
  Credential headUnit_;
};

// The certificate or private key in a PEM text; null when it does not
// parse. The caller frees it.
X509* readCertificate(const std::string& pem);
EVP_PKEY* readKey(const std::string& pem);

}  // namespace testsupport
