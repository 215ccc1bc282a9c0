/*
 * Builds the head-unit configuration from INI files and then decides which key codes each display
 * accepts. The public Parse writes built-in defaults, reads each file line by line into section,
 * key and value entries through the per-file Parse, applies a command-line input mode, and lets
 * the Configuration create its displays. Key codes are then assembled per display in layers:
 * defaults by input mode and display type, the main display's fixed keys and touchpad buttons, and
 * last the per-key settings, looked up by the names in the table built from the protobuf KeyCode
 * enum. A stop request ends reading early.
 */
#include "ini_parser.h"

#include <algorithm>

#include "Configuration.h"
#include "DisplayConfiguration.h"
#include "Log.h"
#include "StopSignals.h"
#include "protos.pb.h"
#include "util.h"

namespace ini_parser {

namespace {

std::vector<KeyCodeInfo> BuildKeyCodeInfo() {
  std::vector<KeyCodeInfo> table;
  const google::protobuf::EnumDescriptor* keycodes = ovra::KeyCode_descriptor();
  const std::string prefix = "KEYCODE_";
  for (int i = 0; i < keycodes->value_count(); ++i) {
    const google::protobuf::EnumValueDescriptor* value = keycodes->value(i);
    int code = value->number();
    // These five codes never get a table row, so UpdateKeycodesFromIniFile never sets or erases
    // them; in particular the touchpad buttons added by Parse survive it.
    if (code == ovra::KEYCODE_UNKNOWN || code == ovra::KEYCODE_SENTINEL ||
        code == ovra::KEYCODE_PRIMARY_BUTTON || code == ovra::KEYCODE_SECONDARY_BUTTON ||
        code == ovra::KEYCODE_TERTIARY_BUTTON) {
      continue;
    }
    std::string name;
    // Names come from the enum, so "KEYCODE_DPAD_UP" becomes "dpad_up"; the rotary controller
    // alone gets the fixed name "rotary".
    if (code == ovra::KEYCODE_ROTARY_CONTROLLER) {
      name = "rotary";
    } else {
      name = value->name();
      if (name.compare(0, prefix.size(), prefix) == 0) name = name.substr(prefix.size());
      name = util::toLower(name);
    }
    table.push_back(KeyCodeInfo{code, name});
  }
  // Stable sorting orders rows by code while values that share a number keep their enum
  // declaration order.
  std::stable_sort(table.begin(), table.end(),
                   [](const KeyCodeInfo& a, const KeyCodeInfo& b) { return a.code < b.code; });
  return table;
}

const char kGeneral[] = "general";
const char kDefaultFile[] = "~/.tarsin/headunit.ini";

// The keys of a main display with a rotary controller: back, the dpad with
// its diagonals and centre, the soft keys, the rotary controller, the digits,
// star, pound and plus.
const int kControllerKeycodes[] = {
    ovra::KEYCODE_BACK,          ovra::KEYCODE_DPAD_UP,         ovra::KEYCODE_DPAD_DOWN,
    ovra::KEYCODE_DPAD_LEFT,     ovra::KEYCODE_DPAD_RIGHT,      ovra::KEYCODE_DPAD_UP_RIGHT,
    ovra::KEYCODE_DPAD_DOWN_LEFT, ovra::KEYCODE_DPAD_UP_LEFT,   ovra::KEYCODE_DPAD_DOWN_RIGHT,
    ovra::KEYCODE_DPAD_CENTER,   ovra::KEYCODE_SOFT_LEFT,       ovra::KEYCODE_SOFT_RIGHT,
    ovra::KEYCODE_ROTARY_CONTROLLER,
    ovra::KEYCODE_0, ovra::KEYCODE_1, ovra::KEYCODE_2, ovra::KEYCODE_3, ovra::KEYCODE_4,
    ovra::KEYCODE_5, ovra::KEYCODE_6, ovra::KEYCODE_7, ovra::KEYCODE_8, ovra::KEYCODE_9,
    ovra::KEYCODE_STAR, ovra::KEYCODE_POUND, ovra::KEYCODE_PLUS,
};

const int kDpadKeycodes[] = {
    ovra::KEYCODE_DPAD_UP, ovra::KEYCODE_DPAD_DOWN, ovra::KEYCODE_DPAD_LEFT,
    ovra::KEYCODE_DPAD_RIGHT, ovra::KEYCODE_DPAD_CENTER,
};

const int kRotaryKeycodes[] = {ovra::KEYCODE_ROTARY_CONTROLLER, ovra::KEYCODE_DPAD_CENTER};

// The keys every main display accepts.
const int kMainDisplayKeycodes[] = {
    ovra::KEYCODE_MEDIA,         ovra::KEYCODE_TEL,           ovra::KEYCODE_CALL,
    ovra::KEYCODE_ENDCALL,       ovra::KEYCODE_NAVIGATION,    ovra::KEYCODE_MEDIA_PLAY_PAUSE,
    ovra::KEYCODE_MEDIA_PLAY,    ovra::KEYCODE_MEDIA_PAUSE,   ovra::KEYCODE_MEDIA_PREVIOUS,
    ovra::KEYCODE_MEDIA_NEXT,    ovra::KEYCODE_BACK,          ovra::KEYCODE_SEARCH,
    ovra::KEYCODE_HOME,
};

const int kTouchPadKeycodes[] = {
    ovra::KEYCODE_PRIMARY_BUTTON, ovra::KEYCODE_SECONDARY_BUTTON, ovra::KEYCODE_TERTIARY_BUTTON,
};

template <size_t N>
void AddAll(DisplayConfiguration* display, const int (&codes)[N]) {
  for (int code : codes) display->SetKeycode(code);
}

bool Parse(const std::string& path, Configuration* configuration) {
  std::string expanded = util::globPath(path);
  std::string text;
  std::string problem;
  bool loaded = false;
  if (!util::readFileBounded(expanded, util::kMaxSettingsFileBytes, &text, &problem)) {
    utils::Log::E("Could not read '%s': %s.", expanded.c_str(), problem.c_str());
  } else {
    // Keys that come before any section header are stored under the section "none".
    std::string section = "none";
    size_t start = 0;
    while (start < text.size() && !stopsignals::stopRequested()) {
      // A line ends at '\n'; the last one may lack it.
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // For a last line without a newline, end equals the size, so start moves past it and the
      // loop ends.
      start = end + 1;
      // Files written with Windows line ends read like those with Unix ones.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (util::trim(line).empty()) continue;
      if (line[0] == ';' || line[0] == '#') continue;
      if (line[0] == '[') {
        section = util::trim(line, '[', ']');
        continue;
      }
      std::string key;
      std::string value;
      size_t equals = line.find('=');
      // A line without '=' is a key with an empty value.
      if (equals == std::string::npos) {
        key = util::trim(line);
      } else {
        key = util::trim(line.substr(0, equals));
        value = util::trim(line.substr(equals + 1));
      }
      // Keys are lower-cased but values keep their case; the expanded path is passed along with
      // each entry.
      configuration->SetContent(section, util::toLower(key), value, expanded);
      // A file counts as loaded once at least one entry was stored, so a readable file with only
      // comments and blank lines also returns false.
      loaded = true;
    }
  }
  // Checked after the loop as well, so a stop during reading discards the result and skips both
  // log messages.
  if (stopsignals::stopRequested()) {
    // The program is ending; the file counts as not read.
    return false;
  }
  if (loaded) {
    utils::Log::I("Loaded configuration from '%s'.", expanded.c_str());
  } else {
    utils::Log::E("Could not load configuration from '%s'.", expanded.c_str());
  }
  return loaded;
}

void AddDefaultKeycodes(DisplayConfiguration* display) {
  switch (display->GetInputMode()) {
    // In default mode the display type decides: a cluster gets the rotary pair or the plain dpad,
    // and a main display gets the controller set only when it has a rotary controller. Any other
    // display gets nothing here.
    case DisplayConfiguration::kInputModeDefault: {
      ovra::DisplayType type = display->GetDisplayType();
      bool rotary = display->HasRotaryController();
      if (type == ovra::DISPLAY_TYPE_CLUSTER) {
        if (rotary) {
          AddAll(display, kRotaryKeycodes);
        } else {
          AddAll(display, kDpadKeycodes);
        }
      } else if (type == ovra::DISPLAY_TYPE_MAIN && rotary) {
        AddAll(display, kControllerKeycodes);
      }
      break;
    }
    case DisplayConfiguration::kInputModeHybrid:
    case DisplayConfiguration::kInputModeRotary:
      AddAll(display, kControllerKeycodes);
      break;
    // The one-dimensional dpad mode takes the same two codes as a rotary cluster: the rotary
    // controller and dpad centre.
    case DisplayConfiguration::kInputModeDpad1d:
      AddAll(display, kRotaryKeycodes);
      break;
    case DisplayConfiguration::kInputModeDpad2d:
      AddAll(display, kDpadKeycodes);
      break;
    default:
      break;
  }
}

void UpdateKeycodesFromIniFile(DisplayConfiguration* display) {
  bool debug = display->HasDebugKeycodes();
  for (const KeyCodeInfo& info : kKeyCodeInfo) {
    // The second argument is the code's current state, or true when debug keycodes are on. The
    // answer then sets or erases the code, so after the loop every table row is exactly as
    // HasKeycode says, while codes outside the table are left alone.
    bool enabled = display->HasKeycode(info.name, display->IsKeycodeEnabled(info.code) || debug);
    if (enabled) {
      display->SetKeycode(info.code);
    } else {
      display->EraseKeycode(info.code);
    }
  }
}

}  // namespace

const std::vector<KeyCodeInfo>& KeyCodeTable::rows() {
  // Built on the first call and kept for the life of the program; a function-local static is
  // initialised once, even with concurrent callers.
  static const std::vector<KeyCodeInfo> table = BuildKeyCodeInfo();
  return table;
}

const KeyCodeTable kKeyCodeInfo{};

bool Parse(const std::vector<std::string>& files, Configuration* configuration,
           const std::string& input_mode) {
  // These defaults are written before any file is read, so an entry a file sets for the same key
  // comes after its default.
  static const char* const kGeneralSeeds[][2] = {
      {"touch", "true"},
      {"touchpad", "false"},
      {"touchpadport", "-1"},
      {"touchpadnavigation", "false"},
      {"touchpaduiabsolute", "false"},
      {"touchpadtapasselect", "false"},
      {"controller", "false"},
      {"instrumentcluster", "false"},
      {"playbackstatus", "false"},
      {"debugkeycodes", "false"},
      {"guidance", "true"},
      {"systemaudio", "true"},
      {"media", "true"},
      {"echo", "true"},
      {"microphone", "true"},
  };
  for (const auto& seed : kGeneralSeeds) {
    configuration->SetContent(kGeneral, seed[0], seed[1]);
  }
  configuration->SetContent("sensors", "location", "true");
  configuration->SetContent("sensors", "driving_status", "true");
  configuration->SetContent("sensors", "night_mode", "true");

  bool result = false;
  // With no file given, the default path is tried and its outcome ignored: the result is true even
  // if that file could not be read.
  if (files.empty()) {
    utils::Log::W("No configuration specified - using default values.");
    Parse(std::string(kDefaultFile), configuration);
    result = true;
  } else {
    for (const std::string& file : files) {
      if (stopsignals::stopRequested()) break;
      // The result is true when any one of the files loaded.
      if (Parse(file, configuration)) result = true;
    }
  }

  // Set after the files, so a mode from the command line comes after any inputmode line in them.
  if (!input_mode.empty()) {
    configuration->SetContent(kGeneral, "inputmode", input_mode);
  }

  // Displays are created only once all content is in, so they reflect both the files and the input
  // mode.
  configuration->InitDisplayConfigurations();

  DisplayConfiguration* main_display = configuration->GetDisplayConfiguration("");
  AddDefaultKeycodes(main_display);
  // Order matters: the mode defaults, the main-display keys and the touchpad buttons go first and
  // the per-key settings last, so the files can turn off a default key. The touchpad buttons have
  // no table row and stay.
  AddAll(main_display, kMainDisplayKeycodes);
  if (configuration->HasTouchPad()) {
    AddAll(main_display, kTouchPadKeycodes);
  }
  UpdateKeycodesFromIniFile(main_display);

  // Secondary displays get only the mode defaults and the per-key settings, never the main-display
  // keys or the touchpad buttons.
  for (const std::string& name : configuration->GetSecondaryDisplayNames()) {
    DisplayConfiguration* display = configuration->GetDisplayConfiguration(name);
    AddDefaultKeycodes(display);
    UpdateKeycodesFromIniFile(display);
  }
  return result;
}

}  // namespace ini_parser
