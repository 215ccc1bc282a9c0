// A scratch file for fuzz targets whose code under test reads a named file:
// made once per process in the temporary directory, rewritten with each
// input and removed when the process ends normally.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzzfile {

class ScratchFile {
 public:
  ScratchFile(const char* stem, const char* suffix) {
    const char* dir = getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir ? dir : "/tmp") + "/" + stem +
                          "-XXXXXX" + suffix;
    mFd = mkstemps(&pattern[0], static_cast<int>(std::string(suffix).size()));
    if (mFd >= 0) mPath = pattern;
  }
  ~ScratchFile() {
    if (mFd < 0) return;
    close(mFd);
    unlink(mPath.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Replaces the file's content; false when it cannot be written.
  bool write(const uint8_t* data, size_t size) {
    if (mFd < 0 || ftruncate(mFd, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(mFd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  const std::string& path() const { return mPath; }

 private:
  int mFd = -1;
  std::string mPath;
};

}  // namespace fuzzfile
