// In-process tests of the application object's pieces that the program's
// runs cannot reach yet: the focus decisions with the user's locks, the
// window layout, the number fields of the audio and cluster settings, the
// event routing of quit and user events, and the built-in font.
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AudioFocusManager.h"
#include "Configuration.h"
#include "SdlApp.h"
#include "VideoFocusManager.h"
#include "protos.pb.h"

namespace {

using Decision = AudioFocusManager::Decision;

// One row of the audio focus table. The decision is compared first; state and gain are compared
// only when the decision is kGranted, so in refused and unknown rows those two fields are never
// read.
struct AudioFocusCase {
  const char* name;
  int request;
  bool mediaLocked;
  bool guidanceLocked;
  bool audioNative;
  Decision decision;
  int state;  // when granted
  bool gain;  // when granted
};

class AudioFocusDecisionTest : public ::testing::TestWithParam<AudioFocusCase> {};

TEST_P(AudioFocusDecisionTest, AnswersThePhone) {
  const AudioFocusCase& c = GetParam();
  // The outputs start at -1 and false, so a granted decision that leaves them unwritten fails the
  // comparison in any row that expects a state. ASSERT_EQ stops the row on a wrong decision before
  // state and gain are looked at.
  int state = -1;
  bool gain = false;
  const Decision decision = AudioFocusManager::decideAudioFocus(
      c.request, c.mediaLocked, c.guidanceLocked, c.audioNative, &state, &gain);
  ASSERT_EQ(decision, c.decision);
  if (decision == Decision::kGranted) {
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(gain, c.gain);
  }
}

// Short names for the protocol's request and state codes keep each table row on one or two lines.
constexpr int kGain = ovra::AUDIO_FOCUS_GAIN;
constexpr int kTransient = ovra::AUDIO_FOCUS_GAIN_TRANSIENT;
constexpr int kMayDuck = ovra::AUDIO_FOCUS_GAIN_TRANSIENT_MAY_DUCK;
constexpr int kRelease = ovra::AUDIO_FOCUS_RELEASE;
constexpr int kStateGain = ovra::AUDIO_FOCUS_STATE_GAIN;
constexpr int kStateTransient = ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT;
constexpr int kStateLoss = ovra::AUDIO_FOCUS_STATE_LOSS;
constexpr int kMediaOnly = ovra::AUDIO_FOCUS_STATE_GAIN_MEDIA_ONLY;
constexpr int kGuidanceOnly = ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT_GUIDANCE_ONLY;

// Rows the table pins: unlocked, gain gives the gain state and transient or may-duck give the
// transient state; release always gives loss with gain false, even with both locks. While audio is
// not native the locks refuse nothing. While native, a guidance lock alone turns any gain into
// media-only; a media lock refuses a full gain but turns transient requests into guidance-only;
// both locks refuse all but release. Codes 0 and 5 are kUnknown. The lambda turns each row's name
// into the test name's suffix, so names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, AudioFocusDecisionTest,
    ::testing::Values(
        AudioFocusCase{"GainUnlocked", kGain, false, false, false, Decision::kGranted,
                       kStateGain, true},
        AudioFocusCase{"TransientUnlocked", kTransient, false, false, false,
                       Decision::kGranted, kStateTransient, true},
        AudioFocusCase{"MayDuckIsTransient", kMayDuck, false, false, false, Decision::kGranted,
                       kStateTransient, true},
        AudioFocusCase{"ReleaseIsLoss", kRelease, false, false, false, Decision::kGranted,
                       kStateLoss, false},
        AudioFocusCase{"NativeWithoutLock", kGain, false, false, true, Decision::kGranted,
                       kStateGain, true},
        AudioFocusCase{"LockWhileProjected", kGain, true, true, false, Decision::kGranted,
                       kStateGain, true},
        AudioFocusCase{"LockWhileProjectedTransient", kMayDuck, true, true, false,
                       Decision::kGranted, kStateTransient, true},
        AudioFocusCase{"GuidanceLockedGain", kGain, false, true, true, Decision::kGranted,
                       kMediaOnly, true},
        AudioFocusCase{"GuidanceLockedTransient", kTransient, false, true, true,
                       Decision::kGranted, kMediaOnly, true},
        AudioFocusCase{"MediaLockedGain", kGain, true, false, true, Decision::kRefused, 0,
                       false},
        AudioFocusCase{"MediaLockedTransient", kTransient, true, false, true,
                       Decision::kGranted, kGuidanceOnly, true},
        AudioFocusCase{"MediaLockedMayDuck", kMayDuck, true, false, true, Decision::kGranted,
                       kGuidanceOnly, true},
        AudioFocusCase{"BothLockedGain", kGain, true, true, true, Decision::kRefused, 0, false},
        AudioFocusCase{"BothLockedTransient", kTransient, true, true, true, Decision::kRefused,
                       0, false},
        AudioFocusCase{"BothLockedRelease", kRelease, true, true, true, Decision::kGranted,
                       kStateLoss, false},
        AudioFocusCase{"UnknownRequest", 0, false, false, false, Decision::kUnknown, 0, false},
        AudioFocusCase{"UnknownRequestHigh", 5, false, false, false, Decision::kUnknown, 0,
                       false}),
    [](const ::testing::TestParamInfo<AudioFocusCase>& info) { return info.param.name; });

// The phone side of video focus: a projected mode is refused only while the
// user has both locked the display and switched it to native content.
TEST(VideoFocusManagerTest, PhoneRequestsAgainstTheLock) {
  const struct {
    bool userNative;  // the user switched the display to native content
    bool locked;
    int mode;
    bool projectedAfter;
  } rows[] = {
      {false, false, ovra::VIDEO_FOCUS_PROJECTED, true},
      {false, true, ovra::VIDEO_FOCUS_PROJECTED, true},
      {true, false, ovra::VIDEO_FOCUS_PROJECTED, true},
      {true, true, ovra::VIDEO_FOCUS_PROJECTED, false},
      {true, true, ovra::VIDEO_FOCUS_PROJECTED_NO_INPUT_FOCUS, false},
      {true, true, ovra::VIDEO_FOCUS_NATIVE, false},
      {false, true, ovra::VIDEO_FOCUS_NATIVE_TRANSIENT, false},
  };
  // A fresh manager per row keeps rows independent. The user's choice and the lock are set first
  // and the phone's request comes last. In the table, a projected mode stays projected unless both
  // userNative and locked hold. A native mode asked for by the phone leaves the display not
  // projected even without the user's switch.
  for (const auto& row : rows) {
    VideoFocusManager manager;
    manager.Init(nullptr, true);
    if (row.userNative) manager.setVideoFocus(ovra::VIDEO_FOCUS_NATIVE);
    manager.setLocked(row.locked);
    manager.onOvraRequestedVideoFocus(row.mode);
    EXPECT_EQ(manager.isProjected(), row.projectedAfter)
        << "native " << row.userNative << " locked " << row.locked << " mode " << row.mode;
    // The phone side never changes what the user chose.
    EXPECT_EQ(manager.isNative(), row.userNative);
  }
}

// ---------------------------------------------------------------------------
// Window layout

struct LayoutCase {
  // One layout row: `general` holds newline-separated key=value lines. When withBounds is false
  // the layout gets a null bounds pointer. `expected` lists one position for each display, then
  // one for each auxiliary window.
  const char* name;
  std::string general;  // INI lines of section general
  std::vector<SdlApp::WindowSize> displays;
  std::vector<SdlApp::WindowSize> auxiliaries;
  bool withBounds;
  SDL_Rect bounds;
  std::vector<SdlApp::WindowPosition> expected;
};

class WindowLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WindowLayoutTest, PlacesTheRows) {
  const LayoutCase& c = GetParam();
  Configuration configuration;
  std::string line;
  // Splits `general` at each newline and each line at its first '='. An empty `general` sets
  // nothing, and a trailing newline ends the loop without an empty line.
  for (size_t start = 0; start < c.general.size();) {
    size_t end = c.general.find('\n', start);
    if (end == std::string::npos) end = c.general.size();
    line = c.general.substr(start, end - start);
    const size_t equals = line.find('=');
    configuration.SetContent("general", line.substr(0, equals), line.substr(equals + 1));
    start = end + 1;
  }
  // {7, 9} is the origin used when no bounds are given; the WithoutBoundsUsesFallbackOrigin row
  // expects exactly it.
  const auto positions = SdlApp::computeWindowRows(configuration, c.displays, c.auxiliaries,
                                                   SdlApp::WindowPosition{7, 9},
                                                   c.withBounds ? &c.bounds : nullptr);
  ASSERT_EQ(positions.size(), c.expected.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    EXPECT_EQ(positions[i].x, c.expected[i].x) << i;
    EXPECT_EQ(positions[i].y, c.expected[i].y) << i;
  }
}

// Worked numbers from the rows: windows in a row are 10 apart and the second row starts 40 below
// the first. Both rows share one x, half of what the bounds' width leaves beside the widest row,
// at least 0: (1920-800)/2 = 560; (1000-1210)/2 < 0 gives 0. y is half of what the height leaves
// beside the first row, the 40 gap and the second row: (800-540)/2 = 130; (1080-520)/2 = 280 with
// no second row; (1080-1120)/2 < 0 gives 0. Bounds offsets are ignored, and windowleft or
// windowtop replace x or y.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowLayoutTest,
    ::testing::Values(
        LayoutCase{"DisplayAndClusterCentred", "", {{800, 480}}, {{600, 600}}, true,
                   {0, 0, 1920, 1080}, {{560, 0}, {560, 520}}},
        LayoutCase{"WindowLeftOverrides", "windowleft=100", {{800, 480}}, {{600, 600}}, true,
                   {0, 0, 1920, 1080}, {{100, 0}, {100, 520}}},
        LayoutCase{"WindowTopOverrides", "windowtop=30", {{800, 480}}, {{600, 600}}, true,
                   {0, 0, 1920, 1080}, {{560, 30}, {560, 550}}},
        LayoutCase{"VerticalCentring", "", {{800, 480}}, {{240, 240}, {300, 200}}, true,
                   {0, 0, 1920, 1080}, {{560, 160}, {560, 680}, {810, 680}}},
        LayoutCase{"WideSecondRowCentresOnIt", "", {{400, 300}}, {{600, 200}, {600, 200}},
                   true, {0, 0, 1000, 800}, {{0, 130}, {0, 470}, {610, 470}}},
        LayoutCase{"BoundsOffsetsNotAdded", "", {{800, 480}}, {{600, 600}}, true,
                   {1920, 0, 1920, 1080}, {{560, 0}, {560, 520}}},
        LayoutCase{"WithoutBoundsUsesFallbackOrigin", "", {{800, 480}}, {{600, 600}}, false,
                   {}, {{7, 9}, {7, 529}}},
        LayoutCase{"TwoDisplaysSideBySide", "", {{800, 480}, {400, 240}}, {}, true,
                   {0, 0, 1920, 1080}, {{355, 280}, {1165, 280}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Number fields and settings

TEST(SettingNumberTest, ReadsLikeTheConfigurationFields) {
  // As the rows show, leading blanks and a sign are accepted, digits may be followed by other text
  // ("16k" reads as 16), and a text must start with a digit after the sign. Values beyond the
  // 32-bit int range fail, and INT_MIN is written as -2147483647 - 1 because 2147483648 is not an
  // int literal.
  const struct {
    const char* text;
    bool ok;
    int value;
  } rows[] = {
      {"16000", true, 16000}, {"16k", true, 16},       {" 7", true, 7},
      {"+3", true, 3},        {"-12", true, -12},      {"x", false, 0},
      {"", false, 0},         {"k16", false, 0},       {"2147483647", true, 2147483647},
      {"2147483648", false, 0}, {"-2147483648", true, -2147483647 - 1},
      {"-2147483649", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const auto& row : rows) {
    // The value is compared only for rows that must parse; a failed parse may leave it at
    // anything.
    int value = 0;
    EXPECT_EQ(SdlApp::parseNumberField(row.text, &value), row.ok) << "'" << row.text << "'";
    if (row.ok) {
      EXPECT_EQ(value, row.value) << row.text;
    }
  }
}

TEST(SettingNumberTest, AudioConfigurationEntriesInOrder) {
  std::vector<SdlApp::AudioConfigEntry> entries;
  // Entries are split at ':' and fields at ','. The first field lands in streamType, the third in
  // sampleRate and the fifth in channels.
  ASSERT_TRUE(SdlApp::parseAudioConfiguration("1,1,16000,16,1:1,1,48000,16,1:3,1,48000,16,2",
                                              &entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].streamType, 1);
  EXPECT_EQ(entries[1].sampleRate, 48000);
  EXPECT_EQ(entries[2].streamType, 3);
  EXPECT_EQ(entries[2].channels, 2);

  // The good entries before a bad one are kept for the teardown.
  entries.clear();
  // The second entry has four fields, so the parse fails, but the first entry stays in the vector.
  EXPECT_FALSE(SdlApp::parseAudioConfiguration("3,1,48000,16,2:1,1,16000,16", &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].streamType, 3);
}

// ---------------------------------------------------------------------------
// Event routing and the font

class SdlAppEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the event subsystem is started. Events left over from earlier tests are flushed so that
    // quitQueued sees only what this test causes.
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override { SDL_Quit(); }

  // True when an SDL_QUIT is queued; the queue is emptied.
  static bool quitQueued() {
    SDL_Event event;
    // Takes at most one SDL_QUIT, then flushes the whole queue, so every check starts from an
    // empty queue and earlier redraw events cannot leak into it.
    const bool quit = SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) == 1;
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    return quit;
  }

  Configuration configuration;
};

TEST_F(SdlAppEventTest, QuitAndUserEvents) {
  // The application is built but never initialised; dispatchEvent and the quit paths must work
  // without windows.
  SdlApp app("olvane", true, configuration);

  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  // A close on any window, known or not, queues a quit and asks for no redraw.
  close.window.windowID = 1234;  // any window, known or not
  bool redraw = false;
  app.dispatchEvent(close, &redraw);
  EXPECT_TRUE(quitQueued());
  EXPECT_FALSE(redraw);

  SDL_Event user{};
  user.type = SDL_USEREVENT;
  user.user.code = kUserEventRedraw;
  app.dispatchEvent(user, &redraw);
  EXPECT_TRUE(redraw);
  EXPECT_FALSE(quitQueued());

  // A user event with code 4 also ends in a queued quit.
  user.user.code = 4;
  redraw = false;
  app.dispatchEvent(user, &redraw);
  EXPECT_TRUE(quitQueued());

  // Static, so the lambda can capture nothing and still convert to the plain function pointer that
  // runOnMainThread takes.
  static int calls = 0;
  static void* seen = nullptr;
  int argument = 5;
  // runOnMainThread only posts a user event with code kUserEventRunOnMainThread; the function runs
  // when that event goes through dispatchEvent, with the data pointer passed unchanged.
  app.runOnMainThread(
      [](void* data) {
        ++calls;
        seen = data;
      },
      &argument);
  SDL_Event posted{};
  ASSERT_EQ(SDL_PeepEvents(&posted, 1, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);
  EXPECT_EQ(posted.user.code, kUserEventRunOnMainThread);
  app.dispatchEvent(posted, &redraw);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, &argument);

  app.requestQuit();
  EXPECT_TRUE(quitQueued());
  // ovraError takes the application as untyped data and queues a quit just as requestQuit does.
  SdlApp::ovraError(&app);
  EXPECT_TRUE(quitQueued());

  // A shutdown of an application that was never initialised, twice.
  app.shutdown();
  app.shutdown();
}

TEST_F(SdlAppEventTest, BuiltInFontRendersLatinAndCjkText) {
  // TTF is started before the application and stopped after the inner block, so the application
  // and its fonts are gone before TTF_Quit.
  ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
  {
    SdlApp app("olvane", true, configuration);
    TTF_Font* font = app.getMessageFont(24);
    ASSERT_NE(font, nullptr) << TTF_GetError();
    // Fonts are kept per point size: the same size gives the same pointer and another size a
    // different font.
    EXPECT_EQ(app.getMessageFont(24), font);
    EXPECT_NE(app.getMessageFont(12), font);
    EXPECT_NE(TTF_GlyphIsProvided32(font, 'A'), 0);
    EXPECT_NE(TTF_GlyphIsProvided32(font, 0x6F22), 0);  // 漢
    EXPECT_NE(TTF_GlyphIsProvided32(font, 0xD55C), 0);  // 한
    SDL_Surface* text = TTF_RenderUTF8_Blended(font, "Waiting for phone... 漢字", {200, 200, 200, 255});
    ASSERT_NE(text, nullptr) << TTF_GetError();
    EXPECT_GT(text->w, 100);
    SDL_FreeSurface(text);
  }
  TTF_Quit();
}

}  // namespace
