// The INI configuration reader and the table of key-code names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Configuration;

namespace ini_parser {

// One named key code: an ovra::KeyCode value and its configuration name (the
// enum name without "KEYCODE_", in lower case; the rotary controller is
// "rotary").
struct KeyCodeInfo {
  int32_t code;
  std::string name;
};

// The key-code name table: every key code of the schema in ascending order,
// except KEYCODE_UNKNOWN, KEYCODE_SENTINEL and the three touchpad buttons.
// Built from the schema on first use; read-only.
class KeyCodeTable {
 public:
  using const_iterator = std::vector<KeyCodeInfo>::const_iterator;
  constexpr KeyCodeTable() = default;
  const_iterator begin() const { return rows().begin(); }
  const_iterator end() const { return rows().end(); }
  size_t size() const { return rows().size(); }
  const KeyCodeInfo& operator[](size_t index) const { return rows()[index]; }

 private:
  static const std::vector<KeyCodeInfo>& rows();
};

extern const KeyCodeTable kKeyCodeInfo;

// Seeds the defaults, reads the files in order (the default file
// "~/.tarsin/headunit.ini" when the list is empty), stores a non-empty input
// mode as the main display's, builds the display configurations and their
// key-code sets. False when files were given and none of them loaded.
bool Parse(const std::vector<std::string>& files, Configuration* configuration,
           const std::string& input_mode);

}  // namespace ini_parser
