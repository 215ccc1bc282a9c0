// Per-display settings: resolution, margins and insets, alternative UI
// configurations, names with their fallbacks, touch and rotary controller.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Configuration.h"
#include "DisplayConfiguration.h"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// A configuration whose display "d" (section display:d) holds the settings.
struct Display {
  // The section is marked present and every setting is written before InitDisplayConfigurations
  // runs; the display is then fetched by its name "d".
  explicit Display(const Settings& settings, const std::string& section = "display:d") {
    config.SetContent(section, "present", "true");
    for (const auto& setting : settings) config.SetContent(section, setting.first, setting.second);
    config.InitDisplayConfigurations();
    // Settings under "general" belong to the display fetched with the empty name rather than "d".
    display = section == "general" ? config.GetDisplayConfiguration("")
                                   : config.GetDisplayConfiguration("d");
  }
  Configuration config;
  // Points into config, so it is only usable while this Display lives.
  DisplayConfiguration* display = nullptr;
};

// Wraps body in gtest's stderr capture and returns what was printed. Only calls made inside body
// are captured, so the getters go inside it whenever a warning is to be checked.
std::string StderrOf(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// Only the ten lowercase sizes listed are accepted, mapped to ids 1 through 9 with 800x480 as id
// 1. Anything else, including "1280X720" with a capital X, warns and falls back to id 1. The
// warning is looked for with find rather than compared whole, because it is captured around all
// three getter calls and may show up more than once.
TEST(DisplayConfigurationTest, Resolutions) {
  struct Case {
    const char* value;  // nullptr: absent
    int id;
    int width;
    int height;
    bool warns;
  } cases[] = {
      {nullptr, 1, 800, 480, false},      {"800x480", 1, 800, 480, false},
      {"1280x720", 2, 1280, 720, false},  {"1920x1080", 3, 1920, 1080, false},
      {"2560x1440", 4, 2560, 1440, false}, {"3840x2160", 5, 3840, 2160, false},
      {"720x1280", 6, 720, 1280, false},  {"1080x1920", 7, 1080, 1920, false},
      {"1440x2560", 8, 1440, 2560, false}, {"2160x3840", 9, 2160, 3840, false},
      {"640x480", 1, 800, 480, true},     {"1280X720", 1, 800, 480, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    Settings settings;
    if (c.value) settings.push_back({"resolution", c.value});
    Display d(settings);
    std::string log = StderrOf([&] {
      EXPECT_EQ(d.display->GetResolutionId(), c.id);
      EXPECT_EQ(d.display->GetScreenWidth(), c.width);
      EXPECT_EQ(d.display->GetScreenHeight(), c.height);
    });
    if (c.warns) {
      EXPECT_NE(log.find(std::string("[W]: Resolution ") + c.value +
                         " is not supported, reverting to 800x480\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

// Worked split: marginheight 5 gives top 3 and bottom 2, and marginwidth 3 gives left 1 and right
// 2. The odd pixel goes to the top and to the right. The display size is the screen minus
// marginwidth and marginheight (800-3=797, 480-5=475). A four-number margins key replaces the
// split but not that subtraction: 1,2,3,4 with marginwidth 6 still gives 794x480. Three numbers
// are ignored and the split is used again.
TEST(DisplayConfigurationTest, Margins) {
  struct Case {
    const char* name;
    Settings settings;
    std::vector<uint32_t> margins;  // top, bottom, left, right
    int displayWidth;
    int displayHeight;
  } cases[] = {
      {"none", {}, {0, 0, 0, 0}, 800, 480},
      {"odd margins", {{"marginheight", "5"}, {"marginwidth", "3"}}, {3, 2, 1, 2}, 797, 475},
      {"even margins", {{"marginheight", "4"}, {"marginwidth", "6"}}, {2, 2, 3, 3}, 794, 476},
      {"margins key", {{"margins", "1,2,3,4"}, {"marginwidth", "6"}}, {1, 2, 3, 4}, 794, 480},
      {"three numbers fall back",
       {{"margins", "1,2,3"}, {"marginheight", "5"}, {"marginwidth", "3"}}, {3, 2, 1, 2}, 797,
       475},
      {"bad margin width", {{"marginwidth", "wide"}}, {0, 0, 0, 0}, 800, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Display d(c.settings);
    StderrOf([&] {
      ovra::Insets m = d.display->GetMargins();
      // All four sides are set even when every margin is zero.
      EXPECT_TRUE(m.has_top() && m.has_bottom() && m.has_left() && m.has_right());
      EXPECT_EQ((std::vector<uint32_t>{m.top(), m.bottom(), m.left(), m.right()}), c.margins);
      EXPECT_EQ(d.display->GetDisplayWidth(), c.displayWidth);
      EXPECT_EQ(d.display->GetDisplayHeight(), c.displayHeight);
    });
  }
}

// Numbers that would overflow where they are used (window size, touch area,
// the announced ratio) are refused with a warning, and the default is used.
TEST(DisplayConfigurationTest, NumbersOutOfRange) {
  // Each expected warning is the start of the log. aspect ranges over 0.1 to 10 inclusive, so 10
  // is kept. marginwidth and marginheight range from 0 to one less than the screen side. A margins
  // key is refused whole when a number is negative or when the sides fill the screen
  // (240+240=480), and marginwidth is then used: 4 gives 2,2 and a width of 796. Worked edge:
  // marginwidth 799 gives left 399 and right 400, leaving a display width of 1.
  struct Case {
    const char* name;
    Settings settings;
    std::vector<uint32_t> margins;  // top, bottom, left, right
    int displayWidth;
    int displayHeight;
    float aspect;
    std::string warning;  // empty: none
  } cases[] = {
      {"huge aspect", {{"pixelaspectratio", "1e38"}}, {0, 0, 0, 0}, 800, 480, 1.0f,
       "[W]: [display:d] pixelaspectratio: '1e38' is out of range (0.1 to 10), using default "
       "(1).\n"},
      {"tiny aspect", {{"pixelaspectratio", "1e-30"}}, {0, 0, 0, 0}, 800, 480, 1.0f,
       "[W]: [display:d] pixelaspectratio: '1e-30' is out of range (0.1 to 10), using default "
       "(1).\n"},
      {"zero aspect", {{"pixelaspectratio", "0"}}, {0, 0, 0, 0}, 800, 480, 1.0f,
       "[W]: [display:d] pixelaspectratio: '0' is out of range (0.1 to 10), using default "
       "(1).\n"},
      {"largest aspect", {{"pixelaspectratio", "10"}}, {0, 0, 0, 0}, 800, 480, 10.0f, ""},
      {"smallest margin width", {{"marginwidth", "-2147483648"}}, {0, 0, 0, 0}, 800, 480, 1.0f,
       "[W]: [display:d] marginwidth: '-2147483648' is out of range (0 to 799), using default "
       "(0).\n"},
      {"largest margin height", {{"marginheight", "2147483647"}}, {0, 0, 0, 0}, 800, 480, 1.0f,
       "[W]: [display:d] marginheight: '2147483647' is out of range (0 to 479), using default "
       "(0).\n"},
      {"margin width of the whole screen", {{"marginwidth", "800"}}, {0, 0, 0, 0}, 800, 480,
       1.0f,
       "[W]: [display:d] marginwidth: '800' is out of range (0 to 799), using default (0).\n"},
      {"widest margin", {{"marginwidth", "799"}}, {0, 0, 399, 400}, 1, 480, 1.0f, ""},
      {"negative margins key",
       {{"margins", "0,0,-2147483648,0"}, {"marginwidth", "4"}},
       {0, 0, 2, 2},
       796,
       480,
       1.0f,
       "[W]: [display:d] margins: '0,0,-2147483648,0' does not fit the 800x480 screen, "
       "ignoring it.\n"},
      {"margins key wider than the screen",
       {{"margins", "0,0,2147483647,2147483647"}},
       {0, 0, 0, 0},
       800,
       480,
       1.0f,
       "[W]: [display:d] margins: '0,0,2147483647,2147483647' does not fit the 800x480 screen, "
       "ignoring it.\n"},
      {"margins key taller than the screen",
       {{"margins", "240,240,0,0"}},
       {0, 0, 0, 0},
       800,
       480,
       1.0f,
       "[W]: [display:d] margins: '240,240,0,0' does not fit the 800x480 screen, ignoring it.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Display d(c.settings);
    // cropmargins is changed after construction, and HasCroppedMargins is expected to follow it
    // while the margins stay the same. Values are read again on each call, so the warning is
    // expected on both passes.
    for (bool crop : {false, true}) {
      d.config.SetContent("display:d", "cropmargins", crop ? "true" : "false");
      const std::string log = StderrOf([&] {
        ovra::Insets m = d.display->GetMargins();
        EXPECT_EQ((std::vector<uint32_t>{m.top(), m.bottom(), m.left(), m.right()}), c.margins);
        EXPECT_EQ(d.display->GetDisplayWidth(), c.displayWidth);
        EXPECT_EQ(d.display->GetDisplayHeight(), c.displayHeight);
        EXPECT_EQ(d.display->GetPixelAspectRatio(), c.aspect);
        EXPECT_EQ(d.display->HasCroppedMargins(), crop);
      });
      if (c.warning.empty()) {
        EXPECT_EQ(log, "");
      } else {
        // rfind at position 0 matches only when the log begins with the warning; more text may
        // follow.
        EXPECT_EQ(log.rfind(c.warning, 0), 0u) << log;
      }
    }
  }
  // Alternative margins that do not fit are left out like absent ones.
  Display d(Settings{{"margins#1", "0,0,900,0"}, {"contentinsets#1", "1,2,3,4"}});
  ovra::UiConfig config;
  // GetUiConfig still returns true here, because contentinsets#1 is valid even though margins#1
  // was dropped.
  std::string log = StderrOf([&] { EXPECT_TRUE(d.display->GetUiConfig(1, &config)); });
  EXPECT_FALSE(config.has_margins());
  EXPECT_TRUE(config.has_content_insets());
  EXPECT_EQ(log, "[W]: [display:d] margins#1: '0,0,900,0' does not fit the 800x480 screen, "
                 "ignoring it.\n");
}

// An empty vector means the insets were left unset; only has_top is checked for that. Stable
// insets take the content insets when their own key is absent, but content insets never take the
// stable ones. Fewer than four numbers leave both unset.
TEST(DisplayConfigurationTest, Insets) {
  auto values = [](const ovra::Insets& i) {
    if (!i.has_top()) return std::vector<uint32_t>{};
    return std::vector<uint32_t>{i.top(), i.bottom(), i.left(), i.right()};
  };
  struct Case {
    const char* name;
    Settings settings;
    std::vector<uint32_t> content;
    std::vector<uint32_t> stable;
  } cases[] = {
      {"none", {}, {}, {}},
      {"content only", {{"contentinsets", "10,20,30,40"}}, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"both", {{"contentinsets", "10,20,30,40"}, {"stablecontentinsets", "1,2,3,4"}},
       {10, 20, 30, 40}, {1, 2, 3, 4}},
      {"too few", {{"contentinsets", "10,20,30"}}, {}, {}},
      {"stable only", {{"stablecontentinsets", "1,2,3,4"}}, {}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Display d(c.settings);
    EXPECT_EQ(values(d.display->GetContentInsets()), c.content);
    EXPECT_EQ(values(d.display->GetStableContentInsets()), c.stable);
  }
}

// GetUiConfig writes only the fields whose "#n" key holds a valid value, and leaves the other
// fields of the passed message as they were. margins#3 has two numbers, and index 3 has no other
// key, so the call returns false and third stays empty. Index 0 has no keys and also returns
// false.
TEST(DisplayConfigurationTest, AlternativeUiConfigs) {
  Display d({{"margins#1", "1,1,1,1"},
             {"contentinsets#2", "2,2,2,2"},
             {"stablecontentinsets#2", "3,3,3,3"},
             {"margins#3", "1,2"},
             {"margins#4", "4,4,4,4"}});
  ovra::UiConfig first;
  first.mutable_content_insets()->set_top(99);
  EXPECT_TRUE(d.display->GetUiConfig(1, &first));
  EXPECT_EQ(first.margins().top(), 1u);
  EXPECT_EQ(first.content_insets().top(), 99u);  // left as it was
  EXPECT_FALSE(first.has_stable_content_insets());

  ovra::UiConfig second;
  EXPECT_TRUE(d.display->GetUiConfig(2, &second));
  EXPECT_FALSE(second.has_margins());
  EXPECT_EQ(second.content_insets().bottom(), 2u);
  EXPECT_EQ(second.stable_content_insets().right(), 3u);

  ovra::UiConfig third;
  EXPECT_FALSE(d.display->GetUiConfig(3, &third));
  EXPECT_FALSE(third.has_margins());
  EXPECT_FALSE(d.display->GetUiConfig(0, &third));
}

// Each integer key falls back to its default when absent or empty. Leading digits are used and
// trailing text is dropped ("60fps" gives 60). A value with no leading digits warns that it is not
// an integer and gives the default.
TEST(DisplayConfigurationTest, NumbersAndFlags) {
  using IntGetter = int (DisplayConfiguration::*)() const;
  struct IntCase {
    const char* key;
    IntGetter getter;
    int defaultValue;
  } ints[] = {
      {"framerate", &DisplayConfiguration::GetFramerate, 30},
      {"dpi", &DisplayConfiguration::GetDpi, 160},
      {"realdpi", &DisplayConfiguration::GetRealDpi, 160},
      {"decoderdepth", &DisplayConfiguration::GetDecoderDepth, 0},
      {"viewingdistance", &DisplayConfiguration::GetViewingDistance, 500},
      {"gridspacing", &DisplayConfiguration::GetGridSpacing, 0},
      {"marginwidth", &DisplayConfiguration::GetMarginWidth, 0},
      {"marginheight", &DisplayConfiguration::GetMarginHeight, 0},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.key);
    // The temporary Display lives to the end of the full expression, so the pointer is still valid
    // when the getter runs.
    EXPECT_EQ((Display({}).display->*c.getter)(), c.defaultValue);
    EXPECT_EQ((Display(Settings{{c.key, ""}}).display->*c.getter)(), c.defaultValue);
    EXPECT_EQ((Display(Settings{{c.key, "77"}}).display->*c.getter)(), 77);
    EXPECT_EQ((Display(Settings{{c.key, "60fps"}}).display->*c.getter)(), 60);
    Display bad(Settings{{c.key, "fast"}});
    std::string log = StderrOf([&] { EXPECT_EQ((bad.display->*c.getter)(), c.defaultValue); });
    EXPECT_NE(log.find(std::string("[W]: [display:d] ") + c.key + ": 'fast' is not an integer"),
              std::string::npos)
        << log;
  }

  using BoolGetter = bool (DisplayConfiguration::*)() const;
  struct BoolCase {
    const char* key;
    BoolGetter getter;
    bool defaultValue;
  } bools[] = {
      {"showcontentinsets", &DisplayConfiguration::ShowContentInsets, true},
      {"showstablecontentinsets", &DisplayConfiguration::ShowStableContentInsets, true},
      {"cropmargins", &DisplayConfiguration::HasCroppedMargins, false},
      {"startupfocus", &DisplayConfiguration::GrantStartupFocus, true},
      {"debugkeycodes", &DisplayConfiguration::HasDebugKeycodes, false},
  };
  // An empty value turns a flag on whatever its default, while "no" turns it off.
  for (const BoolCase& c : bools) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ((Display({}).display->*c.getter)(), c.defaultValue);
    EXPECT_TRUE((Display(Settings{{c.key, ""}}).display->*c.getter)());
    EXPECT_EQ((Display(Settings{{c.key, "no"}}).display->*c.getter)(), false);
  }

  EXPECT_FLOAT_EQ(Display({}).display->GetPixelAspectRatio(), 1.0f);
  EXPECT_FLOAT_EQ(Display(Settings{{"pixelaspectratio", "1.25"}}).display->GetPixelAspectRatio(), 1.25f);
  EXPECT_EQ(Display({}).display->GetVideoConfiguration(), "");
  EXPECT_EQ(Display(Settings{{"videoconfig", "3,60,0,0,240,160,0,10000"}}).display->GetVideoConfiguration(),
            "3,60,0,0,240,160,0,10000");
}

// Without a quordecoderdepth key, Has is false but Get still returns decoderdepth. An empty
// quordecoderdepth counts as present and also takes decoderdepth (3); a number of its own replaces
// it (5).
TEST(DisplayConfigurationTest, QuorDecoderDepth) {
  struct Case {
    Settings settings;
    bool has;
    int value;
  } cases[] = {
      {{}, false, 0},
      {{{"decoderdepth", "3"}}, false, 3},
      {{{"decoderdepth", "3"}, {"quordecoderdepth", ""}}, true, 3},
      {{{"decoderdepth", "3"}, {"quordecoderdepth", "5"}}, true, 5},
  };
  for (const Case& c : cases) {
    Display d(c.settings);
    EXPECT_EQ(d.display->HasQuorDecoderDepth(), c.has);
    EXPECT_EQ(d.display->GetQuorDecoderDepth(), c.value);
  }
}

// Names are matched case-sensitively. An unknown name warns and gives the default, and so does
// "automatic" for uitheme, even though it equals the default. For inputmode, "rotary" and
// "controller" give the same value.
TEST(DisplayConfigurationTest, Names) {
  struct Case {
    const char* key;
    const char* value;
    int expected;
    const char* warning;  // nullptr: none
  } cases[] = {
      {"displaytype", nullptr, ovra::DISPLAY_TYPE_MAIN, nullptr},
      {"displaytype", "cluster", ovra::DISPLAY_TYPE_CLUSTER, nullptr},
      {"displaytype", "auxiliary", ovra::DISPLAY_TYPE_AUXILIARY, nullptr},
      {"displaytype", "Cluster", ovra::DISPLAY_TYPE_MAIN,
       "[W]: Unrecognized display type Cluster, using main\n"},
      {"uitheme", nullptr, ovra::UI_THEME_AUTOMATIC, nullptr},
      {"uitheme", "light", ovra::UI_THEME_LIGHT, nullptr},
      {"uitheme", "dark", ovra::UI_THEME_DARK, nullptr},
      {"uitheme", "automatic", ovra::UI_THEME_AUTOMATIC,
       "[W]: Unrecognized UI theme automatic, using automatic\n"},
      {"widgettype", nullptr, 65538, nullptr},
      {"widgettype", "media", 65537, nullptr},
      {"widgettype", "rotary", 65536, nullptr},
      {"widgettype", "dpad_up", 19, nullptr},
      {"widgettype", "MEDIA", 65538, "[W]: Unrecognized widget type MEDIA, using navigation\n"},
      {"inputmode", nullptr, 0, nullptr},
      {"inputmode", "touch", 1, nullptr},
      {"inputmode", "hybrid", 2, nullptr},
      {"inputmode", "rotary", 3, nullptr},
      {"inputmode", "controller", 3, nullptr},
      {"inputmode", "dpad-1d", 4, nullptr},
      {"inputmode", "dpad-2d", 5, nullptr},
      {"inputmode", "none", 6, nullptr},
      {"inputmode", "Touch", 0, "[W]: Unrecognized input mode Touch, using default\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "(absent)"));
    Settings settings;
    if (c.value) settings.push_back({c.key, c.value});
    Display d(settings);
    // Starts at -1 so that a key matching no branch below fails the comparison.
    int result = -1;
    std::string log = StderrOf([&] {
      std::string key = c.key;
      if (key == "displaytype") result = d.display->GetDisplayType();
      if (key == "uitheme") result = d.display->GetUiTheme();
      if (key == "widgettype") result = d.display->GetWidgetType();
      if (key == "inputmode") result = d.display->GetInputMode();
    });
    EXPECT_EQ(result, c.expected);
    // Absent keys and recognised names must print nothing.
    EXPECT_EQ(log, c.warning ? c.warning : "");
  }
}

// With no valid inputmode, the touch and controller keys decide, and their defaults depend on the
// display type: main has touch, cluster has the rotary controller, and auxiliary has neither. An
// explicit mode overrides both keys ("touch" with controller=true has no rotary; "none" with
// touch=true has no touch). "dpad-1d" counts as rotary and "dpad-2d" as neither. An unknown mode
// is treated as the default mode, so touch=false on a main display leaves both off.
TEST(DisplayConfigurationTest, TouchAndRotaryController) {
  struct Case {
    const char* name;
    Settings settings;
    bool touch;
    bool rotary;
  } cases[] = {
      {"main, default mode", {}, true, false},
      {"cluster, default mode", {{"displaytype", "cluster"}}, false, true},
      {"auxiliary, default mode", {{"displaytype", "auxiliary"}}, false, false},
      {"cluster with keys",
       {{"displaytype", "cluster"}, {"touch", "true"}, {"controller", "false"}}, true, false},
      {"main with keys", {{"touch", "false"}, {"controller", "true"}}, false, true},
      {"touch mode", {{"inputmode", "touch"}, {"controller", "true"}}, true, false},
      {"hybrid mode", {{"inputmode", "hybrid"}}, true, true},
      {"rotary mode", {{"inputmode", "rotary"}, {"touch", "true"}}, false, true},
      {"controller mode", {{"inputmode", "controller"}}, false, true},
      {"dpad-1d mode", {{"inputmode", "dpad-1d"}}, false, true},
      {"dpad-2d mode", {{"inputmode", "dpad-2d"}}, false, false},
      {"none mode", {{"inputmode", "none"}, {"touch", "true"}}, false, false},
      {"unknown mode is default", {{"inputmode", "Touch"}, {"touch", "false"}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Display d(c.settings);
    StderrOf([&] {
      EXPECT_EQ(d.display->HasTouch(), c.touch);
      EXPECT_EQ(d.display->HasRotaryController(), c.rotary);
    });
  }
}

// The "general" section supplies the settings of the display with the empty name.
TEST(DisplayConfigurationTest, MainDisplayReadsGeneral) {
  Display d({{"resolution", "1280x720"}, {"dpi", "240"}}, "general");
  ASSERT_NE(d.display, nullptr);
  EXPECT_EQ(d.display->GetResolutionId(), 2);
  EXPECT_EQ(d.display->GetDpi(), 240);
}

// The keycode set ignores a repeated add and a removal of a code it does not hold.
// HasKeycode(name, fallback) returns false for "false" and true for an empty value even when the
// fallback is false. For an absent key it returns the fallback. The keycodes:d section is written
// after construction and is still seen.
TEST(DisplayConfigurationTest, KeycodeSet) {
  Display d({});
  d.config.SetContent("keycodes:d", "home", "false");
  d.config.SetContent("keycodes:d", "search", "");
  d.display->SetKeycode(3);
  d.display->SetKeycode(3);
  d.display->EraseKeycode(4);
  EXPECT_EQ(d.display->GetKeycodes(), (std::set<int>{3}));
  EXPECT_TRUE(d.display->IsKeycodeEnabled(3));
  EXPECT_FALSE(d.display->IsKeycodeEnabled(4));
  d.display->EraseKeycode(3);
  EXPECT_TRUE(d.display->GetKeycodes().empty());
  EXPECT_FALSE(d.display->HasKeycode("home", true));
  EXPECT_TRUE(d.display->HasKeycode("search", false));
  EXPECT_TRUE(d.display->HasKeycode("back", true));
  EXPECT_FALSE(d.display->HasKeycode("back", false));
}

}  // namespace
