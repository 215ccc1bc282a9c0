#include "StackLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

void stackLog(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = vsnprintf(small, sizeof(small) - 1, format, args);
  va_end(args);
  if (needed < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<size_t>(needed) < sizeof(small) - 1) {
    small[needed] = '\n';
    fwrite(small, 1, static_cast<size_t>(needed) + 1, stderr);
  } else {
    std::vector<char> big(static_cast<size_t>(needed) + 2);
    vsnprintf(big.data(), big.size() - 1, format, copy);
    big[static_cast<size_t>(needed)] = '\n';
    fwrite(big.data(), 1, static_cast<size_t>(needed) + 1, stderr);
  }
  va_end(copy);
}

const char* stackSourcePath(const char* file) {
  const char* found = strstr(file, "projection_protocol/");
  return found ? found : file;
}
