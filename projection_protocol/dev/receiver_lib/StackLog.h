// Line logging of the receiver stack: every line goes to standard error,
// without prefix, followed by a line break.
#pragma once

#if defined(__GNUC__)
#define STACK_PRINTF_FORMAT(a, b) __attribute__((format(printf, a, b)))
#else
#define STACK_PRINTF_FORMAT(a, b)
#endif

// Writes one formatted line to standard error in a single write, so that
// lines from different threads do not mix.
void stackLog(const char* format, ...) STACK_PRINTF_FORMAT(1, 2);

// The path of a source file of the stack relative to the project root
// (from "projection_protocol/" on), as the parse-failure line reports it.
const char* stackSourcePath(const char* file);

// Logs a protocol message that could not be parsed, naming this source line.
#define STACK_LOG_PARSE_FAILURE() \
  stackLog("Failed to parse proto at %s:%d", stackSourcePath(__FILE__), __LINE__)
