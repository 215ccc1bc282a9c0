#include "Log.h"

#include <cstdio>

namespace utils {

void Log::Format(char level, const char* format, va_list args) {
  fprintf(stderr, "[%c]: ", level);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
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
  vfprintf(stdout, format, args);
  fputc('\n', stdout);
  va_end(args);
}

}  // namespace utils
