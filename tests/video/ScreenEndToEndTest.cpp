// The projected screen end to end: the application built by SdlApp::init
// connects over loopback TCP with real TLS to the phone peer, which
// discovers the display, sets its video up, starts it and streams H.264
// made by libx264. The test checks the acknowledgements, counts the
// pictures the screen took (its frame-rate sample) and compares the window's
// pixels, under SDL's dummy video driver, with ffmpeg's decoding of the
// same clip.
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HeldInput.h"
#include "Configuration.h"
#include "CredentialFiles.h"
#include "H264Clip.h"
#include "TestTime.h"
#include "VideoHeadUnit.h"
#include "InputSource.h"
#include "LopaTransport.h"
#include "Ovra.h"
#include "PeerCodec.h"
#include "PhonePeer.h"
#include "PollUntil.h"
#include "Screen.h"
#include "SdlApp.h"
#include "Transport.h"
#include "VideoSink.h"
#include "ini_parser.h"
#include "protos.pb.h"

namespace videotest {
namespace {

using phonepeer::PhonePeer;
using Millis = std::chrono::milliseconds;

// The window shows a picture at least this close to ffmpeg's decoding
// converted to RGB (a scaled picture compared by averages of 8 x 8 squares).
constexpr double kMinWindowPsnrDb = 30.0;

class ScreenEndToEnd : public SdlScreenTest {};

// Redraw events that the screen posted for its window since the last call.
int takeRedrawEvents(Screen& screen) {
  SDL_PumpEvents();
  int count = 0;
  SDL_Event events[64];
  int got;
  while ((got = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT)) > 0) {
    for (int i = 0; i < got; ++i) {
      if (events[i].user.code == kUserEventRedraw &&
          static_cast<int>(events[i].user.windowID) == screen.getWindowID()) {
        ++count;
      }
    }
  }
  return count;
}

uint8_t clamp255(double value) {
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : std::lround(value));
}

// An RGB24 picture resized with bilinear filtering.
std::string resize(const std::string& rgb, int width, int height, int toWidth, int toHeight) {
  std::string out(static_cast<size_t>(toWidth) * toHeight * 3, '\0');
  for (int row = 0; row < toHeight; ++row) {
    const double sy = std::max(0.0, (row + 0.5) * height / toHeight - 0.5);
    const int y0 = std::min(static_cast<int>(sy), height - 1);
    const int y1 = std::min(y0 + 1, height - 1);
    const double fy = sy - y0;
    for (int column = 0; column < toWidth; ++column) {
      const double sx = std::max(0.0, (column + 0.5) * width / toWidth - 0.5);
      const int x0 = std::min(static_cast<int>(sx), width - 1);
      const int x1 = std::min(x0 + 1, width - 1);
      const double fx = sx - x0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int x, int y) {
          return static_cast<double>(
              static_cast<uint8_t>(rgb[(static_cast<size_t>(y) * width + x) * 3 + c]));
        };
        const double value = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                             (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
        out[(static_cast<size_t>(row) * toWidth + column) * 3 + c] =
            static_cast<char>(clamp255(value));
      }
    }
  }
  return out;
}

// An RGB24 picture reduced to the averages of its `block` x `block` squares,
// which compares pictures scaled with different filters fairly.
std::string blockAverages(const std::string& rgb, int width, int height, int block) {
  const int columns = width / block;
  const int rows = height / block;
  std::string out(static_cast<size_t>(columns) * rows * 3, '\0');
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int y = row * block; y < (row + 1) * block; ++y) {
          for (int x = column * block; x < (column + 1) * block; ++x) {
            sum += static_cast<uint8_t>(rgb[(static_cast<size_t>(y) * width + x) * 3 + c]);
          }
        }
        out[(static_cast<size_t>(row) * columns + column) * 3 + c] =
            static_cast<char>(sum / (block * block));
      }
    }
  }
  return out;
}

TEST_F(ScreenEndToEnd, DiscoveryDescribesTheDisplayAndItsInput) {
  HeadUnit headUnit(Settings{});
  ASSERT_TRUE(headUnit.app->init());
  ASSERT_NO_FATAL_FAILURE(headUnit.connect());

  const ovra::Service* video = nullptr;
  const ovra::Service* input = nullptr;
  for (const auto& service : headUnit.discovery.services()) {
    if (service.id() == headUnit.videoService) video = &service;
    if (service.id() == headUnit.inputService) input = &service;
  }
  ASSERT_TRUE(video && input);
  // The input source takes the id right after the video sink.
  EXPECT_EQ(headUnit.inputService, headUnit.videoService + 1);
  EXPECT_EQ(video->media_sink_service().ShortDebugString(),
            "video_configs { codec_resolution: VIDEO_800x480 frame_rate: VIDEO_FPS_30 "
            "width_margin: 0 height_margin: 0 density: 160 decoder_additional_depth: 0 "
            "viewing_distance: 500 pixel_aspect_ratio_e4: 10000 real_density: 160 "
            "video_codec_type: MEDIA_CODEC_VIDEO_H264_BP ui_config { margins { top: 0 "
            "bottom: 0 left: 0 right: 0 } content_insets { } stable_content_insets { } "
            "ui_theme: UI_THEME_AUTOMATIC } } display_id: 0 display_type: DISPLAY_TYPE_MAIN");
  const auto& inputService = input->input_source_service();
  ASSERT_EQ(inputService.touchscreen_size(), 1);
  EXPECT_EQ(inputService.touchscreen(0).ShortDebugString(),
            "width: 800 height: 480 type: RESISTIVE is_secondary: false");
  EXPECT_TRUE(inputService.has_display_id());
  EXPECT_EQ(inputService.display_id(), 0u);
  EXPECT_GT(inputService.keycodes_supported_size(), 0);
}

TEST_F(ScreenEndToEnd, ExplicitVideoConfigurationsAreAdvertisedInOrder) {
  HeadUnit headUnit(Settings{{"videoconfig", "1,30,0,0,160,160,1,10000:2,60,4,6,240,200,2,15000"}});
  ASSERT_TRUE(headUnit.app->init());
  ASSERT_NO_FATAL_FAILURE(headUnit.connect());
  for (const auto& service : headUnit.discovery.services()) {
    if (service.id() != headUnit.videoService) continue;
    const auto& sink = service.media_sink_service();
    ASSERT_EQ(sink.video_configs_size(), 2);
    EXPECT_EQ(sink.video_configs(0).ShortDebugString(),
              "codec_resolution: VIDEO_800x480 frame_rate: VIDEO_FPS_30 width_margin: 0 "
              "height_margin: 0 density: 160 decoder_additional_depth: 1 viewing_distance: 500 "
              "pixel_aspect_ratio_e4: 10000 real_density: 160 "
              "video_codec_type: MEDIA_CODEC_VIDEO_H264_BP");
    EXPECT_EQ(sink.video_configs(1).ShortDebugString(),
              "codec_resolution: VIDEO_1280x720 frame_rate: VIDEO_FPS_60 width_margin: 4 "
              "height_margin: 6 density: 240 decoder_additional_depth: 2 viewing_distance: 500 "
              "pixel_aspect_ratio_e4: 15000 real_density: 200 "
              "video_codec_type: MEDIA_CODEC_VIDEO_H264_BP");
  }
}

// Threads of this process whose name begins with `prefix` (the system cuts
// names to 15 characters).
int threadsNamed(const std::string& prefix) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.compare(0, prefix.size(), prefix) == 0) ++count;
  }
  closedir(tasks);
  return count;
}

// Waits until `n` threads carry the name.
bool waitForThreadsNamed(const std::string& prefix, int n) {
  return testsupport::pollUntil([&] { return threadsNamed(prefix) == n; }, testsupport::deadline());
}

// An application destroyed without shutdown releases what it owns: the
// screen goes, and with it its decoder and the decoder's thread.
TEST_F(ScreenEndToEnd, DestroyedWithoutShutdownReleasesItsScreen) {
  const std::string decoderThread = "OpenH264Decoder";
  const int before = threadsNamed(decoderThread);
  HeadUnit headUnit(Settings{});
  ASSERT_TRUE(headUnit.app->init());
  // The phone's choice of a video configuration starts the decoder thread.
  headUnit.screen().getVideoSink()->mCallbacks->sourceVideoConfigCallback(0);
  EXPECT_TRUE(waitForThreadsNamed(decoderThread, before + 1));
  headUnit.app.reset();
  EXPECT_TRUE(waitForThreadsNamed(decoderThread, before)) << threadsNamed(decoderThread);
}

TEST_F(ScreenEndToEnd, ABadVideoConfigurationFailsInit) {
  const char* bad[] = {"1,30,0,0,160,160,0,10000:2,30,0,0,160,160,0", "1,30,0,0,160,160,0,x",
                       "1,30,0,0,160,160,0,99999999999"};
  for (const char* setting : bad) {
    HeadUnit headUnit(Settings{{"videoconfig", setting}});
    ::testing::internal::CaptureStderr();
    bool initialised = headUnit.app->init();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(initialised) << setting;
    EXPECT_NE(log.find("[E]: Invalid videoconfig setting. "), std::string::npos) << log;
  }
}

struct StreamCase {
  const char* name;
  Settings settings;
  int width;
  int height;
  uint32_t configurationIndex;
  bool shown;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class ScreenStreams : public ScreenEndToEnd, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ScreenStreams, EveryFrameIsAcknowledgedAndPicturesWithinTheConfigurationAreShown) {
  const StreamCase& c = GetParam();
  const int frames = 10;
  H264Clip clip;
  std::string error;
  ASSERT_TRUE(makeClip(c.width, c.height, frames, 30, true, &clip, &error)) << error;

  HeadUnit headUnit(c.settings);
  ASSERT_TRUE(headUnit.app->init());
  Screen& screen = headUnit.screen();
  ASSERT_NO_FATAL_FAILURE(headUnit.connect());
  ASSERT_NO_FATAL_FAILURE(headUnit.startVideo(c.configurationIndex));

  const uint64_t sampleStart = 5000000000ULL;
  screen.run(sampleStart);
  takeRedrawEvents(screen);
  ::testing::internal::CaptureStderr();
  std::vector<std::string> acks = headUnit.stream(clip);
  // Every frame taken has been acknowledged; stopping waits for the last
  // one's decoding.
  screen.stop();
  std::string log = ::testing::internal::GetCapturedStderr();

  std::vector<std::string> expected = {"session_id: 0 ack: 1"};
  for (int i = 0; i < frames; ++i) expected.push_back("session_id: 9 ack: 1");
  EXPECT_EQ(acks, expected);

  const int pictures = takeRedrawEvents(screen);
  const std::string refusal = "Picture of " + std::to_string(c.width) + "x" +
                              std::to_string(c.height) +
                              " is larger than the configured video sizes; not shown";
  int width = 0;
  int height = 0;
  const std::string shown = windowPixels(screen, &width, &height);
  ASSERT_FALSE(shown.empty()) << SDL_GetError();
  // The window keeps the configured size whatever the pictures' size.
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 480);
  std::string expectedPixels = toRgb(clip.reference.back(), c.width, c.height);
  double similarity = 0;
  if (c.width == width && c.height == height) {
    similarity = psnr(shown, expectedPixels);
  } else {
    expectedPixels = resize(expectedPixels, c.width, c.height, width, height);
    similarity = psnr(blockAverages(shown, width, height, 8),
                      blockAverages(expectedPixels, width, height, 8));
  }

  if (c.shown) {
    // Nothing drew in between: the pictures' redraws waited as one event.
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(log.find(refusal), std::string::npos) << log;
    EXPECT_GT(similarity, kMinWindowPsnrDb);
    // Frame-rate sampling counts the pictures copied since the last sample.
    screen.run(sampleStart + 2000000000ULL);
    EXPECT_EQ(screen.getFramesPerSecond(), frames / 2);
  } else {
    EXPECT_EQ(pictures, 0);
    // Logged once for the whole stream.
    const size_t first = log.find("[E]: " + refusal);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(refusal, first + 5 + refusal.size()), std::string::npos) << log;
    EXPECT_LT(similarity, 15.0);
  }
  EXPECT_FALSE(headUnit.transportError.load());
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ScreenStreams,
    ::testing::Values(StreamCase{"At800x480", {}, 800, 480, 0, true},
                      // The texture follows the pictures' real size: the whole 1280 x 720
                      // picture is scaled into the 800 x 480 window.
                      StreamCase{
                          "At1280x720Offered",
                          {{"videoconfig", "1,30,0,0,160,160,0,10000:2,30,0,0,160,160,0,10000"}},
                          1280,
                          720,
                          1,
                          true},
                      StreamCase{"At1280x720NotOffered", {}, 1280, 720, 0, false},
                      // More than 1080p, and more than any configuration offers.
                      StreamCase{"At2560x1440", {}, 2560, 1440, 0, false}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST_F(ScreenEndToEnd, WithoutVideoFocusThePictureIsNotShown) {
  const int frames = 4;
  H264Clip clip;
  std::string error;
  ASSERT_TRUE(makeClip(800, 480, frames, 30, true, &clip, &error)) << error;
  HeadUnit headUnit(Settings{});
  ASSERT_TRUE(headUnit.app->init());
  Screen& screen = headUnit.screen();
  ASSERT_NO_FATAL_FAILURE(headUnit.connect());
  ASSERT_NO_FATAL_FAILURE(headUnit.startVideo(0));
  ASSERT_EQ(headUnit.stream(clip).size(), static_cast<size_t>(frames + 1));

  int width = 0;
  int height = 0;
  const std::string expected = toRgb(clip.reference.back(), 800, 480);
  // Wait until the last picture is shown.
  double similarity = 0;
  testsupport::pollUntil(
      [&] {
        similarity = psnr(windowPixels(screen, &width, &height), expected);
        return similarity > kMinWindowPsnrDb;
      },
      testsupport::deadline(), Millis(10));
  ASSERT_GT(similarity, kMinWindowPsnrDb);

  // The phone takes the display for native content.
  ovra::VideoFocusRequestNotification request;
  request.set_mode(ovra::VIDEO_FOCUS_NATIVE);
  ASSERT_TRUE(
      headUnit.phone->sendMessage(kVideoChannel, ovra::MEDIA_MESSAGE_VIDEO_FOCUS_REQUEST, request));
  auto focus = headUnit.phone->expectProto<ovra::VideoFocusNotification>(
      kVideoChannel, ovra::MEDIA_MESSAGE_VIDEO_FOCUS_NOTIFICATION);
  ASSERT_TRUE(focus) << headUnit.phone->lastError();
  EXPECT_EQ(focus->ShortDebugString(), "focus: VIDEO_FOCUS_NATIVE unsolicited: false");
  EXPECT_FALSE(screen.getVideoFocusManager()->isProjected());
  const std::string off = windowPixels(screen, &width, &height);
  EXPECT_LT(psnr(off, expected), 15.0);
  // Only the status text is drawn, on black.
  size_t lit = 0;
  for (char byte : off) lit += byte != 0;
  EXPECT_GT(lit, 0u);
  EXPECT_LT(lit, off.size() / 20);
}

// ---------------------------------------------------------------------------
// The main loop's waiting and the redraws of pictures

// A phone that says nothing: reads wait until the stop, writes take
// everything. Tells the test when the main loop has connected it.
class SilentTransport : public Transport {
 public:
  bool init() override {
    connected_.set_value();
    return true;
  }
  void stop() override {}
  void prepareToStop() override {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    changed_.notify_all();
  }
  bool read(uint8_t*, int, int* received, int) override {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return stopping_; });
    *received = 0;
    return true;
  }
  bool write(const uint8_t*, int length, int* sent, int) override {
    *sent = length;
    return true;
  }
  std::future<void> connected() { return connected_.get_future(); }

 private:
  std::promise<void> connected_;
  std::mutex lock_;  // guards stopping_
  std::condition_variable changed_;
  bool stopping_ = false;
};

// An 800 x 480 I420 picture of one grey level, handed to the screen as the
// decoder thread hands its pictures.
void deliverGrey(Screen& screen, uint8_t luma) {
  const std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(800 * 480, luma),
                                          std::vector<uint8_t>(400 * 240, 128),
                                          std::vector<uint8_t>(400 * 240, 128)};
  int strides[2] = {800, 400};
  const uint8_t* data[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  screen.DrawFrame(800, 480, strides, data);
}

// Redraw events of the window in the queue, which stays as it is.
int queuedRedraws(Uint32 windowId) {
  SDL_Event events[64];
  const int got = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT);
  int count = 0;
  for (int i = 0; i < got; ++i) {
    count += events[i].user.code == kUserEventRedraw && events[i].user.windowID == windowId;
  }
  return count;
}

TEST_F(ScreenEndToEnd, PicturesWaitingToBeDrawnShareOneRedrawEvent) {
  HeadUnit headUnit(Settings{});
  ASSERT_TRUE(headUnit.app->init());
  Screen& screen = headUnit.screen();
  const Uint32 window = static_cast<Uint32>(screen.getWindowID());
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

  EXPECT_FALSE(headUnit.app->isRedrawPending(window));
  for (uint8_t luma : {60, 120, 180}) deliverGrey(screen, luma);
  EXPECT_EQ(queuedRedraws(window), 1);
  EXPECT_TRUE(headUnit.app->isRedrawPending(window));
  // Another window's redraw waits beside it.
  headUnit.app->postRedraw(window + 1);
  headUnit.app->postRedraw(window + 1);
  EXPECT_EQ(queuedRedraws(window), 1);
  EXPECT_EQ(queuedRedraws(window + 1), 1);
}

TEST_F(ScreenEndToEnd, APictureEndsTheIdleWait) {
  HeadUnit headUnit(Settings{});
  ASSERT_TRUE(headUnit.app->init());
  Screen& screen = headUnit.screen();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

  // The wait would last a minute without the picture.
  std::thread decoder([&screen] { deliverGrey(screen, 90); });
  SDL_Event event;
  const bool woken = headUnit.app->waitForEvent(&event, 60000);
  decoder.join();
  ASSERT_TRUE(woken);
  EXPECT_EQ(event.type, static_cast<Uint32>(SDL_USEREVENT));
  EXPECT_EQ(event.user.code, kUserEventRedraw);
  EXPECT_EQ(static_cast<int>(event.user.windowID), screen.getWindowID());
}

// The red level at the centre of the window as the main thread reads it.
int centreRed(SdlApp& app, Screen& screen) {
  struct Probe {
    Screen* screen;
    std::promise<int> red;
  } probe{&screen, {}};
  std::future<int> red = probe.red.get_future();
  app.runOnMainThread(
      [](void* data) {
        auto* probe = static_cast<Probe*>(data);
        SDL_Window* window = SDL_GetWindowFromID(static_cast<Uint32>(probe->screen->getWindowID()));
        SDL_Renderer* renderer = window != nullptr ? SDL_GetRenderer(window) : nullptr;
        uint8_t pixel[3] = {0, 0, 0};
        SDL_Rect centre = {400, 240, 1, 1};
        if (renderer != nullptr) {
          SDL_RenderReadPixels(renderer, &centre, SDL_PIXELFORMAT_RGB24, pixel, 3);
        }
        probe->red.set_value(pixel[0]);
      },
      &probe);
  return red.wait_for(testsupport::deadline()) == std::future_status::ready ? red.get() : -1;
}

TEST_F(ScreenEndToEnd, TheRunningLoopDrawsEachNewPicture) {
  HeadUnit headUnit(Settings{});
  ASSERT_TRUE(headUnit.app->init());
  Screen& screen = headUnit.screen();
  const Uint32 window = static_cast<Uint32>(screen.getWindowID());
  SilentTransport phone;
  std::future<void> connected = phone.connected();

  std::vector<int> shown;
  std::thread feeder([&] {
    // The first idle turn starts the connection.
    if (connected.wait_for(testsupport::deadline()) != std::future_status::ready) {
      headUnit.app->requestQuit();
      return;
    }
    // Grey levels in limited range: Y 16 + 219 * red / 255.
    for (const auto& picture : {std::make_pair(71, 64), std::make_pair(181, 192)}) {
      deliverGrey(screen, static_cast<uint8_t>(picture.first));
      int red = -1;
      // Each check is a turn of the loop; the picture shows after its redraw.
      for (int check = 0; check < 5000 && std::abs(red - picture.second) > 3; ++check) {
        red = centreRed(*headUnit.app, screen);
        if (red < 0) break;
      }
      shown.push_back(red);
      // The drawing took the redraw: the next picture asks again.
      EXPECT_FALSE(headUnit.app->isRedrawPending(window));
    }
    headUnit.app->requestQuit();
  });
  {
    HeldInput input;
    EXPECT_TRUE(headUnit.app->run(&phone));
  }
  feeder.join();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NEAR(shown[0], 64, 3);
  EXPECT_NEAR(shown[1], 192, 3);
}

}  // namespace
}  // namespace videotest
