// Small helpers used throughout the head-unit application: time stamps,
// string and path helpers, the sensor-name table, keyboard shortcut texts,
// name-list parsing and PNG decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <absl/container/node_hash_map.h>

#include "Log.h"

struct SDL_Surface;

// Wall-clock time in nanoseconds since the Unix epoch, at microsecond
// resolution.
uint64_t getCurrentNanos();

namespace util {

// Without leading and trailing ' ' characters (tabs and other white space stay).
std::string trim(const std::string& text);
// Without leading and trailing characters equal to c.
std::string trim(const std::string& text, char c);
// Without leading characters equal to `leading` and trailing ones equal to
// `trailing`.
std::string trim(const std::string& text, char leading, char trailing);

// The text with ASCII upper-case letters turned to lower case.
std::string toLower(std::string text);

// Appends the pieces of `text` between delimiters to `out` (not cleared). A
// delimiter at the very end adds no empty piece; an empty text adds nothing.
void split(const std::string& text, char delimiter, std::vector<std::string>* out);

// Reads a base-10 integer at *cursor as "%d" reads it (leading white space
// and a sign allowed, the number ends at the first character that is not a
// digit) and moves the cursor past it. false, with the cursor unchanged,
// when no number starts there or it does not fit an int. The text must be
// zero-terminated.
bool readInteger(const char** cursor, int* value);

// The first match of the path with tilde and wildcard expansion, or the path
// unchanged when nothing matches.
std::string globPath(const std::string& path);

// The path with a leading "~" or "~user" replaced by that home folder; no
// other expansion (no wildcards). Unchanged when the home is unknown.
std::string expandHome(const std::string& path);
// How a text reads as a whole number (parseWholeNumber).
enum class WholeNumber { kValid, kNotANumber, kOutOfRange };
// The text as a base-10 whole number: an optional sign and digits, nothing
// else (no white space, fraction or exponent), from `min` to `max`.
// *value is set only when the result is kValid.
WholeNumber parseWholeNumber(const std::string& text, long long min, long long max,
                             long long* value);

// The decimal number `value` was read from, times 10^places, truncated
// toward zero: "2.01" at 3 places is 2010 and "-0.1239" is -123, where
// truncating the binary product 2.01 * 1000 = 2009.99... would lose a unit.
// The decimal is the shortest one that reads back as the same double, which
// is the text as written whenever that has at most 15 significant digits;
// its decimal point is shifted on the digits, so nothing is rounded. false
// (*out untouched) when the value is not finite or the result does not fit
// a long long. `places` may be negative (a division by a power of ten).
bool scaleDecimal(double value, int places, long long* out);

// The most bytes a configuration, service-description or credential file
// may hold.
constexpr size_t kMaxSettingsFileBytes = 16 * 1024 * 1024;

// Reads the whole of the file named by `path` (no expansion) into *contents,
// at most `maxBytes` bytes. Only regular files and pipes (FIFOs, such as
// /dev/stdin on a pipe) are read: a directory, a device or any other kind of
// file is refused before anything is read, and so is a file that holds more
// than `maxBytes` bytes, an endless pipe included. A stop request (Ctrl-C,
// SIGTERM) ends a read that waits for a pipe. On failure *contents is
// empty and *error holds the reason as a short clause such as
// "it is a directory"; false. Every reader of a file that a setting or an
// option names goes through here.
bool readFileBounded(const std::string& path, size_t maxBytes, std::string* contents,
                     std::string* error);

// Sensor names are the keys of the configuration's sensors section; the
// numbers are ovra::SensorType values.
int getSensorId(const std::string& name);           // -1 when unknown
std::string getSensorLabelFromId(int type);         // "unknown<n>" when unknown
void getSensorTypes(std::vector<int>* types);       // all 22, by name order

// Keyboard shortcut texts such as "ctrl+shift+n": SDL key codes and SDL
// modifier masks. keyCodeFromText expects key and modifiers set to 0.
std::string keyCodeToText(int key, uint16_t modifiers);
void processKeyToken(const std::string& token, int* key, uint16_t* modifiers);
void keyCodeFromText(const std::string& text, int* key, uint16_t* modifiers);

// The largest width and height, in pixels, that pngToSurface accepts. Images
// come from the phone, so their size is bounded before anything is allocated.
constexpr uint32_t kMaxPngDimension = 2048;

// True when the data begins with the PNG signature's first four bytes.
bool isPng(const unsigned char* data, size_t size);
// Decodes a PNG held in memory into a new surface owned by the caller; null
// (with a log line) when the image is broken, truncated or too large.
SDL_Surface* pngToSurface(const unsigned char* data, size_t size);

// The longest prefix of `text` of at most `limit` bytes that ends at a UTF-8
// code-point boundary: a cut never splits the bytes of one character.
// Bytes that are not valid UTF-8 count as characters of their own.
std::string cutAtCodePoint(const std::string& text, size_t limit);
// Appends what of `text` fits until `line` holds `limit` bytes, cut as
// cutAtCodePoint cuts; nothing once the line is full.
void appendCut(std::string* line, const std::string& text, size_t limit);

// Turns a list of names separated by `separator` into their values. Items are
// matched exactly; an unknown item is logged and skipped.
template <typename T>
std::vector<T> parseList(const std::string& value,
                         const absl::node_hash_map<std::string, T>& names,
                         char separator) {
  std::vector<T> result;
  if (value.empty()) {
    return result;
  }
  std::vector<std::string> items;
  split(value, separator, &items);
  for (const std::string& item : items) {
    auto it = names.find(item);
    if (it == names.end()) {
      utils::Log::E("Unknown configuration option %s", item.c_str());
      continue;
    }
    result.push_back(it->second);
  }
  return result;
}

}  // namespace util
