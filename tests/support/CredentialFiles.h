// The shared test PKI's head-unit credentials in files, for configurations
// that name them: the root the head unit trusts, its client certificate and
// its private key (readable by its owner only).
#pragma once

#include <string>

namespace testsupport {

class CredentialFiles {
 public:
  // The files in a temporary folder made once per process and removed at
  // its end. Thread-safe.
  static const CredentialFiles& shared();
  // Writes the files into the existing folder `dir`, which the caller owns.
  static CredentialFiles writeTo(const std::string& dir);

  // A "[general]" section naming the three files, for an INI file.
  std::string generalSection() const;

  std::string root, certificate, key;
};

}  // namespace testsupport
