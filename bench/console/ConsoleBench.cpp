// Figures of the screen's input and of screenshots, each beside its limit:
//   - touch-to-wire latency: from a mouse button event entering the main
//     loop's SDL queue to the phone-side peer holding the decrypted input
//     report, median and 99th percentile on loopback while a 1280x720 clip
//     streams at 30 pictures per second (target: 99th percentile under
//     5 ms); beside it, the same report sent straight through the input
//     source (InputSource::reportTouch from the phone's thread), which is
//     the wire's own share;
//   - screenshot time at 1920x1080 (I420 to ARGB, PNG, temporary file and
//     rename) against libpng alone writing the same ARGB picture to a file
//     with the same settings.
//
// The clips are made by ffmpeg with libx264 at start-up. Runs under SDL's
// dummy video driver unless SDL_VIDEODRIVER says otherwise.
//
// Usage: console_bench [touch samples]   (default 1000)
#include <SDL.h>
#include <SDL_ttf.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <libyuv/convert_argb.h>

#include "Configuration.h"
#include "CredentialFiles.h"
#include "H264Clip.h"
#include "InputSource.h"
#include "LopaTransport.h"
#include "Ovra.h"
#include "PeerCodec.h"
#include "PeerInput.h"
#include "Percentile.h"
#include "PhonePeer.h"
#include "Screen.h"
#include "SdlApp.h"
#include "ini_parser.h"
#include "util.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using phonepeer::PhonePeer;

constexpr double kMaxTouchP99Ms = 5.0;
constexpr uint8_t kVideoChannel = 1;
constexpr uint8_t kInputChannel = 2;
constexpr int kFps = 30;
constexpr int kScreenshots = 10;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using benchsupport::percentile;

// A configuration read from an INI text, as the program reads it.
bool loadConfiguration(const std::string& general, Configuration* configuration) {
  const testsupport::CredentialFiles& files = testsupport::CredentialFiles::shared();
  char path[] = "/tmp/olvane-console-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  {
    std::ofstream ini(path);
    ini << "[general]\n"
        << "ssl_root_certificate=" << files.root << "\n"
        << "ssl_client_certificate=" << files.certificate << "\n"
        << "ssl_private_key=" << files.key << "\n"
        << general;
  }
  const bool loaded = ini_parser::Parse({path}, configuration, "");
  unlink(path);
  return loaded;
}

// ---------------------------------------------------------------------------
// Touch to wire

struct TouchFigures {
  std::vector<double> mainLoop;  // ms, mouse event pushed to report decrypted
  std::vector<double> direct;    // ms, reportTouch called to report decrypted
  int pictures = 0;
  std::string error;
};

// The phone's side: sets the video up, streams the clip in real time and
// measures touches, first through the main loop, then straight through the
// input source.
void playPhone(SdlApp* app, phonepeer::TcpListener* listener, const videotest::H264Clip* clip,
               int samples, TouchFigures* figures) {
  auto fail = [&](const std::string& what) {
    figures->error = what;
    app->requestQuit();
  };
  phonepeer::PhonePeerOptions options;
  options.headUnitPings = phonepeer::PingPolicy::Answer;
  auto phone = PhonePeer::accept(*listener, options, Millis(10000));
  if (!phone) return fail("no connection");
  if (!phone->establish()) return fail("establish: " + phone->lastError());
  auto discovery = phone->discover();
  if (!discovery) return fail("discover: " + phone->lastError());
  const int video = phonepeer::findVideoService(*discovery);
  const int input = phonepeer::findInputService(*discovery);
  if (!phonepeer::openInputChannel(*phone, kInputChannel, input, {})) {
    return fail("input channel: " + phone->lastError());
  }
  if (phone->openChannel(kVideoChannel, video).value_or(-1) != 0) return fail("video channel");
  ovra::Setup setup;
  setup.set_type(ovra::MEDIA_CODEC_VIDEO_H264_BP);
  phone->sendMessage(kVideoChannel, ovra::MEDIA_MESSAGE_SETUP, setup);
  if (!phone->expectMessage(kVideoChannel, ovra::MEDIA_MESSAGE_CONFIG)) return fail("config");
  ovra::Start start;
  start.set_session_id(1);
  start.set_configuration_index(0);
  phone->sendMessage(kVideoChannel, ovra::MEDIA_MESSAGE_START, start);
  phone->sendPayload(kVideoChannel,
                     phonepeer::makePayload(ovra::MEDIA_MESSAGE_CODEC_CONFIG, clip->codecConfig));
  int unacked = 1;

  Screen* screen = app->getDisplays().front();
  const Uint32 window = static_cast<Uint32>(screen->getWindowID());
  size_t frame = 0;
  auto nextFrame = Clock::now();
  const auto frameTime = std::chrono::microseconds(1000000 / kFps);
  bool down = false;
  for (int phase = 0; phase < 2; ++phase) {
    std::vector<double>& latencies = phase == 0 ? figures->mainLoop : figures->direct;
    bool outstanding = false;
    Clock::time_point sent;
    auto nextTouch = Clock::now() + Millis(20);
    while (static_cast<int>(latencies.size()) < samples) {
      const auto now = Clock::now();
      if (now >= nextFrame && unacked < 2) {
        std::string payload = phonepeer::makePayload(ovra::MEDIA_MESSAGE_DATA);
        phonepeer::appendU64(&payload, frame);
        payload += clip->accessUnits[frame % clip->accessUnits.size()];
        // The clip restarts with its first picture, a key frame.
        phone->sendPayload(kVideoChannel, payload);
        ++frame;
        ++unacked;
        nextFrame += frameTime;
      }
      if (!outstanding && now >= nextTouch) {
        down = !down;
        sent = Clock::now();
        if (phase == 0) {
          SDL_Event event{};
          event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
          event.button.windowID = window;
          event.button.button = SDL_BUTTON_LEFT;
          event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
          event.button.x = 100;
          event.button.y = 100;
          SDL_PushEvent(&event);
          // A windowing system wakes the idle main loop when its input
          // arrives; under the dummy driver the application's own wake-up
          // (an empty run-on-main-thread request) stands in for it.
          app->runOnMainThread(nullptr, nullptr);
        } else {
          const uint32_t id = 0;
          const uint32_t x = 100;
          const uint32_t y = 100;
          screen->getInputSource()->reportTouch(getCurrentNanos(), 1, &id, &x, &y,
                                                down ? ovra::ACTION_DOWN : ovra::ACTION_UP, 0);
        }
        outstanding = true;
      }
      auto message = phone->nextMessage(Millis(1));
      if (!message) {
        if (phone->closed() || phone->brokenByHeadUnit()) return fail("stream ended");
        continue;
      }
      if (message->channel == kVideoChannel && message->type() == ovra::MEDIA_MESSAGE_ACK) {
        --unacked;
        ++figures->pictures;
      } else if (message->channel == kInputChannel &&
                 message->type() == ovra::INPUT_MESSAGE_INPUT_REPORT && outstanding) {
        latencies.push_back(ms(Clock::now() - sent));
        outstanding = false;
        // Touches a few milliseconds apart, off the frame rhythm.
        nextTouch = Clock::now() + Millis(3 + static_cast<int>(latencies.size() % 7));
      }
    }
  }
  app->requestQuit();
  // Keep reading until the head unit closes, so that its writer never waits.
  phone->waitForClose(Millis(5000));
}

bool measureTouch(int samples) {
  videotest::H264Clip clip;
  std::string error;
  if (!videotest::makeClip(1280, 720, 60, kFps, false, &clip, &error)) {
    std::fprintf(stderr, "clip: %s\n", error.c_str());
    return false;
  }
  Configuration configuration;
  if (!loadConfiguration("resolution=1280x720\n", &configuration)) return false;
  auto listener = phonepeer::TcpListener::open();
  if (!listener) return false;
  SdlApp app("console_bench", true, configuration);
  if (!app.init()) return false;
  LopaTransport transport("127.0.0.1:" + std::to_string(listener->port()));
  TouchFigures figures;
  std::thread phone(playPhone, &app, listener.get(), &clip, samples, &figures);
  app.run(&transport);
  phone.join();
  if (!figures.error.empty()) {
    std::fprintf(stderr, "touch: %s\n", figures.error.c_str());
    return false;
  }
  const double p50 = percentile(figures.mainLoop, 0.5);
  const double p99 = percentile(figures.mainLoop, 0.99);
  const double directP50 = percentile(figures.direct, 0.5);
  const double directP99 = percentile(figures.direct, 0.99);
  std::printf("touch to wire, %zu touches while 1280x720 streams at %d fps (%d pictures):\n",
              figures.mainLoop.size(), kFps, figures.pictures);
  std::printf("  through the main loop:      median %.3f ms, p99 %.3f ms (target p99 < %.1f ms: %s)\n",
              p50, p99, kMaxTouchP99Ms, p99 < kMaxTouchP99Ms ? "met" : "NOT MET");
  std::printf("  straight to the input source: median %.3f ms, p99 %.3f ms\n", directP50,
              directP99);
  std::printf("  ratio to the input source alone: median %.2f, p99 %.2f\n",
              directP50 > 0 ? p50 / directP50 : 0.0, directP99 > 0 ? p99 / directP99 : 0.0);
  return true;
}

// ---------------------------------------------------------------------------
// Screenshot

// libpng alone: the ARGB picture to a file with the screenshot's settings.
bool writePngAlone(const std::string& path, const uint8_t* argb, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = png != nullptr && info != nullptr;
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_bgr(png);
    png_write_info(png, info);
    for (int row = 0; row < height; ++row) {
      png_write_row(png, const_cast<png_bytep>(argb + static_cast<size_t>(row) * width * 4));
    }
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
  return std::fclose(file) == 0 && ok;
}

bool measureScreenshot() {
  const int width = 1920;
  const int height = 1080;
  videotest::H264Clip clip;
  std::string error;
  if (!videotest::makeClip(width, height, 1, kFps, true, &clip, &error)) {
    std::fprintf(stderr, "clip: %s\n", error.c_str());
    return false;
  }
  Configuration configuration;
  if (!loadConfiguration("resolution=1920x1080\nshowcontentinsets=false\n"
                         "showstablecontentinsets=false\n",
                         &configuration)) {
    return false;
  }
  SdlApp app("console_bench", true, configuration);
  if (!app.init()) return false;
  Screen* screen = app.getDisplays().front();
  const std::string& picture = clip.reference.front();
  const uint8_t* y = reinterpret_cast<const uint8_t*>(picture.data());
  const uint8_t* u = y + static_cast<size_t>(width) * height;
  const uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
  int strides[3] = {width, width / 2, width / 2};
  const uint8_t* planes[3] = {y, u, v};
  screen->DrawFrame(width, height, strides, planes);

  char folder[] = "/tmp/olvane-console-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return false;
  const std::string shot = std::string(folder) + "/shot.png";
  const std::string alone = std::string(folder) + "/alone.png";
  std::vector<uint8_t> argb(static_cast<size_t>(width) * height * 4);
  libyuv::I420ToARGB(y, width, u, width / 2, v, width / 2, argb.data(), width * 4, width, height);

  std::vector<double> screenshots;
  std::vector<double> libpng;
  for (int i = 0; i < kScreenshots; ++i) {
    auto begin = Clock::now();
    if (!screen->screenshot(shot)) return false;
    screenshots.push_back(ms(Clock::now() - begin));
    begin = Clock::now();
    if (!writePngAlone(alone, argb.data(), width, height)) return false;
    libpng.push_back(ms(Clock::now() - begin));
  }
  unlink(shot.c_str());
  unlink(alone.c_str());
  rmdir(folder);
  const double shotMedian = percentile(screenshots, 0.5);
  const double aloneMedian = percentile(libpng, 0.5);
  std::printf("screenshot at %dx%d, median of %d: %.1f ms; libpng alone writing the same "
              "picture: %.1f ms; ratio %.2f\n",
              width, height, kScreenshots, shotMedian, aloneMedian,
              aloneMedian > 0 ? shotMedian / aloneMedian : 0.0);
  app.shutdown();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0 || TTF_Init() != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  // The console reads standard input from the main loop's first idle turn:
  // give it a pipe that stays open, whatever the bench's own input is.
  int console[2];
  if (pipe(console) != 0 || dup2(console[0], 0) < 0) {
    std::perror("pipe");
    return 1;
  }
  const bool touch = measureTouch(samples);
  const bool screenshot = measureScreenshot();
  TTF_Quit();
  SDL_Quit();
  return touch && screenshot ? 0 : 1;
}
