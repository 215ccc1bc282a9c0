// The application's line logger.
#pragma once

#include <cstdarg>

namespace utils {

// Writes log lines. I, W and E go to standard error behind a "[I]: ",
// "[W]: " or "[E]: " prefix; IO writes plain output (banner, help, command
// output) to standard output. Every call ends its line, writes it whole in
// one call (lines of several threads do not mix) and flushes it.
class Log {
 public:
  static void I(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void W(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void E(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void IO(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // The common form of I, W and E: prefix, text and newline on standard error.
  static void Format(char level, const char* format, va_list args);

  // `code` (a terminal colour switch) when standard error, where I, W and E
  // write, is a terminal; otherwise the empty text, so that files and pipes
  // get plain lines.
  static const char* Colour(const char* code);
};

}  // namespace utils
