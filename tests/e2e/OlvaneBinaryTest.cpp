// End-to-end tests of the real olvane program: its command line, its
// start-up failures, whole sessions against the phone-side test peer on
// loopback TCP, every way a session ends, and slow or odd delivery by the
// phone. Each program run is bounded in time; a hang fails the test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OlvaneProcess.h"
#include "OlvaneSession.h"
#include "PhonePeer.h"
#include "PeerTls.h"
#include "PeerTransport.h"
#include "PollUntil.h"
#include "RefusingPort.h"
#include "TestTime.h"
#include "UnreadBytes.h"
#include "protos.pb.h"

namespace {

using olvanetest::countOf;
using olvanetest::Millis;
using olvanetest::OlvaneProcess;
using phonepeer::PhonePeer;
using phonepeer::PhonePeerOptions;
using phonepeer::TcpListener;

const std::string kBanner = std::string("Vantrel - Olvane\n  Build: ") + OLVANE_BUILD_LABEL +
                            "\n  Version: " + OLVANE_VERSION_TEXT + "\n\n";

std::string usageFor(const std::string& program) {
  return "Usage: " + program +
         " [OPTION...]\n\n"
         "  -c, --config=FILE          use this configuration file\n"
         "  -i, --input=INPUT          use specified input mode (one of touch|rotary|hybrid)\n"
         "  -a, --lopa=HOSTPORT         use LOPA transport (optional host port)\n"
         "  -v, --version              show version information\n"
         "  -l, --licenses             show open source licenses\n"
         "  -h, --headless             run in headless mode (no UI)\n"
         "  -?, --help                 show this help listing\n";
}

std::string readAsset(const std::string& name) {
  std::ifstream file(std::string(OLVANE_SOURCE_DIR) + "/assets/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// CPU time (user + system) of a process so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(file, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---------------------------------------------------------------------------
// Command line

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  enum Output { kBannerOnly, kUsage, kLicences, kAnything } output;
  std::vector<std::string> errLines;  // each must appear on standard error
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ExitStatusAndOutput) {
  const CommandLineCase& c = GetParam();
  OlvaneProcess olvane;
  const auto status = olvane.run(c.args);
  ASSERT_TRUE(status.has_value()) << "olvane did not end; stderr:\n" << olvane.err();
  EXPECT_EQ(*status, c.status) << olvane.err();
  const std::string out = olvane.out();
  switch (c.output) {
    case CommandLineCase::kBannerOnly:
      EXPECT_EQ(out, kBanner);
      break;
    case CommandLineCase::kUsage:
      EXPECT_EQ(out, kBanner + usageFor(olvanetest::olvaneBinary()));
      break;
    case CommandLineCase::kLicences: {
      const std::string rule(80, '-');
      EXPECT_EQ(out.rfind(kBanner, 0), 0u);
      EXPECT_NE(out.find("This software uses functionality provided by the following open "
                         "source\nlibraries. Their licenses are listed below.\n"),
                std::string::npos);
      // Every component this build links or embeds, framed, in this order,
      // with its licence text as shipped in assets/licenses/.
      const std::vector<std::pair<std::string, std::string>> components = {
          {"absl", "absl.txt"},
          {"freetype2", "freetype2.txt"},
          {"HarfBuzz", "harfbuzz.txt"},
          {"libpng", "libpng.txt"},
          {"SDL 2.0", "sdl2.txt"},
          {"LibYuv", "libyuv.txt"},
          {"ncurses", "ncurses.txt"},
          {"WenQuanYi Micro Hei", "wqy-microhei.txt"},
          {"OpenH264", "openh264.txt"},
          {"OpenSSL", "openssl.txt"},
          {"PortAudio", "portaudio.txt"},
          {"Protocol Buffers", "protobuf.txt"},
          {"SDL_ttf", "sdl2_ttf.txt"},
          {"tinyxml2", "tinyxml2.txt"},
          {"zlib", "zlib.txt"},
          {"libedit", "libedit.txt"},
      };
      EXPECT_EQ(countOf(out, rule + "\n"), 2 * components.size());
      size_t at = 0;
      for (const auto& [name, file] : components) {
        const std::string text = readAsset("licenses/" + file);
        ASSERT_FALSE(text.empty()) << file;
        const std::string framed = "\n\n" + rule + "\n" + name + "\n" + rule + "\n\n" + text + "\n";
        const size_t found = out.find(framed, at);
        EXPECT_NE(found, std::string::npos) << name << " is missing or out of order";
        if (found != std::string::npos) at = found + framed.size() - 1;
      }
      break;
    }
    case CommandLineCase::kAnything:
      break;
  }
  const std::string err = olvane.err();
  for (const std::string& line : c.errLines) {
    EXPECT_NE(err.find(line + "\n"), std::string::npos) << "missing: " << line << "\n" << err;
  }
}

// Every shared object the running program has loaded, whether it links it
// directly or a library it uses brings it in, belongs to a component whose
// licence is in the list, or to the system the program runs on; a library
// new to the process cannot go unlisted.
TEST(LicenceTest, EveryLoadedLibraryIsListed) {
  // Libraries of the system's C and C++ runtime carry no licence notice, nor
  // do the compiler's sanitizer runtimes of a sanitizer build.
  const std::vector<std::string> runtime = {"libc.so",    "libm.so",      "libstdc++.so",
                                            "libgcc_s.so", "ld-linux",    "libpthread.so",
                                            "libdl.so",   "librt.so",     "libasan.so",
                                            "libubsan.so", "libtsan.so"};
  // The desktop the program runs on, which SDL and PortAudio talk to: the
  // display (X11, Wayland, direct rendering), the sound servers and their
  // codecs, the device manager, the desktop bus and the general-purpose
  // libraries of the system beneath them. They come with the system, not
  // with the program.
  const std::vector<std::string> system = {
      "libX", "libxcb", "libwayland-", "libxkbcommon", "libdecor-", "libdrm.so", "libgbm.so",
      "libudev.so", "libasound", "libjack.so", "libpulse", "libsamplerate", "libsndfile",
      "libFLAC", "libvorbis", "libogg", "libopus", "libmpg123", "libmp3lame", "libasyncns",
      "libdbus-1", "libsystemd", "libcap.so", "libgcrypt", "libgpg-error", "liblzma",
      "libzstd", "liblz4", "libglib-2.0", "libpcre2-8", "libffi", "libexpat", "libdb-",
      "libbsd.so", "libmd.so", "libbrotli", "libgraphite2", "libjpeg.so"};
  // Library file name prefixes and the component names the list uses.
  const std::vector<std::pair<std::string, std::string>> known = {
      {"libssl.so", "OpenSSL"},          {"libcrypto.so", "OpenSSL"},
      {"libprotobuf", "Protocol Buffers"}, {"libSDL2_ttf", "SDL_ttf"},
      {"libSDL2-", "SDL 2.0"},            {"libpng", "libpng"},
      {"libabsl_", "absl"},               {"libz.so", "zlib"},
      {"libfreetype", "freetype2"},       {"libharfbuzz", "HarfBuzz"},
      {"libopenh264", "OpenH264"},        {"libyuv", "LibYuv"},
      {"libportaudio", "PortAudio"},      {"libtinyxml2", "tinyxml2"},
      {"libedit", "libedit"},             {"libtinfo", "ncurses"},
      {"libncurses", "ncurses"},
  };
  auto hasPrefix = [](const std::string& name, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes) {
      if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };

  OlvaneProcess olvane;
  ASSERT_EQ(olvane.run({"--licenses"}), 0);
  const std::string licences = olvane.out();

  // The program in session with its sound device started (its start-up
  // thread "audio-start" has ended), so that what it loads while it runs is
  // mapped too.
  olvanetest::OlvaneSession session;
  PhonePeerOptions options;
  options.headUnitPings = phonepeer::PingPolicy::Answer;
  ASSERT_TRUE(session.start("", "", options)) << session.olvane.err();
  ASSERT_TRUE(session.phone->establish()) << session.phone->lastError();
  ASSERT_TRUE(session.phone->discover()) << session.phone->lastError();
  ASSERT_TRUE(session.olvane.waitUntilSoundStarted());
  const std::string process = "/proc/" + std::to_string(session.olvane.pid());
  // Every shared object mapped, by its real path.
  std::ifstream maps(process + "/maps");
  ASSERT_TRUE(maps.is_open());
  std::vector<std::filesystem::path> mapped;
  for (std::string line; std::getline(maps, line);) {
    // address perms offset device inode path
    const size_t at = line.find('/');
    if (at == std::string::npos) continue;
    const std::filesystem::path path = line.substr(at);
    if (path.filename().string().find(".so") == std::string::npos) continue;
    if (std::find(mapped.begin(), mapped.end(), path) == mapped.end()) mapped.push_back(path);
  }
  ASSERT_TRUE(session.phone->sendByeByeRequest(ovra::USER_SELECTION));
  EXPECT_EQ(session.olvane.waitExit(), 0) << session.olvane.err();

  // ALSA loads the plugins its configuration on this machine names (rate
  // converters, sound-server bridges) with all they need: these come with
  // the system's sound setup, whatever the program is.
  std::vector<std::filesystem::path> soundSetup;
  for (const std::filesystem::path& path : mapped) {
    if (path.filename().string().rfind("libasound_module_", 0) != 0) continue;
    soundSetup.push_back(path);
    ASSERT_EQ(path.string().find('\''), std::string::npos) << path;
    FILE* pipe = popen(("ldd '" + path.string() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string needed;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) needed.append(chunk, n);
    ASSERT_EQ(pclose(pipe), 0) << "ldd failed on " << path;
    std::istringstream lines(needed);
    for (std::string line; std::getline(lines, line);) {
      // "\tname => /path (address)"
      const size_t arrow = line.find("=> /");
      if (arrow == std::string::npos) continue;
      const size_t begin = arrow + 3;
      std::error_code error;
      const auto real = std::filesystem::canonical(
          line.substr(begin, line.find(" (", begin) - begin), error);
      if (!error) soundSetup.push_back(real);
    }
  }

  std::vector<std::string> loaded;
  for (const std::filesystem::path& path : mapped) {
    if (std::find(soundSetup.begin(), soundSetup.end(), path) == soundSetup.end()) {
      loaded.push_back(path.filename().string());
    }
  }

  const std::string rule(80, '-');
  for (const std::string& library : loaded) {
    if (hasPrefix(library, runtime) || hasPrefix(library, system)) continue;
    std::string component;
    for (const auto& [prefix, name] : known) {
      if (library.rfind(prefix, 0) == 0) component = name;
    }
    EXPECT_FALSE(component.empty())
        << library << " is loaded but has no entry here and maybe none in the licence list";
    if (component.empty()) continue;
    EXPECT_NE(licences.find(rule + "\n" + component + "\n" + rule), std::string::npos)
        << library << " is loaded but the licence of " << component << " is not listed";
  }
  // The map was read: both what the program links and what those libraries
  // bring in are there.
  for (const char* library : {"libedit", "libtinfo"}) {
    EXPECT_TRUE(std::find_if(loaded.begin(), loaded.end(), [&](const std::string& name) {
                  return name.rfind(library, 0) == 0;
                }) != loaded.end())
        << library;
  }
}

const char kClearBehaviorError[] =
    "[E]: Unknown argument for --clear_behavior\n"
    "[E]: Should be one of: legacy, clear_on_start or clear_on_clear.";

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"Version", {"--version"}, 0, CommandLineCase::kBannerOnly, {}},
        CommandLineCase{"VersionShort", {"-v"}, 0, CommandLineCase::kBannerOnly, {}},
        CommandLineCase{"VersionAfterOtherOptions",
                        {"-c", "x.ini", "-h", "-B", "1000", "-v"},
                        0,
                        CommandLineCase::kBannerOnly,
                        {}},
        CommandLineCase{"Help", {"--help"}, 0, CommandLineCase::kUsage, {}},
        CommandLineCase{"HelpShort", {"-?"}, 0, CommandLineCase::kUsage, {}},
        CommandLineCase{"HelpAbbreviated", {"--hel"}, 0, CommandLineCase::kUsage, {}},
        // A command line that cannot be read: the usage text, and a status
        // that a script can tell from success.
        CommandLineCase{"UnknownOption",
                        {"--bogus"},
                        2,
                        CommandLineCase::kUsage,
                        {"[E]: Unknown option --bogus."}},
        CommandLineCase{"UnknownShortOption",
                        {"-x"},
                        2,
                        CommandLineCase::kUsage,
                        {"[E]: Unknown option -x."}},
        CommandLineCase{"UnknownOptionAfterGoodOnes",
                        {"-h", "--bogus=1", "-c", "x.ini"},
                        2,
                        CommandLineCase::kUsage,
                        {"[E]: Unknown option --bogus=1."}},
        CommandLineCase{"MissingArgument",
                        {"-c"},
                        2,
                        CommandLineCase::kUsage,
                        {"[E]: The option -c (--config) needs an argument."}},
        CommandLineCase{"MissingArgumentLong",
                        {"--bitrate"},
                        2,
                        CommandLineCase::kUsage,
                        {"[E]: The option -B (--bitrate) needs an argument."}},
        CommandLineCase{"Licences", {"--licenses"}, 0, CommandLineCase::kLicences, {}},
        CommandLineCase{"LicencesShort", {"-l"}, 0, CommandLineCase::kLicences, {}},
        CommandLineCase{"ClearBehaviorUnknown",
                        {"-C", "Legacy"},
                        255,
                        CommandLineCase::kBannerOnly,
                        {kClearBehaviorError}},
        CommandLineCase{"ClearBehaviorLastWins",
                        {"--clear_behavior=clear_on_start", "-C", "clear_on_clear", "-C",
                         "legacy", "-v"},
                        0,
                        CommandLineCase::kBannerOnly,
                        {}},
        CommandLineCase{"BitrateNegative",
                        {"-B", "-1"},
                        1,
                        CommandLineCase::kBannerOnly,
                        {"[E]: Invalid --bitrate value: The bit rate must be positive, got -1."}},
        CommandLineCase{"BitrateNegativeGoodSeconds",
                        {"-B", "1000,-5"},
                        1,
                        CommandLineCase::kBannerOnly,
                        {"[E]: Invalid --bitrate value: The duration of the good phase must be "
                         "positive, got -5."}},
        CommandLineCase{"BitrateNegativeBadRate",
                        {"--bitrate=1000,5,-2"},
                        1,
                        CommandLineCase::kBannerOnly,
                        {"[E]: Invalid --bitrate value: The bit rate of the bad phase must be "
                         "positive, got -2."}},
        CommandLineCase{"BitrateNegativeBadSeconds",
                        {"-B", "1000,5,0,-3"},
                        1,
                        CommandLineCase::kBannerOnly,
                        {"[E]: Invalid --bitrate value: The duration of the bad phase must be "
                         "positive, got -3."}},
        CommandLineCase{"BitrateNotWhole",
                        {"--bitrate=1.5e6"},
                        1,
                        CommandLineCase::kBannerOnly,
                        {"[E]: Invalid --bitrate value: '1.5e6' is not a whole number."}},
        CommandLineCase{"BitrateNotANumber",
                        {"--bitrate=abc"},
                        1,
                        CommandLineCase::kBannerOnly,
                        {"[E]: Invalid --bitrate value: 'abc' is not a whole number."}},
        CommandLineCase{"BitrateEmptyField",
                        {"-B", "1000,,5"},
                        1,
                        CommandLineCase::kBannerOnly,
                        {"[E]: Invalid --bitrate value: '' is not a whole number."}},
        CommandLineCase{"BitrateTooLarge",
                        {"--bitrate=99999999999"},
                        1,
                        CommandLineCase::kBannerOnly,
                        {"[E]: Invalid --bitrate value: '99999999999' is out of range."}},
        CommandLineCase{"BitrateFiveNumbers",
                        {"-B", "1,2,3,4,5"},
                        1,
                        CommandLineCase::kBannerOnly,
                        {"[E]: Invalid --bitrate value: '1,2,3,4,5' holds more than four "
                         "numbers."}},
        CommandLineCase{"LopaPortTooLarge",
                        {"--lopa=127.0.0.1:70000"},
                        1,
                        CommandLineCase::kBannerOnly,
                        {"[E]: Invalid --lopa value: The port must be from 1 to 65535, got "
                         "70000."}},
        CommandLineCase{"LopaPortZero",
                        {"--lopa", ":0"},
                        1,
                        CommandLineCase::kBannerOnly,
                        {"[E]: Invalid --lopa value: The port must be from 1 to 65535, got 0."}},
        CommandLineCase{"LopaPortNegative",
                        {"-a-1"},
                        1,
                        CommandLineCase::kBannerOnly,
                        {"[E]: Invalid --lopa value: The port must be from 1 to 65535, got -1."}},
        CommandLineCase{"BitrateLaterOptionCombines",
                        {"-B", "1000,-5", "-B", "2000"},
                        1,
                        CommandLineCase::kBannerOnly,
                        {"[E]: Invalid --bitrate value: The duration of the good phase must be "
                         "positive, got -5."}}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Start-up failures

TEST(StartupFailureTest, MissingConfigurationFileEndsWithStatusOne) {
  OlvaneProcess olvane;
  const std::string missing = olvane.home() + "/missing.ini";
  const auto status = olvane.run({"-c", missing});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1) << olvane.err();
  EXPECT_NE(olvane.err().find(missing), std::string::npos) << olvane.err();
  EXPECT_EQ(olvane.err().find("Connecting over LOPA"), std::string::npos) << olvane.err();
}

TEST(StartupFailureTest, MissingServiceDescriptionEndsWithStatusOne) {
  OlvaneProcess olvane;
  const std::string config = olvane.writeConfig("good.ini");
  const auto status = olvane.run({"--sdr", olvane.home() + "/missing.bin", "-c", config});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1) << olvane.err();
  EXPECT_EQ(olvane.err().find("Connecting over LOPA"), std::string::npos) << olvane.err();
}

// A named file that is a directory or an endless device is refused with its
// reason at once: no abort, no growing without bound.
TEST(StartupFailureTest, DirectoriesAndDevicesAreRefused) {
  OlvaneProcess olvane;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-s", olvane.home()}, "[E]: Could not read '" + olvane.home() + "': it is a directory.\n"},
      {{"--sdr=/dev/zero"}, "[E]: Could not read '/dev/zero': it is a device.\n"},
      {{"-c", olvane.home()}, "[E]: Could not read '" + olvane.home() + "': it is a directory.\n"},
      {{"-c", "/dev/zero"}, "[E]: Could not read '/dev/zero': it is a device.\n"},
  };
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(args.back());
    OlvaneProcess each;
    const auto status = each.run(args);
    ASSERT_TRUE(status.has_value()) << each.err();
    EXPECT_EQ(*status, 1) << each.err();
    EXPECT_NE(each.err().find(line), std::string::npos) << each.err();
    EXPECT_EQ(each.err().find("Connecting over LOPA"), std::string::npos) << each.err();
  }
}

// The forms of the host and port text, each against a port where nothing
// listens: the hint lines, then the end with status 1.
struct HostPortCase {
  const char* name;
  std::vector<std::string> args;  // "PORT" stands for the refusing port
  const char* host;               // the host the program reports
};

class NoListenerTest : public ::testing::TestWithParam<HostPortCase> {};

TEST_P(NoListenerTest, PrintsTheHintAndEndsWithStatusOne) {
  e2etest::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string port = std::to_string(refusing.port());
  OlvaneProcess olvane;
  std::vector<std::string> args = {"-c", olvane.writeConfig("headunit.ini")};
  for (std::string arg : GetParam().args) {
    const size_t at = arg.find("PORT");
    if (at != std::string::npos) arg.replace(at, 4, port);
    args.push_back(arg);
  }
  const auto status = olvane.run(args);
  ASSERT_TRUE(status.has_value()) << olvane.err();
  EXPECT_EQ(*status, 1);
  const std::string err = olvane.err();
  const std::vector<std::string> lines = {
      std::string("[I]: Connecting over LOPA to ") + GetParam().host + ":" + port + "...\n",
      "[E]: failed.\n",
      "[E]: Remember to start the \"Head Unit Server\" and run:\nlopa forward tcp:" + port +
          " tcp:" + port + "\n",
      "[E]: Failed to start Ovra.\n",
  };
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = err.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << err;
    at = found + line.size();
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostPort, NoListenerTest,
    ::testing::Values(HostPortCase{"LongWithEquals", {"--lopa=127.0.0.1:PORT"}, "127.0.0.1"},
                      HostPortCase{"LongNextWord", {"--lopa", "127.0.0.1:PORT"}, "127.0.0.1"},
                      HostPortCase{"ShortAttached", {"-a127.0.0.1:PORT"}, "127.0.0.1"},
                      HostPortCase{"PortOnly", {"-a", "PORT"}, "localhost"},
                      HostPortCase{"ColonPort", {"-a", ":PORT"}, "localhost"},
                      HostPortCase{"NextWordAfterConfig", {"-a", "127.0.0.1:PORT", "-h"},
                                   "127.0.0.1"}),
    [](const ::testing::TestParamInfo<HostPortCase>& info) { return info.param.name; });

TEST(StartupFailureTest, UnresolvableHostEndsWithStatusOne) {
  OlvaneProcess olvane;
  const std::string config = olvane.writeConfig("headunit.ini");
  // "a:b:c" is host "a" with port "b:c", which cannot be resolved.
  const auto status = olvane.run({"-c", config, "-a", "a:b:c"});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_NE(olvane.err().find("[E]: failed to resolve: "), std::string::npos) << olvane.err();
  EXPECT_NE(olvane.err().find("[E]: Failed to start Ovra.\n"), std::string::npos);
}

// Settings that SdlApp::init reads: a bad one ends the program with its error
// line before any connection is tried; a good one lets it go on to connect
// (and fail, as nothing listens).
struct InitSettingCase {
  const char* name;
  std::string general;
  std::string error;  // empty: the setting is accepted
};

class InitSettingTest : public ::testing::TestWithParam<InitSettingCase> {};

TEST_P(InitSettingTest, BadSettingFailsInitialisation) {
  const InitSettingCase& c = GetParam();
  e2etest::RefusingPort refusing;
  OlvaneProcess olvane;
  const std::string config = olvane.writeConfig("headunit.ini", c.general);
  const auto status =
      olvane.run({"-c", config, "-a", "127.0.0.1:" + std::to_string(refusing.port())});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const std::string err = olvane.err();
  if (c.error.empty()) {
    EXPECT_EQ(err.find("Failed to initialize SdlApp"), std::string::npos) << err;
    EXPECT_NE(err.find("[E]: Failed to start Ovra.\n"), std::string::npos) << err;
  } else {
    // The setting's error, then the failure; the sound start-up's own line
    // may come between them.
    const size_t error = err.find("[E]: " + c.error + "\n");
    ASSERT_NE(error, std::string::npos) << err;
    EXPECT_NE(err.find("[E]: Failed to initialize SdlApp\n", error), std::string::npos) << err;
    EXPECT_EQ(err.find("Connecting over LOPA"), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, InitSettingTest,
    ::testing::Values(
        InitSettingCase{"AudioConfigValid",
                        "audioconfig=1,1,16000,16,1:1,1,48000,16,1:3,1,48000,16,2", ""},
        InitSettingCase{"AudioConfigNumberWithSuffix", "audioconfig=1,1,16k,16,1", ""},
        InitSettingCase{"AudioConfigFourFields", "audioconfig=1,1,16000,16",
                        "Invalid audioconfig setting. 1,1,16000,16"},
        InitSettingCase{"AudioConfigNotANumber", "audioconfig=1,1,16000,16,x",
                        "Invalid audioconfig setting. 1,1,16000,16,x"},
        InitSettingCase{"AudioConfigTooLarge", "audioconfig=1,1,99999999999,16,1",
                        "Invalid audioconfig setting. 1,1,99999999999,16,1"},
        InitSettingCase{"AudioConfigSecondEntryBad", "audioconfig=3,1,48000,16,2:1,1",
                        "Invalid audioconfig setting. 1,1"},
        InitSettingCase{"AudioConfigStreamTypeOutsideEnum", "audioconfig=9,1,16000,16,1",
                        "Invalid audioconfig setting. 9,1,16000,16,1"},
        InitSettingCase{"AudioConfigStreamTypeZero", "audioconfig=0,1,16000,16,1",
                        "Invalid audioconfig setting. 0,1,16000,16,1"},
        InitSettingCase{"AudioConfigCodecOutsideEnum", "audioconfig=3,42,48000,16,2",
                        "Invalid audioconfig setting. 3,42,48000,16,2"},
        InitSettingCase{"NavStatusValid", "navcluster=true\nnavstatusconfig=500,1,100,100,16",
                        ""},
        InitSettingCase{"NavStatusFourFields", "navcluster=true\nnavstatusconfig=500,1,100,100",
                        "Invalid navstatusconfig setting. 500,1,100,100"},
        InitSettingCase{"NavStatusNotANumber",
                        "instrumentcluster=true\nnavstatusconfig=500,1,abc,100,16",
                        "Invalid navstatusconfig setting. 500,1,abc,100,16"},
        InitSettingCase{"NavStatusTypeOutsideEnum",
                        "phonecluster=true\nnavstatusconfig=500,3,100,100,16",
                        "Invalid navstatusconfig setting. 500,3,100,100,16"},
        InitSettingCase{"NavStatusUnusedWithoutCluster", "navstatusconfig=junk", ""},
        // Numbers that would overflow the window size are refused with a
        // warning (the default is used), with and without cropped margins.
        InitSettingCase{"HugeNumbersCropped",
                        "cropmargins=true\npixelaspectratio=1e38\nmarginwidth=-2147483648\n"
                        "marginheight=2147483647",
                        ""},
        InitSettingCase{"HugeNumbers",
                        "pixelaspectratio=1e-30\nmargins=0,0,-2147483648,0\n"
                        "marginheight=2147483647",
                        ""}),
    [](const ::testing::TestParamInfo<InitSettingCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Sessions

using Session = olvanetest::OlvaneSession;

struct DiscoveryCase {
  const char* name;
  std::string general;
  std::string sections;
  std::function<void(const ovra::ServiceDiscoveryResponse&)> check;
};

class DiscoveryTest : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(DiscoveryTest, ResponseCarriesTheConfiguration) {
  const DiscoveryCase& c = GetParam();
  Session session;
  ASSERT_TRUE(session.start(c.general, c.sections)) << session.olvane.err();
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError() << "\n" << session.olvane.err();
  ovra::ServiceDiscoveryRequest request;
  request.set_device_name("Pixel");
  request.set_label_text("Phone");
  auto response = phone.discover(request);
  ASSERT_TRUE(response.has_value()) << phone.lastError() << "\n" << session.olvane.err();
  c.check(*response);

  ASSERT_TRUE(phone.sendByeByeRequest(ovra::USER_SELECTION));
  session.expectCleanEnd("[I]: Received ByeBye 1 from phone.\n");
  // The sound libraries' lines about devices they look for and do not find
  // are kept off standard error while the sound device starts.
  for (const char* chatter : {"ALSA lib", "jack server", "Cannot connect to server"}) {
    EXPECT_EQ(session.olvane.err().find(chatter), std::string::npos) << session.olvane.err();
  }
}

void expectIdentity(const ovra::ServiceDiscoveryResponse& r, const std::string& make,
                    const std::string& model, const std::string& year, const std::string& id) {
  EXPECT_EQ(r.make(), make);
  EXPECT_EQ(r.model(), model);
  EXPECT_EQ(r.year(), year);
  EXPECT_EQ(r.vehicle_id(), id);
  EXPECT_EQ(r.headunit_info().make(), make);
  EXPECT_EQ(r.headunit_info().model(), model);
  EXPECT_EQ(r.headunit_info().year(), year);
  EXPECT_EQ(r.headunit_info().vehicle_id(), id);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, DiscoveryTest,
    ::testing::Values(
        DiscoveryCase{"Defaults", "", "",
                      [](const ovra::ServiceDiscoveryResponse& r) {
                        expectIdentity(r, "Brelvo", "Olvane", "2015",
                                       "0582521f-87ac-40ed-8a99-9659ba2eb7f3");
                        EXPECT_EQ(r.head_unit_make(), "Brelvo");
                        EXPECT_EQ(r.head_unit_model(), "Olvane");
                        EXPECT_EQ(r.head_unit_software_build(), OLVANE_BUILD_LABEL);
                        EXPECT_EQ(r.head_unit_software_version(), OLVANE_VERSION_TEXT);
                        EXPECT_EQ(r.headunit_info().head_unit_software_build(),
                                  OLVANE_BUILD_LABEL);
                        EXPECT_EQ(r.driver_position(), ovra::DRIVER_POSITION_LEFT);
                        EXPECT_EQ(r.vehicle_type(), ovra::VEHICLE_TYPE_CAR);
                        EXPECT_EQ(r.session_configuration(), 0);
                        EXPECT_TRUE(r.has_display_name());
                        EXPECT_EQ(r.display_name(), "");
                        EXPECT_FALSE(r.probe_for_support());
                        EXPECT_TRUE(r.has_connection_configuration());
                        EXPECT_TRUE(r.connection_configuration().has_ping_configuration());
                      }},
        DiscoveryCase{"ProbeOnly", "", "[identity]\nprobeonly=true\n",
                      [](const ovra::ServiceDiscoveryResponse& r) {
                        EXPECT_TRUE(r.probe_for_support());
                        EXPECT_EQ(r.services_size(), 0);
                        EXPECT_FALSE(r.has_connection_configuration());
                        EXPECT_EQ(r.make(), "Brelvo");
                      }},
        DiscoveryCase{"DisplayName", "", "[identity]\ndisplay_name=Dashboard One\n",
                      [](const ovra::ServiceDiscoveryResponse& r) {
                        EXPECT_EQ(r.display_name(), "Dashboard One");
                        EXPECT_FALSE(r.probe_for_support());
                      }},
        DiscoveryCase{"SessionConfig", "sessionconfig=hideclock|hidebattery", "",
                      [](const ovra::ServiceDiscoveryResponse& r) {
                        EXPECT_EQ(r.session_configuration(),
                                  ovra::UI_CONFIG_HIDE_CLOCK | ovra::UI_CONFIG_HIDE_BATTERY_LEVEL);
                      }},
        DiscoveryCase{"IdentityKeys", "driverposition=right\nvehicletype=truck",
                      "[identity]\nmake=Acme\nmodel=Roadster\nyear=2031\nid=car-42\n",
                      [](const ovra::ServiceDiscoveryResponse& r) {
                        expectIdentity(r, "Acme", "Roadster", "2031", "car-42");
                        EXPECT_EQ(r.driver_position(), ovra::DRIVER_POSITION_RIGHT);
                        EXPECT_EQ(r.vehicle_type(), ovra::VEHICLE_TYPE_TRUCK);
                        // The head unit's own identity is not configurable.
                        EXPECT_EQ(r.head_unit_make(), "Brelvo");
                      }}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& info) { return info.param.name; });

TEST(AuthenticationTest, PhoneOfAnotherOrganisationIsRefused) {
  Session session;
  ASSERT_TRUE(session.start("ssl_peer_organization=SomeoneElse")) << session.olvane.err();
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.readVersionRequest()) << phone.lastError();
  ASSERT_TRUE(phone.sendVersionResponse());
  ASSERT_TRUE(phone.doHandshake()) << phone.lastError();
  const auto auth = phone.readAuthResponse();
  ASSERT_TRUE(auth.has_value()) << phone.lastError() << "\n" << session.olvane.err();
  EXPECT_NE(*auth, 0);
  EXPECT_TRUE(session.olvane.waitForErr("Shutting down connection due to auth failure."))
      << session.olvane.err();
  phone.transport().close();
  session.expectCleanEnd("Failed to read from transport - disconnect. Exiting...");
}

TEST(AuthenticationTest, PhoneOfTheConfiguredOrganisationIsAccepted) {
  Session session;
  PhonePeerOptions options;
  options.tls.credential = phonepeer::phonecreds::standard("Acme Mobile");
  ASSERT_TRUE(session.start("ssl_peer_organization=Acme Mobile", "", options))
      << session.olvane.err();
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError() << "\n" << session.olvane.err();
  ASSERT_TRUE(phone.discover().has_value()) << phone.lastError();
  ASSERT_TRUE(phone.sendByeByeRequest(ovra::USER_SELECTION));
  session.expectCleanEnd("[I]: Received ByeBye 1 from phone.\n");
}

// The phone's control requests and what the head unit answers.
TEST(ControlTest, FocusRequestsAreAnsweredAsMapped) {
  Session session;
  PhonePeerOptions options;
  options.headUnitPings = phonepeer::PingPolicy::Answer;
  ASSERT_TRUE(session.start("", "", options)) << session.olvane.err();
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError();
  ASSERT_TRUE(phone.discover().has_value()) << phone.lastError();

  const struct {
    ovra::AudioFocusRequestType request;
    ovra::AudioFocusStateType answer;
  } audio[] = {
      {ovra::AUDIO_FOCUS_GAIN, ovra::AUDIO_FOCUS_STATE_GAIN},
      {ovra::AUDIO_FOCUS_GAIN_TRANSIENT, ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT},
      {ovra::AUDIO_FOCUS_GAIN_TRANSIENT_MAY_DUCK, ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT},
      {ovra::AUDIO_FOCUS_RELEASE, ovra::AUDIO_FOCUS_STATE_LOSS},
  };
  for (const auto& row : audio) {
    ASSERT_TRUE(phone.sendAudioFocusRequest(row.request));
    auto notification = phone.readAudioFocusNotification();
    ASSERT_TRUE(notification.has_value()) << row.request << ": " << phone.lastError();
    EXPECT_EQ(notification->focus_state(), row.answer) << row.request;
    EXPECT_FALSE(notification->unsolicited()) << row.request;
  }

  const struct {
    std::optional<ovra::NavFocusType> request;
    ovra::NavFocusType answer;
  } navigation[] = {
      {ovra::NAV_FOCUS_PROJECTED, ovra::NAV_FOCUS_PROJECTED},
      {ovra::NAV_FOCUS_NATIVE, ovra::NAV_FOCUS_NATIVE},
      {std::nullopt, ovra::NAV_FOCUS_NATIVE},
  };
  for (const auto& row : navigation) {
    ASSERT_TRUE(phone.sendNavFocusRequest(row.request));
    auto notification = phone.readNavFocusNotification();
    ASSERT_TRUE(notification.has_value()) << phone.lastError();
    EXPECT_EQ(notification->focus_type(), row.answer);
  }

  ASSERT_TRUE(phone.sendPingRequest(4242, true));
  ASSERT_TRUE(phone.readPingResponse().has_value()) << phone.lastError();
  EXPECT_TRUE(session.olvane.waitForErr("[I]: Bugreport requested 4242\n"))
      << session.olvane.err();

  ASSERT_TRUE(phone.sendByeByeRequest(ovra::DEVICE_SWITCH));
  session.expectCleanEnd("[I]: Received ByeBye 2 from phone.\n");
}

// ---------------------------------------------------------------------------
// Every end of a session

TEST(SessionEndTest, ByeByeFromThePhoneEndsTheProgramWithoutAnAnswer) {
  Session session;
  ASSERT_TRUE(session.start()) << session.olvane.err();
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError();
  ASSERT_TRUE(phone.discover().has_value()) << phone.lastError();
  ASSERT_TRUE(phone.sendByeByeRequest(ovra::USER_SELECTION));
  session.expectCleanEnd("[I]: Received ByeBye 1 from phone.\n");
  EXPECT_TRUE(phone.waitForClose()) << phone.lastError();
  for (const auto& message : phone.inbox()) {
    EXPECT_FALSE(message.channel == 0 && message.type() == ovra::MESSAGE_BYEBYE_RESPONSE)
        << "the head unit answered the bye-bye request";
  }
}

TEST(SessionEndTest, PhoneClosingTheSocketEndsTheProgram) {
  Session session;
  ASSERT_TRUE(session.start()) << session.olvane.err();
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError();
  ASSERT_TRUE(phone.discover().has_value()) << phone.lastError();
  phone.transport().close();
  session.expectCleanEnd("[E]: Failed to read from transport - disconnect. Exiting...\n");
}

TEST(SessionEndTest, PhoneClosingBeforeTheVersionExchangeEndsTheProgram) {
  Session session;
  ASSERT_TRUE(session.start()) << session.olvane.err();
  session.phone->transport().close();
  session.expectCleanEnd("[E]: Failed to read from transport - disconnect. Exiting...\n");
}

// The phone asks for large answers and closes its socket without reading
// them: the head unit's writes then fail, which must end the session like a
// failed read, never kill the process with SIGPIPE.
TEST(SessionEndTest, WritingToAClosedSocketDoesNotKillTheProgram) {
  Session session;
  ASSERT_TRUE(session.start()) << session.olvane.err();
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError();
  const std::string data(60000, 'p');
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(phone.sendPingRequest(i, std::nullopt, data));
  }
  phone.transport().close();
  const auto status = session.olvane.waitExit();
  ASSERT_TRUE(status.has_value()) << "olvane hung; stderr:\n" << session.olvane.err();
  EXPECT_EQ(*status, 0) << "ended by signal " << -*status << "\n" << session.olvane.err();
  EXPECT_NE(session.olvane.err().find("Exiting...\n"), std::string::npos) << session.olvane.err();
}

struct BrokenFrameCase {
  const char* name;
  phonepeer::BrokenFrame kind;
  uint8_t channel;
};

class BrokenFrameTest : public ::testing::TestWithParam<BrokenFrameCase> {};

TEST_P(BrokenFrameTest, BrokenFramesEndTheProgram) {
  const BrokenFrameCase& c = GetParam();
  Session session;
  ASSERT_TRUE(session.start()) << session.olvane.err();
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError();
  ASSERT_TRUE(phone.discover().has_value()) << phone.lastError();
  ASSERT_TRUE(phone.sendBrokenFrame(c.kind, c.channel));
  // The framing-error notice races the end of the program (the reader's
  // error ends the session at once), so only the close is certain.
  EXPECT_TRUE(phone.waitForClose()) << phone.lastError();
  session.expectCleanEnd("[E]: Out of sync with phone. Exiting...\n");
  EXPECT_NE(session.olvane.err().find("[E]: Unrecoverable error -251\n"), std::string::npos)
      << session.olvane.err();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BrokenFrameTest,
    ::testing::Values(
        BrokenFrameCase{"ContinuationWithoutFirst",
                        phonepeer::BrokenFrame::ContinuationWithoutFirst, 0},
        BrokenFrameCase{"FragmentsBeyondTotal", phonepeer::BrokenFrame::FragmentsBeyondTotal, 0},
        BrokenFrameCase{"HugeTotalLength", phonepeer::BrokenFrame::HugeTotalLength, 0},
        BrokenFrameCase{"ChannelNeverOpened", phonepeer::BrokenFrame::LastWithoutFirst, 9}),
    [](const ::testing::TestParamInfo<BrokenFrameCase>& info) { return info.param.name; });

TEST(SessionEndTest, ConsoleQuitExitAndEndOfInput) {
  const struct {
    const char* name;
    const char* input;  // nullptr: standard input is closed
  } cases[] = {
      {"quit", "quit\n"},
      {"exit", "exit\n"},
      {"quit with an empty tail", "quit;\n"},
      {"quit after spaces and a carriage return", "   quit \r\n"},
      {"end of input", nullptr},
      {"end of input after a line without newline", "help"},
  };
  for (const auto& c : cases) {
    Session session;
    ASSERT_TRUE(session.start()) << c.name << "\n" << session.olvane.err();
    PhonePeer& phone = *session.phone;
    ASSERT_TRUE(phone.establish()) << c.name << ": " << phone.lastError();
    if (c.input != nullptr) {
      ASSERT_TRUE(session.olvane.writeStdin(c.input)) << c.name;
    }
    if (c.input == nullptr || std::string(c.input) == "help") {
      session.olvane.closeStdin();
    }
    const auto status = session.olvane.waitExit();
    ASSERT_TRUE(status.has_value()) << c.name << ": olvane hung\n" << session.olvane.err();
    EXPECT_EQ(*status, 0) << c.name << "\n" << session.olvane.err();
    EXPECT_EQ(session.olvane.err().find("[E]:"), std::string::npos)
        << c.name << "\n" << session.olvane.err();
    EXPECT_TRUE(phone.waitForClose()) << c.name << ": " << phone.lastError();
  }
}

// Closing a window is a request of the desktop, which the dummy video driver
// cannot make from outside; SdlAppEventTest feeds the close event to the
// application's event routing instead.

// Collects writes while held and sends them in one write when flushed.
class BatchTransport : public phonepeer::PeerTransport {
 public:
  explicit BatchTransport(std::unique_ptr<phonepeer::TcpTransport> inner)
      : inner_(std::move(inner)) {}
  void hold() { holding_ = true; }
  bool flush() {
    holding_ = false;
    std::string bytes;
    bytes.swap(held_);
    return bytes.empty() || inner_->write(bytes.data(), bytes.size());
  }
  bool write(const void* data, size_t length) override {
    if (holding_) {
      held_.append(static_cast<const char*>(data), length);
      return true;
    }
    return inner_->write(data, length);
  }
  phonepeer::ReadStatus read(void* buffer, size_t capacity, size_t* got,
                             Millis timeout) override {
    return inner_->read(buffer, capacity, got, timeout);
  }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<phonepeer::TcpTransport> inner_;
  bool holding_ = false;
  std::string held_;
};

// A quit request reaches the main loop as a quit event: the program shuts
// down in order, also while the simulated slow link holds the reader, which
// must stop waiting at once.
class StopWhileThrottledTest : public ::testing::TestWithParam<int> {};

TEST_P(StopWhileThrottledTest, EndsPromptly) {
  Session session;
  int phoneFd = -1;
  BatchTransport* batch = nullptr;
  // 1 bit per second: what the reader takes in one read holds it for days,
  // far longer than the test waits for the end.
  ASSERT_TRUE(session.start("", "", {}, {"-B", "1"},
                            [&](std::unique_ptr<phonepeer::TcpTransport> tcp) {
                              phoneFd = tcp->fd();
                              auto wrapped = std::make_unique<BatchTransport>(std::move(tcp));
                              batch = wrapped.get();
                              return wrapped;
                            }))
      << session.olvane.err();
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.readVersionRequest()) << phone.lastError();
  EXPECT_NE(session.olvane.err().find("[I]: Limiting bitrate to 0.00 mbit/s\n"),
            std::string::npos)
      << session.olvane.err();
  // The version response and 64 KB more in one write, which the reader takes
  // in one read and now pays for by waiting.
  batch->hold();
  ASSERT_TRUE(phone.sendVersionResponse());
  const std::string more(64000, 't');
  ASSERT_TRUE(phone.transport().write(more.data(), more.size()));
  ASSERT_TRUE(batch->flush());
  // The reader's first read takes the version response and as much of the
  // rest as has arrived (all of it, or part when the stream came in
  // pieces); either way the read holds it for days.
  long long unread = -1;
  testsupport::pollUntil(
      [&] {
        unread = testsupport::unreadBytes(phoneFd);
        return unread >= 0 && unread < static_cast<long long>(more.size());
      },
      testsupport::deadline(), Millis(10));
  ASSERT_GE(unread, 0) << "the connection is not in /proc/net/tcp";
  ASSERT_LT(unread, static_cast<long long>(more.size())) << "the reader took nothing";
  // Held, the head unit does not go on to the TLS handshake.
  EXPECT_TRUE(phone.expectSilence(Millis(200))) << "the link is not throttled";

  session.olvane.sendSignal(GetParam());
  const auto status = session.olvane.waitExit();
  ASSERT_TRUE(status.has_value()) << "olvane hung; stderr:\n" << session.olvane.err();
  EXPECT_EQ(*status, 0) << session.olvane.err();
  // The reader stopped in its wait: the bytes it held never reached the
  // stack.
  EXPECT_EQ(session.olvane.err().find("[E]:"), std::string::npos) << session.olvane.err();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopWhileThrottledTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Term" : "Interrupt");
                         });

// ---------------------------------------------------------------------------
// Slow and odd delivery

// Writes every byte on its own, with a short pause between them, so that the
// head unit reads frames in small, arbitrary pieces.
class TrickleTransport : public phonepeer::PeerTransport {
 public:
  explicit TrickleTransport(std::unique_ptr<phonepeer::TcpTransport> inner)
      : inner_(std::move(inner)) {
    const int on = 1;
    setsockopt(inner_->fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  bool write(const void* data, size_t length) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
      if (!inner_->write(bytes + i, 1)) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  }
  phonepeer::ReadStatus read(void* buffer, size_t capacity, size_t* got,
                             Millis timeout) override {
    return inner_->read(buffer, capacity, got, timeout);
  }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<phonepeer::TcpTransport> inner_;
};

TEST(DeliveryTest, OneBytePerWrite) {
  Session session;
  ASSERT_TRUE(session.start("", "[identity]\nmake=Trickle\n", {}, {},
                            [](std::unique_ptr<phonepeer::TcpTransport> tcp) {
                              return std::make_unique<TrickleTransport>(std::move(tcp));
                            }))
      << session.olvane.err();
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError() << "\n" << session.olvane.err();
  auto response = phone.discover();
  ASSERT_TRUE(response.has_value()) << phone.lastError();
  EXPECT_EQ(response->make(), "Trickle");
  ASSERT_TRUE(phone.sendPingRequest(77, std::nullopt, std::string(300, 'b')));
  auto pong = phone.readPingResponse();
  ASSERT_TRUE(pong.has_value()) << phone.lastError();
  EXPECT_EQ(pong->timestamp(), 77);
  ASSERT_TRUE(phone.sendByeByeRequest(ovra::USER_SELECTION));
  session.expectCleanEnd("[I]: Received ByeBye 1 from phone.\n");
}

TEST(DeliveryTest, ManyFramesInOneWrite) {
  Session session;
  BatchTransport* batch = nullptr;
  ASSERT_TRUE(session.start("", "", {}, {},
                            [&batch](std::unique_ptr<phonepeer::TcpTransport> tcp) {
                              auto wrapped = std::make_unique<BatchTransport>(std::move(tcp));
                              batch = wrapped.get();
                              return wrapped;
                            }))
      << session.olvane.err();
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError();

  // Sixty pings of growing size (some fragmented) and the discovery request,
  // all in one write.
  batch->hold();
  constexpr int kPings = 60;
  for (int i = 0; i < kPings; ++i) {
    ASSERT_TRUE(phone.sendPingRequest(1000 + i, std::nullopt, std::string(i * 700, 'm')));
  }
  ASSERT_TRUE(phone.sendServiceDiscoveryRequest());
  ASSERT_TRUE(batch->flush());

  for (int i = 0; i < kPings; ++i) {
    auto pong = phone.readPingResponse();
    ASSERT_TRUE(pong.has_value()) << i << ": " << phone.lastError();
    EXPECT_EQ(pong->timestamp(), 1000 + i);
    EXPECT_EQ(pong->data().size(), static_cast<size_t>(i * 700));
  }
  ASSERT_TRUE(phone.readServiceDiscoveryResponse().has_value()) << phone.lastError();
  ASSERT_TRUE(phone.sendByeByeRequest(ovra::USER_SELECTION));
  session.expectCleanEnd("[I]: Received ByeBye 1 from phone.\n");
}

// The phone asks for more answers than the sockets' buffers and the head
// unit's 16 MiB output buffer hold, then reads nothing for two seconds at
// least. The head unit waits (without spinning) and, once the phone reads
// again, delivers every answer in order, the last one included although no
// further frame follows it.
TEST(DeliveryTest, PhoneThatStopsReadingForTwoSeconds) {
  Session session;
  ASSERT_TRUE(session.start()) << session.olvane.err();
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError();
  // No discovery: the head unit sends no pings of its own, so nothing but
  // the answers is queued.
  constexpr int kPings = 400;
  constexpr size_t kSize = 48000;  // 400 answers of 48 kB: about 19 MB
  for (int i = 0; i < kPings; ++i) {
    std::string data(kSize, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(phone.sendPingRequest(i, std::nullopt, data)) << i;
  }
  // The phone reads nothing until the head unit has come to rest, waiting
  // for the phone: over half a second its CPU time grows by less than a
  // fifth of that. A writer that retried in a loop while the phone did not
  // read would keep a core busy and never come to rest.
  const auto pauseEnd = std::chrono::steady_clock::now() + Millis(2000);
  auto spanStart = std::chrono::steady_clock::now();
  double spanCpu = cpuSeconds(session.olvane.pid());
  double lastSpanCpu = -1;
  const bool atRest = testsupport::pollUntil(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        const double wall = std::chrono::duration<double>(now - spanStart).count();
        if (wall < 0.5) return false;
        const double cpu = cpuSeconds(session.olvane.pid());
        lastSpanCpu = cpu - spanCpu;
        spanStart = now;
        spanCpu = cpu;
        return lastSpanCpu < 0.2 * wall;
      },
      testsupport::deadline(), Millis(500));
  ASSERT_TRUE(atRest) << "the head unit kept busy while the phone did not read: "
                      << lastSpanCpu << " s of CPU in the last half second";
  std::this_thread::sleep_until(pauseEnd);

  for (int i = 0; i < kPings; ++i) {
    auto pong = phone.readPingResponse();
    ASSERT_TRUE(pong.has_value()) << i << ": " << phone.lastError();
    ASSERT_EQ(pong->timestamp(), i);
    ASSERT_EQ(pong->data(), std::string(kSize, static_cast<char>('a' + i % 26))) << i;
  }
  // Waiting for the phone is not an error: the output buffer never overflows.
  EXPECT_EQ(countOf(session.olvane.err(), "Output buffer is full."), 0u) << session.olvane.err();

  ASSERT_TRUE(phone.sendByeByeRequest(ovra::USER_SELECTION));
  session.expectCleanEnd("[I]: Received ByeBye 1 from phone.\n");
}

// ---------------------------------------------------------------------------
// Standard descriptors

// With standard input closed at start the phone's socket could take
// descriptor 0, and the console would read the phone's bytes as commands;
// the program opens /dev/null there first, so the console finds the end of
// its input at once and the program ends cleanly.
TEST(DescriptorTest, ClosedStandardInputIsReopenedOnDevNull) {
  Session session;
  session.olvane.closeStandardInputAtStart();
  ASSERT_TRUE(session.start()) << session.olvane.err();
  PhonePeer& phone = *session.phone;
  EXPECT_TRUE(phone.waitForClose()) << phone.lastError();
  const auto status = session.olvane.waitExit();
  ASSERT_TRUE(status.has_value()) << "olvane hung; stderr:\n" << session.olvane.err();
  EXPECT_EQ(*status, 0) << session.olvane.err();
}

}  // namespace
