// The program's entry point: banner, options, SDL and SDL2_ttf start-up, the
// configuration, the transport, the application, and the teardown in a fixed
// order.
#include <SDL.h>
#include <SDL_ttf.h>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AudioCallback.h"
#include "BadNetworkTransport.h"
#include "Configuration.h"
#include "Log.h"
#include "LopaTransport.h"
#include "SdlApp.h"
#include "StopSignals.h"
#include "Transport.h"
#include "ini_parser.h"
#include "licenses.h"
#include "sdr_parser.h"
#include "util.h"

namespace {

// Exit status when the configuration cannot be read, the application cannot
// be initialised, the connection cannot be started or an option has a value
// that cannot work.
constexpr int kExitFailure = 1;
// Exit status of a command line that cannot be read: an unknown option or
// an option without its argument (after the usage text).
constexpr int kExitUsage = 2;

const struct option kOptions[] = {
    {"config", required_argument, nullptr, 'c'},
    {"input", required_argument, nullptr, 'i'},
    {"lopa", optional_argument, nullptr, 'a'},
    {"sdr", required_argument, nullptr, 's'},
    {"version", no_argument, nullptr, 'v'},
    {"licenses", no_argument, nullptr, 'l'},
    {"headless", no_argument, nullptr, 'h'},
    {"help", no_argument, nullptr, '?'},
    {"bitrate", required_argument, nullptr, 'B'},
    {"clear_behavior", required_argument, nullptr, 'C'},
    {nullptr, 0, nullptr, 0},
};

// The short options of the table: each letter, followed by ':' for a
// required argument and "::" for an optional one. The string begins with
// ':', so that a missing argument reads as ':' and not as '?'. The letter of
// "help", '?', is left out: getopt_long then reports -? like an unknown
// letter, with optopt '?', which tells it from a letter that is unknown.
std::string shortOptions() {
  std::string text = ":";
  for (const struct option* row = kOptions; row->name != nullptr; ++row) {
    if (row->val == '?') continue;
    text += static_cast<char>(row->val);
    if (row->has_arg == required_argument) {
      text += ':';
    } else if (row->has_arg == optional_argument) {
      text += "::";
    }
  }
  return text;
}

// The long name of an option letter, for error lines.
const char* longNameOf(int letter) {
  for (const struct option* row = kOptions; row->name != nullptr; ++row) {
    if (row->val == letter) return row->name;
  }
  return "";
}

// Reads the -B text: up to four whole numbers joined by ','; a value the text
// does not supply keeps its earlier value. Empty when it reads, else the
// problem.
std::string readBitrates(const std::string& text, int values[4]) {
  std::vector<std::string> fields;
  util::split(text, ',', &fields);
  if (fields.empty()) return "'" + text + "' holds no number.";
  if (fields.size() > 4) return "'" + text + "' holds more than four numbers.";
  int read[4] = {values[0], values[1], values[2], values[3]};
  for (size_t i = 0; i < fields.size(); ++i) {
    long long number = 0;
    switch (util::parseWholeNumber(fields[i], INT_MIN, INT_MAX, &number)) {
      case util::WholeNumber::kNotANumber:
        return "'" + fields[i] + "' is not a whole number.";
      case util::WholeNumber::kOutOfRange:
        return "'" + fields[i] + "' is out of range.";
      case util::WholeNumber::kValid:
        read[i] = static_cast<int>(number);
        break;
    }
  }
  for (int i = 0; i < 4; ++i) values[i] = read[i];
  return std::string();
}

void printUsage(const char* invocationName) {
  utils::Log::IO("Usage: %s [OPTION...]\n", invocationName);
  utils::Log::IO("  -c, --config=FILE          use this configuration file");
  utils::Log::IO("  -i, --input=INPUT          use specified input mode (one of touch|rotary|hybrid)");
  utils::Log::IO("  -a, --lopa=HOSTPORT         use LOPA transport (optional host port)");
  utils::Log::IO("  -v, --version              show version information");
  utils::Log::IO("  -l, --licenses             show open source licenses");
  utils::Log::IO("  -h, --headless             run in headless mode (no UI)");
  utils::Log::IO("  -?, --help                 show this help listing");
}

// Descriptors 0 to 2 that are closed at start are opened on /dev/null, so
// that no socket or file the program opens later can take their place (the
// phone's socket must never become standard input).
void makeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // open returns the lowest free descriptor, which is this one.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != -1 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  makeStandardDescriptorsValid();
  // Ctrl-C and SIGTERM end the program from here on, at any stage.
  stopsignals::install();

  utils::Log::IO("Vantrel - Olvane");
  utils::Log::IO("  Build: %s", OLVANE_BUILD_LABEL);
  utils::Log::IO("  Version: %s\n", OLVANE_VERSION_TEXT);

  std::vector<std::string> configPaths;
  std::string inputMode;
  std::string hostAndPort;
  bool useSdr = false;
  std::string sdrPath;
  bool headless = false;
  int bitrate[4] = {0, 0, 0, 0};
  int bufferBehavior = 0;

  const std::string optionLetters = shortOptions();
  // The program reports unknown options itself.
  opterr = 0;
  for (;;) {
    int row = -1;
    const int letter = getopt_long(argc, argv, optionLetters.c_str(), kOptions, &row);
    if (letter == -1) {
      break;
    }
    switch (letter) {
      case 'c':
        configPaths.push_back(optarg);
        break;
      case 'i':
        inputMode = util::toLower(optarg);
        break;
      case 'a':
        if (optarg != nullptr) {
          hostAndPort = optarg;
        } else if (optind < argc && argv[optind][0] != '-') {
          // "--lopa host:port": the next word, which getopt_long then meets
          // as an ordinary argument and passes over.
          hostAndPort = argv[optind];
        } else {
          hostAndPort.clear();
        }
        break;
      case 's':
        useSdr = true;
        sdrPath = optarg;
        break;
      case 'v':
        return 0;
      case 'l':
        for (size_t i = 0; i < OPENSOURCE_LICENSES_SIZE; ++i) {
          utils::Log::IO("%s", OPENSOURCE_LICENSES[i].c_str());
        }
        return 0;
      case 'h':
        headless = true;
        break;
      case '?':
        // "--help" (a row of the table) or "-?"; anything else is unknown.
        if (row >= 0 || optopt == '?') {
          printUsage(argv[0]);
          return 0;
        }
        if (optopt != 0) {
          utils::Log::E("Unknown option -%c.", static_cast<char>(optopt));
        } else {
          utils::Log::E("Unknown option %s.", argv[optind - 1]);
        }
        printUsage(argv[0]);
        return kExitUsage;
      case ':':
        utils::Log::E("The option -%c (--%s) needs an argument.", static_cast<char>(optopt),
                      longNameOf(optopt));
        printUsage(argv[0]);
        return kExitUsage;
      case 'B': {
        const std::string problem = readBitrates(optarg, bitrate);
        if (!problem.empty()) {
          utils::Log::E("Invalid --bitrate value: %s", problem.c_str());
          return kExitFailure;
        }
        break;
      }
      case 'C':
        if (std::strcmp(optarg, "legacy") == 0) {
          bufferBehavior = 0;
        } else if (std::strcmp(optarg, "clear_on_start") == 0) {
          bufferBehavior = 1;
        } else if (std::strcmp(optarg, "clear_on_clear") == 0) {
          bufferBehavior = 2;
        } else {
          utils::Log::E("Unknown argument for --clear_behavior");
          utils::Log::E("Should be one of: legacy, clear_on_start or clear_on_clear.");
          return -1;
        }
        break;
      default:
        break;
    }
  }

  // The simulated slow link: the good rate, the good seconds (10 when 0),
  // the bad rate (the good one when 0) and the bad seconds (10 when 0). A
  // first value of 0 leaves the link alone.
  const bool throttle = bitrate[0] != 0;
  const int goodBitrate = bitrate[0];
  const int goodSeconds = bitrate[1] != 0 ? bitrate[1] : 10;
  const int badBitrate = bitrate[2] != 0 ? bitrate[2] : bitrate[0];
  const int badSeconds = bitrate[3] != 0 ? bitrate[3] : 10;
  if (throttle) {
    const std::string problem =
        BadNetworkTransport::validate(goodBitrate, goodSeconds, badBitrate, badSeconds);
    if (!problem.empty()) {
      utils::Log::E("Invalid --bitrate value: %s", problem.c_str());
      return kExitFailure;
    }
  }

  {
    const std::string problem = LopaTransport::validate(hostAndPort);
    if (!problem.empty()) {
      utils::Log::E("Invalid --lopa value: %s", problem.c_str());
      return kExitFailure;
    }
  }

  SDL_SetHint("SDL_VIDEO_ALLOW_SCREENSAVER", "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    utils::Log::E("SDL_Init failed: %s", SDL_GetError());
    return -1;
  }
  if (TTF_Init() != 0) {
    utils::Log::E("TTF_Init failed: %s", SDL_GetError());
    return -1;
  }
  // Its outcome is not examined: without sound the program runs on.
  AudioCallback::initializePortAudio(static_cast<AudioCallback::BufferBehavior>(bufferBehavior));

  // A stop request from here on ends the main loop with SDL_QUIT; one that
  // comes while the configuration loads ends the reading.
  stopsignals::startQuitEvents();

  int status = 0;
  {
    Configuration configuration;
    const bool configured =
        !stopsignals::stopRequested() &&
        (useSdr ? sdr_parser::Parse(sdrPath, &configuration)
                : ini_parser::Parse(configPaths, &configuration, inputMode));
    if (stopsignals::stopRequested()) {
      // Ctrl-C or SIGTERM before the connection exists: a normal end.
      utils::Log::I("Stopped before the connection was started.");
    } else if (configured) {
      Transport* transport = new LopaTransport(hostAndPort);
      if (throttle) {
        transport = new BadNetworkTransport(transport, goodBitrate, goodSeconds, badBitrate,
                                            badSeconds);
      }
      SdlApp* app = new SdlApp(argv[0], headless, configuration);
      if (app->init()) {
        if (!app->run(transport)) {
          status = kExitFailure;
        }
      } else {
        utils::Log::E("Failed to initialize SdlApp");
        app->shutdown();
        status = kExitFailure;
      }
      delete app;
      delete transport;
    } else {
      status = kExitFailure;
    }
    stopsignals::stopQuitEvents();
    AudioCallback::shutdownPortAudio();
    TTF_Quit();
    SDL_Quit();
  }
  return status;
}
