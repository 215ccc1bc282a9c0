// The console of the real program, with standard input on a pipe, against
// the phone-side test peer: console lines and the input reports the phone
// receives, the focus commands and what the phone is told, line splitting
// and the refusal of over-long lines, and the ways the console ends the
// program.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "OlvaneProcess.h"
#include "OlvaneSession.h"
#include "PeerInput.h"
#include "PeerMedia.h"
#include "PhonePeer.h"
#include "protos.pb.h"

namespace {

using olvanetest::countOf;
using olvanetest::Millis;
using olvanetest::OlvaneProcess;
using olvanetest::OlvaneSession;
using phonepeer::PhonePeer;

constexpr uint8_t kVideoChannel = 1;
constexpr uint8_t kInputChannel = 2;

// Every key enabled; touch and rotary controller on the main display.
const char kInputSettings[] = "inputmode=hybrid\ndebugkeycodes=true";

// The program connected, discovered, with its input channel open and every
// key it offers bound.
struct ConsoleSession {
  OlvaneSession session;
  ovra::ServiceDiscoveryResponse discovery;

  void start(const std::string& general = kInputSettings) {
    phonepeer::PhonePeerOptions options;
    options.headUnitPings = phonepeer::PingPolicy::Answer;
    ASSERT_TRUE(session.start(general, "", options)) << session.olvane.err();
    PhonePeer& phone = *session.phone;
    ASSERT_TRUE(phone.establish()) << phone.lastError() << "\n" << session.olvane.err();
    auto response = phone.discover();
    ASSERT_TRUE(response) << phone.lastError();
    discovery = *response;
    const int input = phonepeer::findInputService(discovery);
    ASSERT_GT(input, 0);
    std::vector<int> keycodes;
    for (const auto& service : discovery.services()) {
      if (service.id() == input) {
        for (int code : service.input_source_service().keycodes_supported()) {
          keycodes.push_back(code);
        }
      }
    }
    ASSERT_TRUE(phonepeer::openInputChannel(phone, kInputChannel, input, keycodes))
        << phone.lastError();
  }

  // Opens the video channel and sets the video up, which the head unit
  // answers with its first video focus notification.
  void setUpVideo() {
    PhonePeer& phone = *session.phone;
    const int video = phonepeer::findVideoService(discovery);
    ASSERT_GT(video, 0);
    ASSERT_EQ(phone.openChannel(kVideoChannel, video), 0) << phone.lastError();
    ovra::Setup setup;
    setup.set_type(ovra::MEDIA_CODEC_VIDEO_H264_BP);
    ASSERT_TRUE(phone.sendMessage(kVideoChannel, ovra::MEDIA_MESSAGE_SETUP, setup));
    ASSERT_TRUE(phonepeer::readVideoFocusNotification(phone, kVideoChannel))
        << phone.lastError();
  }

  // Writes the line, then a sentinel line ("dpad back"), and returns the
  // input reports that came before the sentinel's press and release.
  std::vector<std::string> reportsOf(const std::string& line) {
    EXPECT_TRUE(session.olvane.writeStdin(line + "\ndpad back\n"));
    std::vector<std::string> reports;
    while (auto report = phonepeer::readInputReport(*session.phone, kInputChannel)) {
      if (*report == "key 4 down") {
        auto release = phonepeer::readInputReport(*session.phone, kInputChannel);
        EXPECT_EQ(release.value_or(session.phone->lastError()), "key 4 up");
        return reports;
      }
      reports.push_back(*report);
    }
    ADD_FAILURE() << "no sentinel after '" << line.substr(0, 80) << "': "
                  << session.phone->lastError() << "\n" << session.olvane.err();
    return reports;
  }
};

struct LineCase {
  std::string line;
  std::vector<std::string> reports;
  std::string error;  // a line standard error must show afterwards, or ""
};

TEST(ConsoleTest, LinesAndTheInputReportsThePhoneReceives) {
  ConsoleSession console;
  ASSERT_NO_FATAL_FAILURE(console.start());
  const std::string unknown = " is not a known command. Type \"help\" to see a list of commands.";
  // A line longer than 1,023 characters stays one line: its tail is never
  // run as a command of its own.
  const std::string longLine = "dpad up down" + std::string(1100, ' ') + "quit";
  const std::vector<LineCase> cases = {
      {"dpad up", {"key 19 down", "key 19 up"}, ""},
      {"dpad up down", {"key 19 down"}, ""},
      {"dpad up up", {"key 19 up"}, ""},
      {"dpad up sideways", {"key 19 down", "key 19 up"}, ""},
      {"dpad rotate left", {"rotary 65536 -1"}, ""},
      {"dpad flick right", {"rotary 65536 5"}, ""},
      {"keycode home", {"key 3 down", "key 3 up"}, ""},
      {"keycode search up", {"key 84 up"}, ""},
      {"  dpad down  ", {"key 20 down", "key 20 up"}, ""},
      {"dpad left;dpad right down", {"key 21 down", "key 21 up", "key 22 down"}, ""},
      {"tap 100 200", {"touch DOWN 0 [0:(100,200)]", "touch UP 0 [0:(100,200)]"}, ""},
      // Outside the window: clamped into the picture, never wrapped.
      {"tap -5 99999", {"touch DOWN 0 [0:(0,479)]", "touch UP 0 [0:(0,479)]"}, ""},
      {"tap 100", {}, "[E]: Invalid parameters."},
      {"help;;help", {}, "[E]: \"\"" + unknown},
      {"frobnicate 3", {}, "[E]: \"frobnicate 3\"" + unknown},
      {"Dpad up", {}, "[E]: \"Dpad up\"" + unknown},
      {longLine, {"key 19 down", "key 19 up"}, ""},
      {"licenses", {}, ""},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(console.reportsOf(c.line), c.reports) << "line '" << c.line.substr(0, 60) << "'";
    if (!c.error.empty()) {
      EXPECT_TRUE(console.session.olvane.waitForErr(c.error + "\n"))
          << c.line << "\n" << console.session.olvane.err();
    }
  }
  // An over-long line is refused whole: none of its commands runs.
  std::string overLong;
  while (overLong.size() <= 64 * 1024) overLong += "dpad up;";
  EXPECT_EQ(console.reportsOf(overLong), std::vector<std::string>());
  EXPECT_TRUE(console.session.olvane.waitForErr(
      "[E]: Line longer than 65536 bytes refused; nothing of it was run.\n"))
      << console.session.olvane.err();
  // The program went on through all of it, and help printed twice.
  EXPECT_EQ(countOf(console.session.olvane.out(), "The available commands are:"), 2u);
  // The licence texts as the licences option prints them.
  const std::string rule(80, '-');
  for (const char* component : {"absl", "LibYuv", "zlib", "libedit"}) {
    EXPECT_EQ(countOf(console.session.olvane.out(), rule + "\n" + component + "\n" + rule), 1u)
        << component;
  }

  // "quit; help" ends before help runs.
  ASSERT_TRUE(console.session.olvane.writeStdin("quit; help\n"));
  const auto status = console.session.olvane.waitExit();
  ASSERT_TRUE(status.has_value()) << console.session.olvane.err();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(countOf(console.session.olvane.out(), "The available commands are:"), 2u);
}

TEST(ConsoleTest, FocusCommandsTellThePhone) {
  ConsoleSession console;
  ASSERT_NO_FATAL_FAILURE(console.start());
  PhonePeer& phone = *console.session.phone;
  OlvaneProcess& olvane = console.session.olvane;

  // Audio: the head unit starts without the projection holding audio focus.
  const struct {
    const char* line;
    ovra::AudioFocusStateType state;
  } audio[] = {
      {"focus audio on", ovra::AUDIO_FOCUS_STATE_GAIN},
      {"focus audio toggle", ovra::AUDIO_FOCUS_STATE_LOSS},
      {"focus audio toggle", ovra::AUDIO_FOCUS_STATE_GAIN},
      {"focus audio on-transient-guidance", ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT_GUIDANCE_ONLY},
      {"focus audio off-transient-duck", ovra::AUDIO_FOCUS_STATE_LOSS_TRANSIENT_CAN_DUCK},
  };
  for (const auto& row : audio) {
    ASSERT_TRUE(olvane.writeStdin(std::string(row.line) + "\n"));
    auto notification = phone.readAudioFocusNotification();
    ASSERT_TRUE(notification) << row.line << ": " << phone.lastError();
    EXPECT_EQ(notification->focus_state(), row.state) << row.line;
    EXPECT_TRUE(notification->unsolicited()) << row.line;
  }

  const struct {
    const char* line;
    ovra::NavFocusType type;
  } navigation[] = {
      {"focus nav on", ovra::NAV_FOCUS_PROJECTED},
      {"focus nav toggle", ovra::NAV_FOCUS_NATIVE},
      {"focus nav off", ovra::NAV_FOCUS_NATIVE},
  };
  for (const auto& row : navigation) {
    ASSERT_TRUE(olvane.writeStdin(std::string(row.line) + "\n"));
    auto notification = phone.readNavFocusNotification();
    ASSERT_TRUE(notification) << row.line << ": " << phone.lastError();
    EXPECT_EQ(notification->focus_type(), row.type) << row.line;
  }

  // Reports and refusals on standard error.
  ASSERT_TRUE(olvane.writeStdin("focus nav\nfocus nav maybe\nfocus video lock-media-only\n"));
  EXPECT_TRUE(olvane.waitForErr("[I]: Has nav focus: false\n")) << olvane.err();
  EXPECT_TRUE(olvane.waitForErr("[E]: Invalid state 'maybe'\n")) << olvane.err();
  EXPECT_TRUE(olvane.waitForErr("[E]: Invalid state 'lock-media-only'\n")) << olvane.err();

  // Video: on the video channel once the phone has set the video up.
  ASSERT_NO_FATAL_FAILURE(console.setUpVideo());
  const struct {
    const char* line;
    ovra::VideoFocusMode mode;
  } videoRows[] = {
      {"focus video off", ovra::VIDEO_FOCUS_NATIVE},
      {"focus video toggle", ovra::VIDEO_FOCUS_PROJECTED},
      {"focus video off-transient", ovra::VIDEO_FOCUS_NATIVE_TRANSIENT},
      {"focus video on", ovra::VIDEO_FOCUS_PROJECTED},
      {"focus video toggle", ovra::VIDEO_FOCUS_NATIVE},
  };
  for (const auto& row : videoRows) {
    ASSERT_TRUE(olvane.writeStdin(std::string(row.line) + "\n"));
    auto notification = phone.expectProto<ovra::VideoFocusNotification>(
        kVideoChannel, ovra::MEDIA_MESSAGE_VIDEO_FOCUS_NOTIFICATION);
    ASSERT_TRUE(notification) << row.line << ": " << phone.lastError();
    EXPECT_EQ(notification->focus(), row.mode) << row.line;
    EXPECT_TRUE(notification->unsolicited()) << row.line;
  }

  ASSERT_TRUE(olvane.writeStdin("exit\n"));
  const auto status = olvane.waitExit();
  ASSERT_TRUE(status.has_value()) << olvane.err();
  EXPECT_EQ(*status, 0);
}

// The lock words typed on the console and the answers the phone then gets
// to its focus requests. Each row types the word, then takes the focus to
// the head unit ("off", whose notification shows that the console has run
// both lines), then lets the phone ask for it. The words run in an order
// where one that set or kept the wrong lock changes an answer. A refused
// request gets no answer: the next notification the phone reads answers a
// request that is always granted (release, or native focus) sent after it.
TEST(ConsoleTest, FocusLockWordsDecideThePhonesRequests) {
  ConsoleSession console;
  ASSERT_NO_FATAL_FAILURE(console.start());
  PhonePeer& phone = *console.session.phone;
  OlvaneProcess& olvane = console.session.olvane;
  ASSERT_NO_FATAL_FAILURE(console.setUpVideo());

  enum class Focus { kAudio, kNav, kVideo };
  constexpr int kRefused = -1;
  const struct {
    Focus focus;
    const char* word;
    // An ovra::AudioFocusRequestType, NavFocusType or VideoFocusMode, and
    // the AudioFocusStateType, NavFocusType or VideoFocusMode answered.
    int request;
    int answer;
  } rows[] = {
      {Focus::kAudio, "lock", ovra::AUDIO_FOCUS_GAIN, kRefused},
      {Focus::kAudio, "lock", ovra::AUDIO_FOCUS_GAIN_TRANSIENT, kRefused},
      {Focus::kAudio, "lock-media-only", ovra::AUDIO_FOCUS_GAIN, kRefused},
      {Focus::kAudio, "lock-media-only", ovra::AUDIO_FOCUS_GAIN_TRANSIENT,
       ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT_GUIDANCE_ONLY},
      {Focus::kAudio, "lock-guidance-only", ovra::AUDIO_FOCUS_GAIN,
       ovra::AUDIO_FOCUS_STATE_GAIN_MEDIA_ONLY},
      {Focus::kAudio, "lock-guidance-only", ovra::AUDIO_FOCUS_GAIN_TRANSIENT_MAY_DUCK,
       ovra::AUDIO_FOCUS_STATE_GAIN_MEDIA_ONLY},
      {Focus::kAudio, "lock-media-only", ovra::AUDIO_FOCUS_GAIN_TRANSIENT,
       ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT_GUIDANCE_ONLY},
      {Focus::kAudio, "unlock", ovra::AUDIO_FOCUS_GAIN, ovra::AUDIO_FOCUS_STATE_GAIN},
      {Focus::kAudio, "unlock", ovra::AUDIO_FOCUS_GAIN_TRANSIENT,
       ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT},
      {Focus::kNav, "lock", ovra::NAV_FOCUS_PROJECTED, kRefused},
      {Focus::kNav, "unlock", ovra::NAV_FOCUS_PROJECTED, ovra::NAV_FOCUS_PROJECTED},
      {Focus::kNav, "lock", ovra::NAV_FOCUS_PROJECTED, kRefused},
      {Focus::kVideo, "lock", ovra::VIDEO_FOCUS_PROJECTED, kRefused},
      {Focus::kVideo, "unlock", ovra::VIDEO_FOCUS_PROJECTED, ovra::VIDEO_FOCUS_PROJECTED},
      {Focus::kVideo, "lock", ovra::VIDEO_FOCUS_PROJECTED_NO_INPUT_FOCUS, kRefused},
  };
  const char* const names[] = {"audio", "nav", "video"};
  for (const auto& row : rows) {
    const std::string command = std::string("focus ") + names[static_cast<int>(row.focus)];
    const std::string what = command + " " + row.word + " then " + std::to_string(row.request);
    ASSERT_TRUE(olvane.writeStdin(command + " " + row.word + "\n" + command + " off\n"));
    // The request, then for a refusal the request that is always granted;
    // the value the phone reads next, and whether it is the head unit's own.
    auto ask = [&](int request) {
      switch (row.focus) {
        case Focus::kAudio:
          return phone.sendAudioFocusRequest(static_cast<ovra::AudioFocusRequestType>(request));
        case Focus::kNav:
          return phone.sendNavFocusRequest(static_cast<ovra::NavFocusType>(request));
        case Focus::kVideo:
          return phonepeer::sendVideoFocusRequest(phone, kVideoChannel,
                                                  static_cast<ovra::VideoFocusMode>(request));
      }
      return false;
    };
    auto next = [&](bool* unsolicited) -> std::optional<int> {
      *unsolicited = false;
      switch (row.focus) {
        case Focus::kAudio:
          if (auto n = phone.readAudioFocusNotification()) {
            *unsolicited = n->unsolicited();
            return n->focus_state();
          }
          return std::nullopt;
        case Focus::kNav:
          if (auto n = phone.readNavFocusNotification()) return n->focus_type();
          return std::nullopt;
        case Focus::kVideo:
          if (auto n = phonepeer::readVideoFocusNotification(phone, kVideoChannel)) {
            *unsolicited = n->unsolicited();
            return n->focus();
          }
          return std::nullopt;
      }
      return std::nullopt;
    };
    // "off": the loss, native navigation, native video.
    int off = ovra::AUDIO_FOCUS_STATE_LOSS;
    if (row.focus == Focus::kNav) off = ovra::NAV_FOCUS_NATIVE;
    if (row.focus == Focus::kVideo) off = ovra::VIDEO_FOCUS_NATIVE;
    bool unsolicited = false;
    auto taken = next(&unsolicited);
    ASSERT_TRUE(taken) << what << ": " << phone.lastError() << "\n" << olvane.err();
    EXPECT_EQ(*taken, off) << what;
    if (row.focus != Focus::kNav) {
      EXPECT_TRUE(unsolicited) << what;
    }

    ASSERT_TRUE(ask(row.request)) << what << ": " << phone.lastError();
    int expected = row.answer;
    if (row.answer == kRefused) {
      int granted = ovra::AUDIO_FOCUS_RELEASE;
      if (row.focus == Focus::kNav) granted = ovra::NAV_FOCUS_NATIVE;
      if (row.focus == Focus::kVideo) granted = ovra::VIDEO_FOCUS_NATIVE;
      ASSERT_TRUE(ask(granted)) << what << ": " << phone.lastError();
      expected = off;
    }
    auto answer = next(&unsolicited);
    ASSERT_TRUE(answer) << what << ": " << phone.lastError() << "\n" << olvane.err();
    EXPECT_EQ(*answer, expected) << what;
    EXPECT_FALSE(unsolicited) << what;
  }

  ASSERT_TRUE(olvane.writeStdin("exit\n"));
  const auto status = olvane.waitExit();
  ASSERT_TRUE(status.has_value()) << olvane.err();
  EXPECT_EQ(*status, 0);
  // Each refusal is told once.
  const std::string err = olvane.err();
  EXPECT_EQ(countOf(err, "[W]: Ignoring audio focus request while locked.\n"), 3u) << err;
  EXPECT_EQ(countOf(err, "[W]: Ignoring nav focus request while locked.\n"), 2u) << err;
  EXPECT_EQ(countOf(err, "[W]: Ignoring video focus request while locked.\n"), 2u) << err;
}

// A sleep in progress does not hold up the end of the program: the
// shutdown wakes the console thread and joins it.
TEST(ConsoleTest, ShutdownEndsARunningSleep) {
  ConsoleSession console;
  ASSERT_NO_FATAL_FAILURE(console.start());
  ASSERT_TRUE(console.session.olvane.writeStdin("sleep 3600\n"));
  ASSERT_TRUE(console.session.phone->sendByeByeRequest(ovra::USER_SELECTION));
  const auto status = console.session.olvane.waitExit();
  ASSERT_TRUE(status.has_value()) << "olvane hung in sleep\n" << console.session.olvane.err();
  EXPECT_EQ(*status, 0);
}

}  // namespace
