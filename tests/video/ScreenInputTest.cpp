// The screen's desktop input end to end: SDL mouse, wheel and keyboard
// events pushed onto SDL's queue and routed by the application as its main
// loop does, and the input reports the phone-side peer receives: one-finger
// touches, the two-finger gesture, the rotary centre and wheel, keyboard
// shortcuts with their repeats and releases, and Alt+Q.
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandManager.h"
#include "PeerInput.h"
#include "Screen.h"
#include "SdlApp.h"
#include "VideoHeadUnit.h"

namespace videotest {
namespace {

class ScreenInput : public SdlScreenTest {
 protected:
  // The head unit with touch, a rotary controller and every key, connected,
  // with the input channel open and every key bound.
  void start(Settings settings = {}) {
    settings.emplace_back("inputmode", "hybrid");
    settings.emplace_back("debugkeycodes", "true");
    headUnit = std::make_unique<HeadUnit>(settings);
    ASSERT_TRUE(headUnit->app->init());
    ASSERT_NO_FATAL_FAILURE(headUnit->connect());
    std::vector<int> keycodes;
    for (const auto& service : headUnit->discovery.services()) {
      if (service.id() == headUnit->inputService) {
        keycodes.assign(service.input_source_service().keycodes_supported().begin(),
                        service.input_source_service().keycodes_supported().end());
      }
    }
    ASSERT_TRUE(phonepeer::openInputChannel(*headUnit->phone, kInputChannel,
                                            headUnit->inputService, keycodes))
        << headUnit->phone->lastError();
    window = static_cast<Uint32>(headUnit->screen().getWindowID());
    ASSERT_NE(window, 0u);
  }
  void TearDown() override { headUnit.reset(); }

  // Pushes the events onto SDL's queue and routes everything queued, as a
  // main-loop turn does; true when a quit event came by.
  bool deliver(std::vector<SDL_Event> events) {
    for (SDL_Event& event : events) SDL_PushEvent(&event);
    bool quit = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) {
        quit = true;
        continue;
      }
      bool redraw = false;
      headUnit->app->dispatchEvent(event, &redraw);
    }
    // What the routing posted lies behind SDL's poll sentinel: the next
    // turn would take it.
    if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) == 1) quit = true;
    return quit;
  }

  // The input reports sent since the last call: a sentinel key (back) is
  // sent behind them and everything before it is returned.
  std::vector<std::string> reports() {
    Screen& screen = headUnit->screen();
    screen.sendKeyEvent(ovra::KEYCODE_BACK, true);
    screen.sendKeyEvent(ovra::KEYCODE_BACK, false);
    std::vector<std::string> seen;
    while (auto report = phonepeer::readInputReport(*headUnit->phone, kInputChannel)) {
      if (*report == "key 4 down") {
        EXPECT_EQ(phonepeer::readInputReport(*headUnit->phone, kInputChannel).value_or(""),
                  "key 4 up");
        return seen;
      }
      seen.push_back(*report);
    }
    ADD_FAILURE() << "no sentinel: " << headUnit->phone->lastError();
    return seen;
  }

  SDL_Event button(bool down, Uint8 which, int x, int y) const {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = window;
    event.button.button = which;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.x = x;
    event.button.y = y;
    return event;
  }
  SDL_Event motion(int x, int y) const {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = window;
    event.motion.x = x;
    event.motion.y = y;
    return event;
  }
  SDL_Event wheel(int y, bool flipped) const {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = window;
    event.wheel.y = y;
    event.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    return event;
  }
  SDL_Event key(bool down, SDL_Keycode sym, Uint16 mod = 0, Uint8 repeat = 0,
                Uint32 windowId = ~0u) const {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = windowId == ~0u ? window : windowId;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    return event;
  }

  std::unique_ptr<HeadUnit> headUnit;
  Uint32 window = 0;
};

struct GestureCase {
  const char* name;
  std::vector<SDL_Event> (*events)(const ScreenInput&);
  std::vector<std::string> reports;
};

TEST_F(ScreenInput, MouseGesturesBecomeTouchesAndRotaryEvents) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Uint8 left = SDL_BUTTON_LEFT;
  const Uint8 middle = SDL_BUTTON_MIDDLE;
  const Uint8 right = SDL_BUTTON_RIGHT;
  const struct {
    const char* name;
    std::vector<SDL_Event> events;
    std::vector<std::string> reports;
  } cases[] = {
      {"left click", {button(true, left, 10, 20), button(false, left, 10, 20)},
       {"touch DOWN 0 [0:(10,20)]", "touch UP 0 [0:(10,20)]"}},
      {"left drag, also outside the window",
       {button(true, left, 10, 20), motion(30, 40), motion(-50, 900), button(false, left, 5, 6)},
       {"touch DOWN 0 [0:(10,20)]", "touch MOVED 0 [0:(30,40)]", "touch MOVED 0 [0:(0,479)]",
        "touch UP 0 [0:(5,6)]"}},
      {"motion without a button", {motion(30, 40)}, {}},
      {"other buttons", {button(true, SDL_BUTTON_X1, 1, 1), button(false, SDL_BUTTON_X1, 1, 1)},
       {}},
      {"two fingers: place, put down, mirror, lift",
       {button(true, right, 100, 200), button(false, right, 100, 200),
        button(true, right, 300, 200), motion(310, 200), button(false, right, 310, 200)},
       {"touch DOWN 0 [0:(100,200) 1:(300,200)]",
        "touch POINTER_DOWN 1 [0:(100,200) 1:(300,200)]",
        "touch MOVED 0 [0:(90,200) 1:(310,200)]", "touch MOVED 1 [0:(90,200) 1:(310,200)]",
        "touch UP 0 [0:(90,200) 1:(310,200)]", "touch POINTER_UP 1 [0:(90,200) 1:(310,200)]"}},
      {"two fingers: the odd sum loses its lowest bit",
       {button(true, right, 101, 201), button(false, right, 101, 201),
        button(true, right, 300, 200), motion(310, 200), button(false, right, 310, 200)},
       {"touch DOWN 0 [0:(101,201) 1:(300,200)]",
        "touch POINTER_DOWN 1 [0:(101,201) 1:(300,200)]",
        "touch MOVED 0 [0:(90,200) 1:(310,200)]", "touch MOVED 1 [0:(90,200) 1:(310,200)]",
        "touch UP 0 [0:(90,200) 1:(310,200)]", "touch POINTER_UP 1 [0:(90,200) 1:(310,200)]"}},
      {"two fingers: the mirror below zero is clamped",
       {button(true, right, 2, 2), button(false, right, 2, 2), button(true, right, 3, 3),
        motion(700, 400), button(false, right, 700, 400)},
       {"touch DOWN 0 [0:(2,2) 1:(3,3)]", "touch POINTER_DOWN 1 [0:(2,2) 1:(3,3)]",
        "touch MOVED 0 [0:(0,0) 1:(700,400)]", "touch MOVED 1 [0:(0,0) 1:(700,400)]",
        "touch UP 0 [0:(0,0) 1:(700,400)]", "touch POINTER_UP 1 [0:(0,0) 1:(700,400)]"}},
      {"a left click while the right button is held",
       {button(true, right, 5, 5), button(true, left, 10, 10), button(false, left, 10, 10),
        button(false, right, 5, 5)},
       {}},
      {"middle click: the rotary centre on release",
       {button(true, middle, 50, 50), button(false, middle, 50, 50)},
       {"key 23 down", "key 23 up"}},
      {"wheel", {wheel(1, false), wheel(-2, false), wheel(1, true), wheel(0, false)},
       {"rotary 65536 -1", "rotary 65536 2", "rotary 65536 1"}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(deliver(c.events)) << c.name;
    EXPECT_EQ(reports(), c.reports) << c.name;
  }
  // The tap command goes through the same mapping and takes turns with the
  // mouse.
  headUnit->app->getCommandManager()->ProcessCommand("tap 799 479");
  EXPECT_EQ(reports(),
            (std::vector<std::string>{"touch DOWN 0 [0:(799,479)]", "touch UP 0 [0:(799,479)]"}));
}

TEST_F(ScreenInput, KeyboardShortcutsSendKeysAndAltQQuits) {
  ASSERT_NO_FATAL_FAILURE(start());
  const struct {
    const char* name;
    std::vector<SDL_Event> events;
    std::vector<std::string> reports;
  } cases[] = {
      {"up arrow held and released",
       {key(true, SDLK_UP), key(true, SDLK_UP, 0, 1), key(true, SDLK_UP, 0, 1),
        key(false, SDLK_UP)},
       {"key 19 down", "key 19 down", "key 19 down", "key 19 up"}},
      {"caps and num lock do not matter", {key(true, SDLK_DOWN, KMOD_CAPS | KMOD_NUM)},
       {"key 20 down"}},
      {"right shift matches shift", {key(true, SDLK_LEFT, KMOD_RSHIFT), key(false, SDLK_LEFT, KMOD_RSHIFT)},
       {"key 1 down", "key 1 up"}},
      {"rotary on key-down only", {key(true, SDLK_1), key(false, SDLK_1)}, {"rotary 65536 -1"}},
      {"flick", {key(true, SDLK_2, KMOD_LSHIFT)}, {"rotary 65536 5"}},
      {"keypad digit", {key(true, SDLK_KP_5), key(false, SDLK_KP_5)}, {"key 12 down", "key 12 up"}},
      {"unbound key", {key(true, SDLK_F7), key(false, SDLK_F7)}, {}},
      {"another window", {key(true, SDLK_UP, 0, 0, window + 100)}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(deliver(c.events)) << c.name;
    EXPECT_EQ(reports(), c.reports) << c.name;
  }
  EXPECT_FALSE(deliver({key(false, SDLK_q, KMOD_LALT)}));
  EXPECT_TRUE(deliver({key(true, SDLK_q, KMOD_RALT)}));
}

// Window coordinates are scaled to the picture and clamped into it; before
// the first picture the configured video size stands in; margins that leave
// no picture divide by nothing.
TEST_F(ScreenInput, TapsAreScaledAndClampedIntoThePicture) {
  const struct {
    const char* name;
    Settings settings;
    int windowWidth;  // 0: as created
    int windowHeight;
    const char* line;
    std::string point;
  } cases[] = {
      {"half-size window", {}, 400, 240, "tap 200 120", "(400,240)"},
      {"half-size window, far corner", {}, 400, 240, "tap 399 239", "(798,478)"},
      {"beyond the window", {}, 0, 0, "tap 5000 5000", "(799,479)"},
      {"inside the margins", {{"margins", "40,40,100,100"}}, 0, 0, "tap 50 20", "(0,0)"},
      {"beyond the margins", {{"margins", "40,40,100,100"}}, 0, 0, "tap 750 470", "(599,399)"},
      {"cropped margins",
       {{"margins", "40,40,100,100"}, {"cropmargins", "true"}}, 0, 0, "tap 300 200",
       "(300,200)"},
      // Margins that would leave no rows are refused and the picture is whole.
      {"margins that leave no rows", {{"margins", "240,240,0,0"}}, 0, 0, "tap 100 100",
       "(100,100)"},
  };
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(start(c.settings)) << c.name;
    if (c.windowWidth > 0) {
      SDL_SetWindowSize(SDL_GetWindowFromID(window), c.windowWidth, c.windowHeight);
    }
    // The window's first event gives the screen its real size, as a
    // desktop does when the window appears.
    SDL_Event resized{};
    resized.type = SDL_WINDOWEVENT;
    resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    resized.window.windowID = window;
    deliver({resized});
    headUnit->app->getCommandManager()->ProcessCommand(c.line);
    EXPECT_EQ(reports(), (std::vector<std::string>{"touch DOWN 0 [0:" + c.point + "]",
                                                   "touch UP 0 [0:" + c.point + "]"}))
        << c.name;
    headUnit.reset();
  }
}

}  // namespace
}  // namespace videotest
