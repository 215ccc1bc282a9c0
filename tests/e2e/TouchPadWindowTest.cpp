// The touchpad's own window, in process: SdlApp under the dummy video driver
// runs its main loop while a phone-side test peer, connected over loopback
// TCP with real TLS, pushes SDL events at the touchpad window and reads the
// input reports they become; closing the touchpad window ends the program.
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Configuration.h"
#include "HeldInput.h"
#include "LopaTransport.h"
#include "OlvaneProcess.h"
#include "PeerInput.h"
#include "PeerServices.h"
#include "PeerTransport.h"
#include "PhonePeer.h"
#include "Screen.h"
#include "SdlApp.h"
#include "TestTime.h"
#include "TouchPad.h"
#include "ini_parser.h"
#include "protos.pb.h"

namespace {

using olvanetest::Millis;
using phonepeer::PhonePeer;
using phonepeer::TcpListener;

// The longest wait for something that must happen.
const Millis kWait = testsupport::deadline();
// The channel the phone opens for the input service; every input report below is read from it.
constexpr uint8_t kInputChannel = 2;

// The event is zero-initialised, so fields not set here are zero. The window ID decides where it
// goes: the same left press aimed at `other` adds no report to the expected list.
SDL_Event mouseButton(Uint32 window, bool down, Uint8 button, int x, int y) {
  SDL_Event event{};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.windowID = window;
  event.button.button = button;
  event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.button.x = x;
  event.button.y = y;
  return event;
}

// `buttons` is the held-button mask. With a mask of 0 the motion is not a drag, so the motion to
// (50,50) adds no report between the MOVED and the UP.
SDL_Event mouseMotion(Uint32 window, Uint32 buttons, int x, int y) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.windowID = window;
  event.motion.state = buttons;
  event.motion.x = x;
  event.motion.y = y;
  return event;
}

// `repeat` marks an auto-repeated press. The expected list has no report between the presses of 2
// and 4 that would come from the repeated press.
SDL_Event key(Uint32 window, bool down, SDL_Keycode code, bool repeat = false) {
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.windowID = window;
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.repeat = repeat ? 1 : 0;
  event.key.keysym.sym = code;
  return event;
}

SDL_Event wheel(Uint32 window) {
  SDL_Event event{};
  event.type = SDL_MOUSEWHEEL;
  event.wheel.windowID = window;
  event.wheel.y = 1;
  return event;
}

// Used for focus and close events. Closing the touchpad window ends the program's main loop, which
// is how both the success path and `fail` stop `app.run`.
SDL_Event windowEvent(Uint32 window, Uint8 what) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.windowID = window;
  event.window.event = what;
  return event;
}

// SDL video and SDL_ttf are brought up for each test and shut down in reverse order, so each
// SdlApp gets a freshly initialised library.
class TouchPadWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
  }
  void TearDown() override {
    TTF_Quit();
    SDL_Quit();
  }
};

// What the phone saw, checked on the test's thread once the loop has ended.
struct PhoneRecord {
  // Empty only when the phone thread got through all its steps; otherwise it names the step and
  // the peer's last error.
  std::string failure;
  // Stays empty when the thread fails before discovery finds the one touchpad.
  std::optional<ovra::InputSourceService_TouchPad> touchpad;
  std::vector<std::string> reports;
  // Whether the head unit ended the connection after the touchpad window closed.
  bool closedByHeadUnit = false;
};

TEST_F(TouchPadWindowTest, MouseAndKeysBecomeTouchpadInput) {
  olvanetest::OlvaneProcess files;  // only its HOME and configuration writer
  const std::string path = files.writeConfig(
      "headunit.ini", "touchpad=true\ntouchpadtapasselect=true\ntouchpaduiabsolute=true");
  Configuration configuration;
  // touchpad=true makes the app create its own touchpad window; the other two keys show up later
  // in the discovered touchpad.
  ASSERT_TRUE(ini_parser::Parse({path}, &configuration, ""));
  auto listener = TcpListener::open();
  ASSERT_TRUE(listener);
  // The console that the main loop starts reads standard input.
  HeldInput heldInput;

  SdlApp app("olvane", true, configuration);
  ASSERT_TRUE(app.init());
  TouchPad* touchpad = app.getTouchPad();
  ASSERT_NE(touchpad, nullptr);
  ASSERT_TRUE(touchpad->isWindowed());
  // A windowed touchpad has a positive SDL window ID, which all pushed events target.
  const Uint32 pad = static_cast<Uint32>(touchpad->getWindowID());
  ASSERT_GT(pad, 0u);
  SDL_Window* padWindow = SDL_GetWindowFromID(pad);
  ASSERT_NE(padWindow, nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(padWindow), "TouchPad");
  int width = 0;
  int height = 0;
  touchpad->getWindowSize(&width, &height);
  // The window's 240 x 240 size is also what the phone later sees as the pad's width and height.
  EXPECT_EQ(width, 240);
  EXPECT_EQ(height, 240);

  // The touchpad sits in the second row, under the display, 40 points apart.
  Screen* display = app.getDisplays().at(0);
  int displayX = 0;
  int displayY = 0;
  int displayWidth = 0;
  int displayHeight = 0;
  display->getWindowPosition(&displayX, &displayY);
  display->getWindowSize(&displayWidth, &displayHeight);
  int padX = 0;
  int padY = 0;
  SDL_GetWindowPosition(padWindow, &padX, &padY);
  EXPECT_EQ(padX, displayX);
  // The pad shares the display's x and starts 40 below the display's bottom edge.
  EXPECT_EQ(padY, displayY + displayHeight + 40);

  PhoneRecord record;
  // `app.run` blocks this thread in the main loop, so the phone runs beside it. `record` is
  // written only here and read only after `join`, so it needs no lock.
  std::thread phone([&] {
    // Without a connection the program's start fails and its loop ends.
    auto tcp = listener->accept(kWait);
    if (!tcp) {
      record.failure = "no connection";
      return;
    }
    phonepeer::PhonePeerOptions options;
    options.headUnitPings = phonepeer::PingPolicy::Answer;
    PhonePeer peer(std::move(tcp), options);
    // Pushing a close event on failure makes the main loop end, so `run` returns and `join` does
    // not hang.
    auto fail = [&](const std::string& what) {
      record.failure = what + ": " + peer.lastError();
      SDL_Event close = windowEvent(pad, SDL_WINDOWEVENT_CLOSE);
      SDL_PushEvent(&close);
    };
    if (!peer.establish()) return fail("establish");
    auto discovery = peer.discover();
    if (!discovery) return fail("discover");
    auto input = phonepeer::findService(
        *discovery, [](const ovra::Service& s) { return s.has_input_source_service(); });
    if (!input || input->input_source_service().touchpad_size() != 1) {
      return fail("no touchpad in " + discovery->ShortDebugString());
    }
    record.touchpad = input->input_source_service().touchpad(0);
    // Opens the input channel and binds the three button keycodes; the absolute reports checked at
    // the end carry these keycodes.
    if (!phonepeer::openInputChannel(peer, kInputChannel, input->id(),
                                     {ovra::KEYCODE_PRIMARY_BUTTON, ovra::KEYCODE_SECONDARY_BUTTON,
                                      ovra::KEYCODE_TERTIARY_BUTTON})) {
      return fail("open and bind");
    }

    // An ID with no window of the program. The events for it must add nothing to the reports.
    const Uint32 other = pad + 1000;  // no window of the program
    std::vector<SDL_Event> events = {
        mouseButton(pad, true, SDL_BUTTON_LEFT, 10, 20),
        mouseMotion(pad, SDL_BUTTON_LMASK, 30, 40),
        // Held while leaving the window: kept on the pad's edge.
        mouseMotion(pad, SDL_BUTTON_LMASK, 300, -4),
        mouseMotion(pad, 0, 50, 50),
        mouseButton(pad, false, SDL_BUTTON_LEFT, 12, 22),
        mouseButton(pad, true, SDL_BUTTON_RIGHT, 5, 5),
        mouseButton(pad, false, SDL_BUTTON_RIGHT, 5, 5),
        mouseButton(pad, true, SDL_BUTTON_MIDDLE, 5, 5),
        key(pad, true, SDLK_2),
        key(pad, true, SDLK_2, true),
        key(pad, false, SDLK_2),
        key(pad, true, SDLK_4),
        key(pad, false, SDLK_4),
        wheel(pad),
        windowEvent(pad, SDL_WINDOWEVENT_FOCUS_GAINED),
        mouseButton(other, true, SDL_BUTTON_LEFT, 1, 1),
        key(other, true, SDLK_1),
        key(pad, true, SDLK_3),
        key(pad, false, SDLK_1),
    };
    // All events are queued at once; SDL_PushEvent copies each one, and the main loop handles them
    // in queue order.
    for (SDL_Event& event : events) SDL_PushEvent(&event);
    // Matches the ten entries of the expected list checked after the loop.
    const size_t expected = 10;
    for (size_t i = 0; i < expected; ++i) {
      auto report = phonepeer::readInputReport(peer, kInputChannel);
      if (!report) return fail("report " + std::to_string(i));
      record.reports.push_back(*report);
    }
    // After the tenth report the pad window is closed, and the head unit is expected to close the
    // connection.
    SDL_Event close = windowEvent(pad, SDL_WINDOWEVENT_CLOSE);
    SDL_PushEvent(&close);
    record.closedByHeadUnit = peer.waitForClose(kWait);
  });

  // Connects out to the listener the phone thread accepts on. `run` returns once the loop has
  // ended.
  LopaTransport transport("127.0.0.1:" + std::to_string(listener->port()));
  const bool ran = app.run(&transport);
  phone.join();
  EXPECT_TRUE(ran);
  // The touchpad no longer exists once the loop has ended.
  EXPECT_EQ(app.getTouchPad(), nullptr);
  ASSERT_EQ(record.failure, "");
  ASSERT_TRUE(record.touchpad);
  EXPECT_EQ(record.touchpad->width(), 240);
  EXPECT_EQ(record.touchpad->height(), 240);
  EXPECT_EQ(record.touchpad->physical_width(), 55);
  EXPECT_EQ(record.touchpad->physical_height(), 55);
  // Sensitivity comes out as 5 and navigation as false: the configuration sets neither key.
  EXPECT_EQ(record.touchpad->sensitivity(), 5);
  EXPECT_FALSE(record.touchpad->ui_navigation());
  EXPECT_TRUE(record.touchpad->ui_absolute());
  EXPECT_TRUE(record.touchpad->tap_as_select());
  const std::string primary = std::to_string(ovra::KEYCODE_PRIMARY_BUTTON);
  const std::string secondary = std::to_string(ovra::KEYCODE_SECONDARY_BUTTON);
  const std::string tertiary = std::to_string(ovra::KEYCODE_TERTIARY_BUTTON);
  // Window coordinates are not flipped, unlike the proxy's lines: (10,20) stays (10,20). The held
  // drag to (300,-4) is kept on the pad at (239,0), the last column of 240.
  EXPECT_EQ(record.reports, (std::vector<std::string>{
                                "touchpad DOWN 0 [0:(10,20)]",
                                "touchpad MOVED 0 [0:(30,40)]",
                                "touchpad MOVED 0 [0:(239,0)]",
                                "touchpad UP 0 [0:(12,22)]",
                                "absolute " + primary + " 1",
                                "absolute " + primary + " 0",
                                "absolute " + secondary + " 1",
                                "absolute " + secondary + " 0",
                                "absolute " + tertiary + " 1",
                                "absolute " + primary + " 0",
                            }));
  // The head unit, not the phone, closed the connection after the touchpad window closed.
  EXPECT_TRUE(record.closedByHeadUnit);
}

}  // namespace
