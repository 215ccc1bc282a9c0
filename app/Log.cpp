#include "Log.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Formats the prefix, the text and the newline into one buffer and writes it
// with one call, which the stream's lock keeps whole against lines of other
// threads, then flushes it: a line is out even when the process is killed
// right after, also on a pipe or in a file.
void writeLine(FILE* stream, const char* prefix, const char* format, va_list args) {
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  const int prefixLength = snprintf(small, sizeof(small), "%s", prefix);
  const int textLength = vsnprintf(small + prefixLength, sizeof(small) - prefixLength, format, copy);
  va_end(copy);
  if (textLength < 0) return;
  const size_t total = static_cast<size_t>(prefixLength) + static_cast<size_t>(textLength) + 1;
  if (total < sizeof(small)) {
    small[total - 1] = '\n';
    fwrite(small, 1, total, stream);
  } else {
    std::string line(total, '\0');
    memcpy(&line[0], prefix, static_cast<size_t>(prefixLength));
    vsnprintf(&line[prefixLength], static_cast<size_t>(textLength) + 1, format, args);
    line[total - 1] = '\n';
    fwrite(line.data(), 1, total, stream);
  }
  fflush(stream);
}

}  // namespace

namespace utils {

void Log::Format(char level, const char* format, va_list args) {
  const char prefix[] = {'[', level, ']', ':', ' ', '\0'};
  writeLine(stderr, prefix, format, args);
}

void Log::I(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Format('I', format, args);
  va_end(args);
}

void Log::W(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Format('W', format, args);
  va_end(args);
}

void Log::E(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Format('E', format, args);
  va_end(args);
}

void Log::IO(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLine(stdout, "", format, args);
  va_end(args);
}

const char* Log::Colour(const char* code) { return isatty(STDERR_FILENO) == 1 ? code : ""; }

}  // namespace utils
