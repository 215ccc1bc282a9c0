// The application's line logger.
#pragma once

#include <cstdarg>

namespace utils {

// Writes log lines. I, W and E go to standard error behind a "[I]: ",
// "[W]: " or "[E]: " prefix; IO writes plain output (banner, help, command
// output) to standard output. Every call ends its line.
class Log {
 public:
  static void I(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void W(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void E(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void IO(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // The common form of I, W and E: prefix, text and newline on standard error.
  static void Format(char level, const char* format, va_list args);
};

}  // namespace utils
