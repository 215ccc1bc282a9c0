/*
 * Writes the shared test PKI's root certificate, head-unit certificate and head-unit key as PEM
 * files for configurations that refer to them by path. shared() builds a SharedFolder once per
 * process through a function-local static; it creates a temporary directory, fills it through
 * writeTo and removes the files and directory when statics are destroyed at exit. generalSection
 * turns the three paths into an INI section.
 */
#include "CredentialFiles.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "TestPki.h"

namespace testsupport {
namespace {

// The file is truncated before writing; a failed write or flush throws with the path in the
// message.
std::string writeFile(const std::string& dir, const char* name, const std::string& text) {
  const std::string path = dir + "/" + name;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file.flush()) throw std::runtime_error("CredentialFiles: cannot write " + path);
  return path;
}

// A temporary folder holding the files for the whole process.
class SharedFolder {
 public:
  SharedFolder() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a writable local
    // array.
    char pattern[] = "/tmp/olvane-pki-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("CredentialFiles: mkdtemp failed");
    dir_ = made;
    files = CredentialFiles::writeTo(dir_);
  }
  ~SharedFolder() {
    // Only the three files written by writeTo are removed, so the folder is only left empty for
    // rmdir if nothing else was added to it.
    for (const std::string& path : {files.root, files.certificate, files.key}) unlink(path.c_str());
    rmdir(dir_.c_str());
  }
  CredentialFiles files;

 private:
  std::string dir_;
};

}  // namespace

const CredentialFiles& CredentialFiles::shared() {
  // C++11 guarantees thread-safe one-time initialisation of function statics.
  static SharedFolder folder;
  return folder.files;
}

CredentialFiles CredentialFiles::writeTo(const std::string& dir) {
  const TestPki& pki = TestPki::shared();
  CredentialFiles files;
  files.root = writeFile(dir, "root.pem", pki.rootCa().certPem);
  files.certificate = writeFile(dir, "client.pem", pki.headUnit().certPem);
  files.key = writeFile(dir, "key.pem", pki.headUnit().keyPem);
  // Restricts the key file to owner read and write.
  chmod(files.key.c_str(), 0600);
  return files;
}

// For a folder D this gives
// "[general]\nssl_root_certificate=D/root.pem\nssl_client_certificate=D/client.pem\nssl_private_key=D/key.pem\n".
std::string CredentialFiles::generalSection() const {
  return "[general]\nssl_root_certificate=" + root + "\nssl_client_certificate=" + certificate +
         "\nssl_private_key=" + key + "\n";
}

}  // namespace testsupport
