/*
 * Checks the general helpers used by the application: bounded file reading, decimal scaling,
 * trimming and splitting, path expansion, the sensor name table, key text in both directions, PNG
 * detection and the wall clock. PipeWriter feeds a named pipe from its own thread, so
 * readFileBounded can be tried on a source that is not a regular file. Opening the pipe for
 * writing blocks until a reader opens it, so each pipe case must be read before the writer is
 * destroyed. SIGPIPE is ignored so that the reader closing early only makes the writer's writes
 * fail, which ends its thread.
 */
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "util.h"

namespace {

// Writes to a named pipe from a thread of its own: `bytes` bytes, or without
// end when `bytes` is negative, until the reading side goes away.
class PipeWriter {
 public:
  PipeWriter(const std::string& path, long long bytes) {
    thread_ = std::thread([path, bytes] {
      // Without O_NONBLOCK this open waits until the reading side opens the pipe.
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      const std::string chunk(4096, 'x');
      long long left = bytes;
      // A negative count writes forever; the loop then ends only when a write fails.
      while (bytes < 0 || left > 0) {
        const size_t size = bytes < 0 ? chunk.size()
                                      : static_cast<size_t>(std::min<long long>(left, 4096));
        const ssize_t written = write(fd, chunk.data(), size);
        if (written <= 0) break;  // EPIPE: the reader has closed its end
        left -= written;
      }
      close(fd);
    });
  }
  // Joining waits for the writer, which finishes only after the reader has opened the pipe and
  // either taken every byte or closed its end.
  ~PipeWriter() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(UtilTest, ReadFileBounded) {
  // A reader that closes a pipe early must not end this process.
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string small = dir.Write("small.ini", "[general]\ntouch=true\n");
  const std::string exact = dir.Write("exact.bin", std::string(100, 'a'));
  const std::string over = dir.Write("over.bin", std::string(101, 'a'));
  const std::string empty = dir.Write("empty.ini", "");
  const std::string link = dir.path() + "/link.ini";
  // The link resolves to the small file, so it reads the same 21 bytes.
  ASSERT_EQ(symlink(small.c_str(), link.c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    long long pipeBytes;  // >= 0: a named pipe fed with that many bytes; < -1: endless
    bool result;
    size_t size;
    const char* error;
  } cases[] = {
      {"regular file", small, -1, true, 21, ""},
      {"exactly the limit", exact, -1, true, 100, ""},
      {"one byte over the limit", over, -1, false, 0, "it is larger than 100 bytes"},
      {"empty file", empty, -1, true, 0, ""},
      {"symbolic link to a file", link, -1, true, 21, ""},
      {"missing", dir.path() + "/missing.ini", -1, false, 0, "No such file or directory"},
      {"directory", dir.path(), -1, false, 0, "it is a directory"},
      {"endless device", "/dev/zero", -1, false, 0, "it is a device"},
      {"empty device", "/dev/null", -1, false, 0, "it is a device"},
      {"pipe within the limit", dir.path() + "/fifo1", 100, true, 100, ""},
      {"pipe over the limit", dir.path() + "/fifo2", 101, false, 0, "it is larger than 100 bytes"},
      {"endless pipe", dir.path() + "/fifo3", -2, false, 0, "it is larger than 100 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<PipeWriter> writer;
    // Every count other than -1 gets a fresh pipe; -2 becomes the writer's endless mode, and each
    // pipe case uses its own name because the folder outlives the loop.
    if (c.pipeBytes != -1) {
      ASSERT_EQ(mkfifo(c.path.c_str(), 0600), 0);
      writer.reset(new PipeWriter(c.path, c.pipeBytes < -1 ? -1 : c.pipeBytes));
    }
    // Both outputs start as "old", so the expected values show a success clears the error and a
    // failure empties the contents.
    std::string contents = "old";
    std::string error = "old";
    EXPECT_EQ(util::readFileBounded(c.path, 100, &contents, &error), c.result);
    EXPECT_EQ(contents.size(), c.size);
    EXPECT_EQ(error, c.error);
  }
  std::string contents;
  std::string error;
  // The limit is inclusive: 100 bytes pass and 101 fail, also for pipes, where the reader stops
  // after the limit instead of draining an endless source.
  ASSERT_TRUE(util::readFileBounded(small, util::kMaxSettingsFileBytes, &contents, &error));
  EXPECT_EQ(contents, "[general]\ntouch=true\n");
  EXPECT_EQ(util::kMaxSettingsFileBytes, 16u * 1024 * 1024);
}

// The decimal as written, its point shifted, truncated toward zero: never
// the binary product, whose truncation loses a unit (2.01 * 1000 is
// 2009.99..., 0.29 * 100 is 28.99...).
TEST(UtilTest, ScaleDecimal) {
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int places;
    bool ok;
    long long scaled;
  } cases[] = {
      {2.01, 3, true, 2010},
      {-2.01, 3, true, -2010},
      {0.29, 2, true, 29},
      {4.35, 2, true, 435},
      {1.005, 3, true, 1005},
      {33.3, 6, true, 33300000},
      {0.0407385, 7, true, 407385},
      {-122.3320708, 7, true, -1223320708},
      // Digits beyond the places kept are cut, toward zero on both sides.
      {0.1239, 3, true, 123},
      {-0.1239, 3, true, -123},
      {0.0019, 3, true, 1},
      {-0.0019, 3, true, -1},
      {0.00000125, 7, true, 12},
      {0.0009, 3, true, 0},
      {-0.0009, 3, true, 0},
      {0, 7, true, 0},
      {-0.0, 7, true, 0},
      {1e-300, 7, true, 0},
      // Whole numbers, exponents, and places below zero.
      {13, 3, true, 13000},
      {1.5e3, 1, true, 15000},
      {123.456, -1, true, 12},
      {2147483647.9, 0, true, 2147483647},
      // The ends of a long long.
      {9e18, 0, true, 9000000000000000000LL},
      {-9e18, 0, true, -9000000000000000000LL},
      {9.3e18, 0, false, 0},
      {1, 19, false, 0},
      {1e308, 308, false, 0},
      {kNan, 0, false, 0},
      {kInf, 3, false, 0},
      {-kInf, 3, false, 0},
  };
  for (const auto& c : cases) {
    // A failing call must leave the output untouched at 77; 9.3e18 and 1 at 19 places both exceed
    // the largest long long, about 9.22e18.
    long long scaled = 77;
    EXPECT_EQ(util::scaleDecimal(c.value, c.places, &scaled), c.ok)
        << c.value << " at " << c.places;
    EXPECT_EQ(scaled, c.ok ? c.scaled : 77) << c.value << " at " << c.places;
  }
}

// Only spaces are removed: tabs and carriage returns stay.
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

// Repeats of the leading character are stripped from the front and of the trailing one from the
// back, each side on its own, so "[identity] " keeps its ']' behind the space.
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
  // With one character given, it is stripped from both ends.
  EXPECT_EQ(util::trim("--a--", '-'), "a");
}

// A single trailing empty piece is dropped: "a,b," gives two pieces but "a,b,," keeps one empty
// piece, and "," gives one.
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
  // Pieces are appended to what the vector already holds.
  std::vector<std::string> out = {"kept"};
  util::split("x", ',', &out);
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "x"}));
}

TEST(UtilTest, GlobPath) {
  TempDir dir;
  std::string file = dir.Write("one.ini", "x");
  // HOME points at the temporary folder for this test only, so "~" expands there; a pattern
  // without a match comes back unchanged.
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
  // Names and ids 1 to 22 map in both directions; names are case-sensitive, and unknown ids are
  // labelled "unknown" plus the number.
  for (const Case& c : cases) {
    EXPECT_EQ(util::getSensorId(c.name), c.type) << c.name;
    EXPECT_EQ(util::getSensorLabelFromId(c.type), c.name) << c.type;
  }
  EXPECT_EQ(util::getSensorId("Night_Mode"), -1);
  EXPECT_EQ(util::getSensorId(""), -1);
  EXPECT_EQ(util::getSensorLabelFromId(0), "unknown0");
  EXPECT_EQ(util::getSensorLabelFromId(23), "unknown23");

  // The vector's old contents are replaced, and the types come back ordered by name, from
  // accelerometer (19) to toll_card (22).
  std::vector<int> types = {99};
  util::getSensorTypes(&types);
  EXPECT_EQ(types, (std::vector<int>{19, 2, 14, 9, 16, 13, 11, 6, 8, 21, 20, 12, 17, 1, 10, 5,
                                      7, 15, 4, 3, 18, 22}));
}

// Modifier names are lowercase words before '+', and their masks combine: ctrl 0x00C0 with shift
// 0x0003 gives 0x00C3; an unknown word such as "a" or "Ctrl" adds nothing, and a missing key
// leaves key 0.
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
    // Both outputs start at zero, so the expected zeros hold whether the function writes zero or
    // leaves them alone.
    int key = 0;
    uint16_t modifiers = 0;
    util::keyCodeFromText(c.text, &key, &modifiers);
    EXPECT_EQ(key, c.key) << c.text;
    EXPECT_EQ(modifiers, c.modifiers) << c.text;
  }
}

// Modifiers always print in the order ctrl, alt, shift, command whatever the bits; a single
// left-shift bit still prints "shift", and the key uses SDL's name with letters in capitals.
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
  // Four bytes of the signature are enough to match and three are not; a null buffer of length
  // zero is rejected.
  EXPECT_TRUE(util::isPng(signature, 4));
  EXPECT_FALSE(util::isPng(signature, 3));
  EXPECT_FALSE(util::isPng(jpeg, sizeof(jpeg)));
  EXPECT_FALSE(util::isPng(nullptr, 0));
}

TEST(UtilTest, CurrentNanosIsWallClockInMicroseconds) {
  // The precise wall clock: time() reads a coarse one, which may still show
  // the last second for a few milliseconds after it has ended.
  auto seconds = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec);
  };
  uint64_t before = seconds();
  uint64_t nanos = getCurrentNanos();
  uint64_t after = seconds();
  // The value has microsecond resolution, so its last three digits are zero.
  EXPECT_EQ(nanos % 1000, 0u);
  // Its whole seconds must lie between the two clock readings taken around the call.
  EXPECT_GE(nanos / 1000000000ULL, before);
  EXPECT_LE(nanos / 1000000000ULL, after);
}

}  // namespace
