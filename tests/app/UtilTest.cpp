#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "util.h"

namespace {

TEST(UtilTest, Trim) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"  a b  ", "a b"}, {"   ", ""},       {"", ""},
      {"\tx ", "\tx"},    {"x", "x"},       {" x\r", "x\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::trim(c.text), c.expected) << "'" << c.text << "'";
  }
}

TEST(UtilTest, TrimWithCharacters) {
  struct Case {
    std::string text;
    char leading;
    char trailing;
    std::string expected;
  } cases[] = {
      {"[general]", '[', ']', "general"},
      {"[[", '[', ']', ""},
      {"]]", '[', ']', ""},
      {"[[display:aux]]", '[', ']', "display:aux"},
      {"[identity] ", '[', ']', "identity] "},
      {"[ a ]", '[', ']', " a "},
      {"xxaxx", 'x', 'x', "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::trim(c.text, c.leading, c.trailing), c.expected) << c.text;
  }
  EXPECT_EQ(util::trim("--a--", '-'), "a");
}

TEST(UtilTest, Split) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b"}},
      {"", {}},
      {",", {""}},
      {",a", {"", "a"}},
      {"abc", {"abc"}},
      {"a,b,,", {"a", "b", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    util::split(c.text, ',', &out);
    EXPECT_EQ(out, c.expected) << "'" << c.text << "'";
  }
  std::vector<std::string> out = {"kept"};
  util::split("x", ',', &out);
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "x"}));
}

TEST(UtilTest, GlobPath) {
  TempDir dir;
  std::string file = dir.Write("one.ini", "x");
  ScopedEnv home("HOME", dir.path());
  EXPECT_EQ(util::globPath("~/one.ini"), file);
  EXPECT_EQ(util::globPath(dir.path() + "/*.ini"), file);
  EXPECT_EQ(util::globPath("~/missing.ini"), "~/missing.ini");
  EXPECT_EQ(util::globPath("/no/such/file"), "/no/such/file");
}

TEST(UtilTest, SensorTable) {
  struct Case {
    std::string name;
    int type;
  } cases[] = {
      {"location", 1},        {"compass", 2},        {"speed", 3},
      {"rpm", 4},             {"odometer", 5},       {"fuel", 6},
      {"parking_brake", 7},   {"gear", 8},           {"diagnostics", 9},
      {"night_mode", 10},     {"environment", 11},   {"hvac", 12},
      {"driving_status", 13}, {"dead_reckoning", 14}, {"passenger", 15},
      {"door", 16},           {"light", 17},         {"tire_pressure", 18},
      {"accelerometer", 19},  {"gyroscope", 20},     {"gps_satellite", 21},
      {"toll_card", 22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::getSensorId(c.name), c.type) << c.name;
    EXPECT_EQ(util::getSensorLabelFromId(c.type), c.name) << c.type;
  }
  EXPECT_EQ(util::getSensorId("Night_Mode"), -1);
  EXPECT_EQ(util::getSensorId(""), -1);
  EXPECT_EQ(util::getSensorLabelFromId(0), "unknown0");
  EXPECT_EQ(util::getSensorLabelFromId(23), "unknown23");

  std::vector<int> types = {99};
  util::getSensorTypes(&types);
  EXPECT_EQ(types, (std::vector<int>{19, 2, 14, 9, 16, 13, 11, 6, 8, 21, 20, 12, 17, 1, 10, 5,
                                      7, 15, 4, 3, 18, 22}));
}

TEST(UtilTest, KeyCodeFromText) {
  struct Case {
    std::string text;
    int key;
    uint16_t modifiers;
  } cases[] = {
      {"ctrl+n", SDLK_n, 0x00C0},
      {"ctrl+shift+n", SDLK_n, 0x00C3},
      {"command+q", SDLK_q, 0x0C00},
      {"alt+q", SDLK_q, 0x0300},
      {"shift+left", SDLK_LEFT, 0x0003},
      {"up", SDLK_UP, 0},
      {"return", SDLK_RETURN, 0},
      {"backspace", SDLK_BACKSPACE, 0},
      {"Keypad 7", SDLK_KP_7, 0},
      {"1", SDLK_1, 0},
      {"a+b", SDLK_b, 0},
      {"ctrl+", 0, 0x00C0},
      {"Ctrl+n", SDLK_n, 0},
      {"nosuchkey", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    int key = 0;
    uint16_t modifiers = 0;
    util::keyCodeFromText(c.text, &key, &modifiers);
    EXPECT_EQ(key, c.key) << c.text;
    EXPECT_EQ(modifiers, c.modifiers) << c.text;
  }
}

TEST(UtilTest, KeyCodeToText) {
  struct Case {
    int key;
    uint16_t modifiers;
    std::string expected;
  } cases[] = {
      {SDLK_n, 0x00C0, "ctrl+N"},
      {SDLK_n, KMOD_LSHIFT, "shift+N"},
      {SDLK_q, 0x0C00 | 0x0300 | 0x00C0 | 0x0003, "ctrl+alt+shift+command+Q"},
      {SDLK_UP, 0, "Up"},
      {SDLK_KP_0, 0, "Keypad 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::keyCodeToText(c.key, c.modifiers), c.expected);
  }
}

TEST(UtilTest, IsPng) {
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
  EXPECT_TRUE(util::isPng(signature, sizeof(signature)));
  EXPECT_TRUE(util::isPng(signature, 4));
  EXPECT_FALSE(util::isPng(signature, 3));
  EXPECT_FALSE(util::isPng(jpeg, sizeof(jpeg)));
  EXPECT_FALSE(util::isPng(nullptr, 0));
}

TEST(UtilTest, CurrentNanosIsWallClockInMicroseconds) {
  uint64_t before = static_cast<uint64_t>(time(nullptr));
  uint64_t nanos = getCurrentNanos();
  uint64_t after = static_cast<uint64_t>(time(nullptr));
  EXPECT_EQ(nanos % 1000, 0u);
  EXPECT_GE(nanos / 1000000000ULL, before);
  EXPECT_LE(nanos / 1000000000ULL, after);
}

}  // namespace
