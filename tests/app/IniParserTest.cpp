// The INI reader: file syntax, several files, the default file, seeds, input
// mode, key-code sections and the key-code name table.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Configuration.h"
#include "DisplayConfiguration.h"
#include "TestFiles.h"
#include "ini_parser.h"
#include "protos.pb.h"

namespace {

// Runs body with stderr captured and returns what it wrote, so tests can compare log lines exactly
// and keep them out of the test output.
std::string StderrOf(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// Reads the texts as INI files, in order.
bool ParseTexts(const std::vector<std::string>& texts, Configuration* config,
                const std::string& inputMode = "", std::string* log = nullptr) {
  // Each text becomes its own file, named by its position, so the parser sees the files in the
  // same order as the texts and later ones can override earlier ones.
  TempDir dir;
  std::vector<std::string> files;
  for (size_t i = 0; i < texts.size(); ++i) {
    files.push_back(dir.Write("file" + std::to_string(i) + ".ini", texts[i]));
  }
  bool result = false;
  // The log is always captured, even when the caller passes no log pointer, so parse messages
  // never reach the test output.
  std::string captured = StderrOf([&] { result = ini_parser::Parse(files, config, inputMode); });
  if (log) *log = captured;
  return result;
}

// The cases fix the line rules. Keys are trimmed and lower-cased, and values keep their case.
// Section names are kept exactly as written, including inner spaces and text after a closing
// bracket that is not last on the line. Only a ';' or '#' in the first column starts a comment.
// Lines before any section go to section "none". A line without '=' gives an empty value. A later
// line overrides an earlier one, and a repeated section header merges into the earlier section.
TEST(IniParserTest, LinesToSettings) {
  struct Case {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    const char* expected;  // nullptr: absent
  } cases[] = {
      {"key line", "[general]\nresolution = 1280x720\n", "general", "resolution", "1280x720"},
      {"key lower-cased", "[general]\nResolution = 1280x720\n", "general", "resolution",
       "1280x720"},
      {"value keeps case", "[identity]\nmake = BrelVo\n", "identity", "make", "BrelVo"},
      {"section keeps case", "[General]\nresolution=1280x720\n", "General", "resolution",
       "1280x720"},
      {"other case not general", "[General]\nresolution=1280x720\n", "general", "resolution",
       nullptr},
      {"value with '='", "[general]\nkey = a=b\n", "general", "key", "a=b"},
      {"no '=' gives empty value", "[general]\ndebugkeycodes\n", "general", "debugkeycodes", ""},
      {"no '=' trimmed and lower-cased", "[general]\n  DebugKeyCodes  \n", "general",
       "debugkeycodes", ""},
      {"empty value", "[general]\necho =\n", "general", "echo", ""},
      {"';' comment", "[general]\n;echo = false\n", "general", ";echo", nullptr},
      {"'#' comment", "[general]\n#echo = false\n", "general", "#echo", nullptr},
      {"';' inside a value", "[general]\nfoo = 1 ; note\n", "general", "foo", "1 ; note"},
      {"indented comment is a key", "[general]\n ;foo = 1\n", "general", ";foo", "1"},
      {"before the first section", "foo = 1\n[general]\n", "none", "foo", "1"},
      {"indented section is a key", "[general]\n [identity]\nmake = X\n", "general",
       "[identity]", ""},
      {"indented section keeps section", "[general]\n [identity]\nmake = X\n", "general",
       "make", "X"},
      {"space after bracket", "[identity] \nmake = X\n", "identity] ", "make", "X"},
      {"space after bracket not identity", "[identity] \nmake = X\n", "identity", "make",
       nullptr},
      {"spaces inside brackets kept", "[ identity ]\nmake = X\n", " identity ", "make", "X"},
      {"doubled brackets", "[[display:aux]]\ndpi = 240\n", "display:aux", "dpi", "240"},
      {"later line wins", "[general]\nfoo = 1\nfoo = 2\n", "general", "foo", "2"},
      {"sections merge", "[general]\nfoo = 1\n[identity]\nmake=M\n[general]\nbar = 2\n",
       "general", "foo", "1"},
      {"tab kept", "[general]\nfoo =\tx\n", "general", "foo", "\tx"},
      {"windows line ends", "[general]\r\nfoo = 1\r\n", "general", "foo", "1"},
      {"windows line ends, empty value", "[general]\r\nfoo =\r\n", "general", "foo", ""},
      {"windows line ends, no '='", "[general]\r\nfoo\r\n", "general", "foo", ""},
      {"windows line ends, comment", "[general]\r\n;foo = 1\r\n\r\nbar=2\r\n", "general",
       ";foo", nullptr},
      {"no newline at end", "[general]\nfoo = 1", "general", "foo", "1"},
      {"lone carriage return inside", "[general]\nfoo = a\rb\n", "general", "foo", "a\rb"},
      {"empty key", "[general]\n= value\n", "general", "", "value"},
  };
  // Each case gets a fresh Configuration, so no setting carries over from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config;
    ParseTexts({c.text}, &config);
    std::string value;
    // LookupProperty reports presence separately from the value, which is how an absent key is
    // told apart from a key with an empty value.
    bool present = config.LookupProperty(c.section, c.key, &value);
    EXPECT_EQ(present, c.expected != nullptr);
    // The value is compared only when the key was both expected and found, so a missing key gives
    // one failure instead of two.
    if (c.expected && present) {
      EXPECT_EQ(value, c.expected);
    }
  }
}

// The same text with "\r\n" line ends must give the same sections, the same values and the same
// derived display, key-code, touchpad and sensor settings.
TEST(IniParserTest, WindowsAndUnixLineEndsReadTheSame) {
  const std::string unix =
      "; comment\n[general]\nresolution = 1280x720\ntouchpad\n[display:aux]\n"
      "inputmode = dpad-2d\n[keycodes]\nhome = false\n[sensors]\nspeed = yes\n";
  // Builds the Windows copy by putting '\r' before every '\n', so the two texts differ only in
  // line ends.
  std::string windows;
  for (char c : unix) {
    if (c == '\n') windows += '\r';
    windows += c;
  }
  Configuration a;
  Configuration b;
  EXPECT_TRUE(ParseTexts({unix}, &a));
  EXPECT_TRUE(ParseTexts({windows}, &b));
  EXPECT_EQ(a.GetSectionNames(), b.GetSectionNames());
  for (const std::string& section : a.GetSectionNames()) {
    // Every section is probed for all five keys, so a key that leaked into the wrong section would
    // also show up as a difference.
    for (const char* key : {"resolution", "touchpad", "inputmode", "home", "speed"}) {
      std::string va, vb;
      EXPECT_EQ(a.LookupProperty(section, key, &va), b.LookupProperty(section, key, &vb));
      EXPECT_EQ(va, vb) << section << " " << key;
    }
  }
  // The "[display:aux]" header must still give exactly one secondary display when the line ends in
  // "\r".
  ASSERT_EQ(b.GetSecondaryDisplayNames(), (std::vector<std::string>{"aux"}));
  EXPECT_EQ(a.GetDisplayConfiguration("")->GetKeycodes(),
            b.GetDisplayConfiguration("")->GetKeycodes());
  EXPECT_EQ(a.GetDisplayConfiguration("aux")->GetKeycodes(),
            b.GetDisplayConfiguration("aux")->GetKeycodes());
  EXPECT_FALSE(b.GetDisplayConfiguration("")->IsKeycodeEnabled(ovra::KEYCODE_HOME));
  EXPECT_TRUE(b.HasTouchPad());
  EXPECT_TRUE(b.IsSensorSupported(ovra::SENSOR_SPEED));
  EXPECT_EQ(b.GetDisplayConfiguration("")->GetResolutionId(), 2);
}

// A file that sets only [identity] leaves every other value to the seeds. This shows which values
// exist before any file is read and what each one holds.
TEST(IniParserTest, Seeds) {
  Configuration config;
  ParseTexts({"[identity]\nmake = X\n"}, &config);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"general", "touch", "true"},          {"general", "touchpad", "false"},
      {"general", "touchpadport", "-1"},     {"general", "touchpadnavigation", "false"},
      {"general", "touchpaduiabsolute", "false"}, {"general", "touchpadtapasselect", "false"},
      {"general", "controller", "false"},    {"general", "instrumentcluster", "false"},
      {"general", "playbackstatus", "false"}, {"general", "debugkeycodes", "false"},
      {"general", "guidance", "true"},       {"general", "systemaudio", "true"},
      {"general", "media", "true"},          {"general", "echo", "true"},
      {"general", "microphone", "true"},     {"sensors", "location", "true"},
      {"sensors", "driving_status", "true"}, {"sensors", "night_mode", "true"},
  };
  for (const Case& c : cases) {
    // The "(absent)" fallback makes a missing seed fail visibly instead of matching an empty
    // string.
    EXPECT_EQ(config.GetString(c.section, c.key, "(absent)"), c.value) << c.key;
  }
  EXPECT_TRUE(config.HasEcho());
  // Speed has no seed, so it stays unsupported unless a file enables it.
  EXPECT_FALSE(config.IsSensorSupported(ovra::SENSOR_SPEED));
  // A file overrides a seed.
  Configuration overridden;
  // A file value for a seeded key replaces the seed.
  ParseTexts({"[general]\necho = false\n"}, &overridden);
  EXPECT_FALSE(overridden.HasEcho());
}

// Each case counts the "Loaded" and "Could not load" log lines. Parse returns true only when at
// least one file loaded. A file with no key lines, such as an empty file or one holding only
// comments and headers, counts as a failed load. A failed file does not stop the files after it.
TEST(IniParserTest, Files) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    bool missingFirst;
    bool result;
    int loadedLines;
    int errorLines;
  } cases[] = {
      {"one file", {"[general]\nfoo=1\n"}, false, true, 1, 0},
      {"two files", {"[general]\nfoo=1\n", "[general]\nfoo=2\n"}, false, true, 2, 0},
      {"only comments and a section", {"; nothing\n# here\n[general]\n\n   \n"}, false, false, 0,
       1},
      {"empty file", {""}, false, false, 0, 1},
      {"missing file", {}, true, false, 0, 1},
      {"missing then good", {"[general]\nfoo=1\n"}, true, true, 1, 1},
      {"good then empty", {"[general]\nfoo=1\n", ""}, false, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> files;
    // The path lies inside the temporary directory but is never written, so it does not exist.
    if (c.missingFirst) files.push_back(dir.path() + "/missing.ini");
    for (size_t i = 0; i < c.texts.size(); ++i) {
      files.push_back(dir.Write("f" + std::to_string(i) + ".ini", c.texts[i]));
    }
    Configuration config;
    // Starting from true means a false result can only come from Parse.
    bool result = true;
    std::string log = StderrOf([&] { result = ini_parser::Parse(files, &config, ""); });
    EXPECT_EQ(result, c.result);
    int loaded = 0, errors = 0;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
      // rfind with position 0 is a prefix test: it matches only lines that start with the message.
      if (line.rfind("[I]: Loaded configuration from '", 0) == 0) ++loaded;
      if (line.rfind("[E]: Could not load configuration from '", 0) == 0) ++errors;
    }
    EXPECT_EQ(loaded, c.loadedLines) << log;
    EXPECT_EQ(errors, c.errorLines) << log;
    // Every line names its file.
    for (const std::string& file : files) {
      EXPECT_NE(log.find("'" + file + "'."), std::string::npos) << file;
    }
  }
}

// Names of things that are not configuration files: each is refused with
// its reason, and the files after it are still read.
TEST(IniParserTest, DirectoriesAndDevicesAreNotRead) {
  // A directory and a character device are each refused with a reason line and then a load-failure
  // line. A readable file after them is still read.
  TempDir dir;
  const std::string good = dir.Write("good.ini", "[general]\nfoo=1\n");
  // Both pairs are built with a std::string first member so that they share one type and the
  // initializer list compiles.
  for (const auto& [path, reason] : {std::make_pair(dir.path(), "it is a directory"),
                                     std::make_pair(std::string("/dev/zero"), "it is a device")}) {
    SCOPED_TRACE(path);
    Configuration alone;
    std::string log = StderrOf([&] { EXPECT_FALSE(ini_parser::Parse({path}, &alone, "")); });
    // The whole log is compared, so nothing else may be printed for such a path.
    EXPECT_EQ(log, "[E]: Could not read '" + path + "': " + reason +
                       ".\n[E]: Could not load configuration from '" + path + "'.\n");
    Configuration withGood;
    log = StderrOf([&] { EXPECT_TRUE(ini_parser::Parse({path, good}, &withGood, "")); });
    EXPECT_EQ(withGood.GetString("general", "foo", ""), "1") << log;
  }
}

// Overriding works key by key, not section by section: "a" and the make survive from the first
// file, while "b" and the model come from the second.
TEST(IniParserTest, LaterFilesOverrideEarlierOnes) {
  Configuration config;
  EXPECT_TRUE(ParseTexts({"[general]\na = 1\nb = 1\n[identity]\nmake = First\n",
                          "[general]\nb = 2\n[identity]\nmodel = Second\n"},
                         &config));
  EXPECT_EQ(config.GetString("general", "a", ""), "1");
  EXPECT_EQ(config.GetString("general", "b", ""), "2");
  EXPECT_EQ(config.GetCarMake(), "First");
  EXPECT_EQ(config.GetCarModel(), "Second");
}

// The warning for a bad value comes from reading the value, not from parsing. The parse log is
// discarded first, and then only the framerate read is captured. The warning names the section,
// key, file and value, and falls back to 30.
TEST(IniParserTest, BadValuesNameTheirFile) {
  TempDir dir;
  std::string file = dir.Write("hu.ini", "[general]\nframerate = fast\n");
  Configuration config;
  StderrOf([&] { ini_parser::Parse({file}, &config, ""); });
  std::string log = StderrOf([&] {
    EXPECT_EQ(config.GetDisplayConfiguration("")->GetFramerate(), 30);
  });
  EXPECT_EQ(log, "[W]: [general] framerate in '" + file +
                     "': 'fast' is not an integer, using default (30).\n");
}

// With no file given, Parse logs a warning first and then reads the default file under HOME, if
// one exists. HOME is pointed at a fresh temporary directory for each case. A missing or empty
// default file still returns true and keeps the built-in make and the seeds.
TEST(IniParserTest, DefaultFileUnderHome) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no default file
    const char* make;
  } cases[] = {
      {"default file present", "[identity]\nmake = FromHome\n", "FromHome"},
      {"default file missing", nullptr, "Brelvo"},
      {"default file empty", "", "Brelvo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ScopedEnv env("HOME", home.path());
    if (c.text) {
      // The directory must be created first, since Write is given a path inside it.
      ASSERT_TRUE(std::filesystem::create_directory(home.path() + "/.tarsin"));
      home.Write(".tarsin/headunit.ini", c.text);
    }
    Configuration config;
    bool result = false;
    std::string log = StderrOf([&] { result = ini_parser::Parse({}, &config, ""); });
    EXPECT_TRUE(result);
    // A result of 0 from rfind means the log starts with the warning, not merely contains it.
    EXPECT_EQ(log.rfind("[W]: No configuration specified - using default values.\n", 0), 0u)
        << log;
    EXPECT_EQ(config.GetCarMake(), c.make);
    EXPECT_TRUE(config.HasEcho());  // seeds stand either way
    ASSERT_NE(config.GetDisplayConfiguration(""), nullptr);
  }
}

// An input mode given to Parse replaces the main display's file value and leaves the other
// displays' own inputmode settings alone. With an empty mode the file values stand.
TEST(IniParserTest, InputMode) {
  struct Case {
    const char* name;
    const char* text;
    const char* inputMode;
    int mainMode;
    int auxMode;
  } cases[] = {
      {"none given", "[general]\ninputmode = hybrid\n[display:aux]\ninputmode = touch\n", "", 2,
       1},
      {"overrides the main display",
       "[general]\ninputmode = hybrid\n[display:aux]\ninputmode = touch\n", "rotary", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config;
    ParseTexts({c.text}, &config, c.inputMode);
    EXPECT_EQ(config.GetDisplayConfiguration("")->GetInputMode(), c.mainMode);
    EXPECT_EQ(config.GetDisplayConfiguration("aux")->GetInputMode(), c.auxMode);
  }
}

// Expected code sets: the main display's default keys, and the keys that the controller-style
// settings add.
const std::set<int> kMainKeys = {65537, 65540, 5, 6, 65538, 85, 126, 127, 88, 87, 4, 84, 3};
const std::set<int> kControllerKeys = {4,  19, 20, 21, 22, 270, 269, 268, 271, 23, 1, 2, 65536,
                                       7,  8,  9,  10, 11, 12,  13,  14,  15,  16, 17, 18, 81};

// Both helpers take their first set by value and return the changed copy, so the constant sets are
// never modified.
std::set<int> Union(std::set<int> a, const std::set<int>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

std::set<int> Without(std::set<int> a, const std::set<int>& b) {
  for (int code : b) a.erase(code);
  return a;
}

// The main display starts from kMainKeys. Rotary, hybrid or controller=true add kControllerKeys,
// the d-pad modes and the touchpad add smaller sets, and [keycodes] switches single names on or
// off, ignoring unknown names. Secondary displays start from their type and their own settings.
// Only a [keycodes:name] section reaches them, never the plain [keycodes]. The touchpad codes stay
// even when that section turns one of them off.
TEST(IniParserTest, KeyCodes) {
  struct Case {
    const char* name;
    const char* text;
    const char* inputMode;
    const char* display;
    std::set<int> expected;
  } cases[] = {
      {"main display, no file settings", "[identity]\nmake=x\n", "", "", kMainKeys},
      {"main display, rotary on the command line", "[identity]\nmake=x\n", "rotary", "",
       Union(kMainKeys, kControllerKeys)},
      {"main display, hybrid", "[general]\ninputmode=hybrid\n", "", "",
       Union(kMainKeys, kControllerKeys)},
      {"main display, controller key", "[general]\ncontroller=true\n", "", "",
       Union(kMainKeys, kControllerKeys)},
      {"main display, dpad-2d", "[general]\ninputmode=dpad-2d\n", "", "",
       Union(kMainKeys, {19, 20, 21, 22, 23})},
      {"main display, dpad-1d", "[general]\ninputmode=dpad-1d\n", "", "",
       Union(kMainKeys, {65536, 23})},
      {"main display, touchpad", "[general]\ntouchpad=true\n", "", "",
       Union(kMainKeys, {65541, 65542, 65543})},
      {"home switched off", "[keycodes]\nhome=false\n", "", "", Without(kMainKeys, {3})},
      {"volume on, search off", "[keycodes]\nvolume_up=true\nsearch=no\n", "", "",
       Without(Union(kMainKeys, {24}), {84})},
      {"unknown key-code name ignored", "[keycodes]\nnosuchkey=true\n", "", "", kMainKeys},
      {"aux dpad-2d", "[display:aux]\ninputmode=dpad-2d\n", "", "aux", {19, 20, 21, 22, 23}},
      {"aux touch", "[display:aux]\ninputmode=touch\n", "", "aux", {}},
      {"aux default, no controller", "[display:aux]\ndpi=1\n", "", "aux", {}},
      {"aux default, controller key", "[display:aux]\ncontroller=true\n", "", "aux",
       kControllerKeys},
      {"cluster default", "[display:c]\ndisplaytype=cluster\n", "", "c", {65536, 23}},
      {"cluster without controller", "[display:c]\ndisplaytype=cluster\ncontroller=false\n", "",
       "c", {19, 20, 21, 22, 23}},
      {"auxiliary default", "[display:x]\ndisplaytype=auxiliary\n", "", "x", {}},
      {"aux key-code section", "[display:aux]\ninputmode=dpad-2d\n[keycodes:aux]\ndpad_up=false\n"
                               "tel=true\n", "", "aux", {20, 21, 22, 23, 65540}},
      {"main key-code section does not reach aux",
       "[display:aux]\ninputmode=dpad-2d\n[keycodes]\ntel=false\nmedia=true\n", "", "aux",
       {19, 20, 21, 22, 23}},
      {"touchpad buttons stay despite the section",
       "[general]\ntouchpad=true\n[keycodes]\nprimary_button=false\n", "", "",
       Union(kMainKeys, {65541, 65542, 65543})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config;
    ParseTexts({c.text}, &config, c.inputMode);
    // An empty name selects the main display, and other names select the display from
    // "[display:name]".
    const DisplayConfiguration* display = config.GetDisplayConfiguration(c.display);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->GetKeycodes(), c.expected);
  }
}

// debugkeycodes switches on every code in the name table, even as a bare key with no '='. The main
// display then loses only search to its [keycodes] section, so it holds one less than the table.
// The aux display sets debugkeycodes in its own section and is not reached by [keycodes], so it
// holds the full table.
TEST(IniParserTest, DebugKeyCodes) {
  Configuration config;
  ParseTexts({"[general]\ndebugkeycodes\n[keycodes]\nsearch=false\n"
              "[display:aux]\ndebugkeycodes=true\n"},
             &config);
  const std::set<int>& main = config.GetDisplayConfiguration("")->GetKeycodes();
  EXPECT_EQ(main.size(), ini_parser::kKeyCodeInfo.size() - 1);
  EXPECT_EQ(main.count(ovra::KEYCODE_SEARCH), 0u);
  // The touchpad is off here, so the primary button stays absent even with every table code
  // switched on.
  EXPECT_EQ(main.count(ovra::KEYCODE_PRIMARY_BUTTON), 0u);
  EXPECT_EQ(config.GetDisplayConfiguration("aux")->GetKeycodes().size(),
            ini_parser::kKeyCodeInfo.size());
}

// The key-code names, in code order, as the configuration files write them.
const char* const kExpectedNames =
    "soft_left soft_right home back call endcall 0 1 2 3 4 5 6 7 8 9 star pound dpad_up "
    "dpad_down dpad_left dpad_right dpad_center volume_up volume_down power camera clear a b c "
    "d e f g h i j k l m n o p q r s t u v w x y z comma period alt_left alt_right shift_left "
    "shift_right tab space sym explorer envelope enter del grave minus equals left_bracket "
    "right_bracket backslash semicolon apostrophe slash at num headsethook focus plus menu "
    "notification search media_play_pause media_stop media_next media_previous media_rewind "
    "media_fast_forward mute page_up page_down pictsymbols switch_charset button_a button_b "
    "button_c button_x button_y button_z button_l1 button_r1 button_l2 button_r2 button_thumbl "
    "button_thumbr button_start button_select button_mode escape forward_del ctrl_left "
    "ctrl_right caps_lock scroll_lock meta_left meta_right function sysrq break move_home "
    "move_end insert forward media_play media_pause media_close media_eject media_record f1 f2 "
    "f3 f4 f5 f6 f7 f8 f9 f10 f11 f12 num_lock numpad_0 numpad_1 numpad_2 numpad_3 numpad_4 "
    "numpad_5 numpad_6 numpad_7 numpad_8 numpad_9 numpad_divide numpad_multiply "
    "numpad_subtract numpad_add numpad_dot numpad_comma numpad_enter numpad_equals "
    "numpad_left_paren numpad_right_paren volume_mute info channel_up channel_down zoom_in "
    "zoom_out tv window guide dvr bookmark captions settings tv_power tv_input stb_power "
    "stb_input avr_power avr_input prog_red prog_green prog_yellow prog_blue app_switch "
    "button_1 button_2 button_3 button_4 button_5 button_6 button_7 button_8 button_9 "
    "button_10 button_11 button_12 button_13 button_14 button_15 button_16 language_switch "
    "manner_mode 3d_mode contacts calendar music calculator zenkaku_hankaku eisu muhenkan "
    "henkan katakana_hiragana yen ro kana assist brightness_down brightness_up "
    "media_audio_track sleep wakeup pairing media_top_menu 11 12 last_channel tv_data_service "
    "voice_assist tv_radio_service tv_teletext tv_number_entry tv_terrestrial_analog "
    "tv_terrestrial_digital tv_satellite tv_satellite_bs tv_satellite_cs tv_satellite_service "
    "tv_network tv_antenna_cable tv_input_hdmi_1 tv_input_hdmi_2 tv_input_hdmi_3 "
    "tv_input_hdmi_4 tv_input_composite_1 tv_input_composite_2 tv_input_component_1 "
    "tv_input_component_2 tv_input_vga_1 tv_audio_description tv_audio_description_mix_up "
    "tv_audio_description_mix_down tv_zoom_mode tv_contents_menu tv_media_context_menu "
    "tv_timer_programming help navigate_previous navigate_next navigate_in navigate_out "
    "dpad_up_left dpad_down_left dpad_up_right dpad_down_right rotary media navigation radio "
    "tel turn_card";

// The table must list exactly these 273 codes, in this order and with these names. The codes are 1
// to 263, 268 to 271, 65536 to 65540 and 65544, which gives 263 + 4 + 5 + 1 = 273 codes.
TEST(IniParserTest, KeyCodeTable) {
  std::vector<std::string> names;
  std::istringstream words(kExpectedNames);
  std::string word;
  while (words >> word) names.push_back(word);

  std::vector<int> codes;
  for (int code = 1; code <= 263; ++code) codes.push_back(code);
  for (int code = 268; code <= 271; ++code) codes.push_back(code);
  for (int code = 65536; code <= 65540; ++code) codes.push_back(code);
  codes.push_back(65544);

  ASSERT_EQ(names.size(), 273u);
  ASSERT_EQ(codes.size(), 273u);
  ASSERT_EQ(ini_parser::kKeyCodeInfo.size(), 273u);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ini_parser::kKeyCodeInfo[i].code, codes[i]) << i;
    EXPECT_EQ(ini_parser::kKeyCodeInfo[i].name, names[i]) << i;
  }
}

}  // namespace
