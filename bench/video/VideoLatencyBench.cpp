// Video latency end to end: the application (SdlApp with its main loop,
// connected over loopback TCP with real TLS) against the phone-side test
// peer, which streams a 1280x720 clip at 30 frames per second. Each
// picture's latency runs from the peer having written the frame's last byte
// to the socket to the main loop presenting that picture (the return of
// SDL_RenderPresent after the picture was uploaded). Measured under SDL's
// dummy video driver and, when Xvfb is installed, under a private Xvfb with
// SDL's default renderer. Target: the 99th percentile under 20 ms under
// Xvfb. Beside it, in the same process and under the same driver, the
// limit: the same frames decoded by OpenH264 alone and shown with the same
// SDL calls (clear, YUV upload, copy, present) on one thread, paced like the
// stream, from a frame's bytes in hand to the return of SDL_RenderPresent;
// the ratios of median and 99th percentile are printed. The frame time,
// 33 ms, is shown too: a picture later than that shows after the next one
// has arrived.
//
// The clip is made by ffmpeg with libx264 at start-up: a zooming Mandelbrot
// set with moving grain, so that every picture differs from the one before
// in all its parts as camera pictures do. Pictures are told apart on the
// screen by samples of their luma, taken from a decoding of the clip made
// beforehand.
//
// Usage: video_latency_bench [stream seconds]   (default 20)
#include <SDL.h>
#include <SDL_ttf.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Configuration.h"
#include "CredentialFiles.h"
#include "H264Clip.h"
#include "HeldInput.h"
#include "LopaTransport.h"
#include "PeerCodec.h"
#include "Percentile.h"
#include "PhonePeer.h"
#include "Screen.h"
#include "SdlApp.h"
#include "Xvfb.h"
#include "ini_parser.h"
#include "protos.pb.h"

namespace {

using Clock = std::chrono::steady_clock;
using videotest::H264Clip;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kClipFrames = 150;
constexpr double kMaxP99Ms = 20.0;
constexpr double kFrameTimeMs = 1000.0 / kFps;
constexpr uint8_t kVideoChannel = 1;

// A picture's identity: luma samples on a grid, hashed.
uint64_t fingerprint(const uint8_t* luma, int stride) {
  uint64_t hash = 1469598103934665603ULL;
  for (int row = 8; row < kHeight; row += 45) {
    for (int column = 8; column < kWidth; column += 40) {
      hash = (hash ^ luma[static_cast<size_t>(row) * stride + column]) * 1099511628211ULL;
    }
  }
  return hash;
}

// ---------------------------------------------------------------------------
// What the main loop uploads and presents. The application's calls of these
// two SDL functions come here (this program defines them), and go on to
// SDL's own.

// Main thread only.
uint64_t gUploaded = 0;
struct Presentation {
  uint64_t picture;
  Clock::time_point when;
};
std::vector<Presentation> gPresented;
// Time spent in the two calls, in milliseconds; main thread only.
std::vector<double> gUploadMs;
std::vector<double> gPresentMs;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

extern "C" int SDL_UpdateYUVTexture(SDL_Texture* texture, const SDL_Rect* rect,
                                    const Uint8* yPlane, int yPitch, const Uint8* uPlane,
                                    int uPitch, const Uint8* vPlane, int vPitch) {
  using Real = int (*)(SDL_Texture*, const SDL_Rect*, const Uint8*, int, const Uint8*, int,
                       const Uint8*, int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SDL_UpdateYUVTexture"));
  if (yPlane != nullptr && rect == nullptr) gUploaded = fingerprint(yPlane, yPitch);
  const Clock::time_point start = Clock::now();
  const int result = real(texture, rect, yPlane, yPitch, uPlane, uPitch, vPlane, vPitch);
  gUploadMs.push_back(millisSince(start));
  return result;
}

extern "C" void SDL_RenderPresent(SDL_Renderer* renderer) {
  using Real = void (*)(SDL_Renderer*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
  const Clock::time_point start = Clock::now();
  real(renderer);
  if (gUploaded != 0) {
    gPresentMs.push_back(millisSince(start));
    gPresented.push_back(Presentation{gUploaded, Clock::now()});
    gUploaded = 0;
  }
}

namespace {

using benchsupport::percentile;

// An OpenH264 decoder set up as the application's, or null.
ISVCDecoder* openDecoder() {
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) return nullptr;
  SDecodingParam params;
  std::memset(&params, 0, sizeof(params));
  params.sVideoProperty.size = sizeof(params.sVideoProperty);
  params.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
  decoder->Initialize(&params);
  return decoder;
}

// The fingerprints of the clip's pictures in order, from OpenH264.
std::vector<uint64_t> pictureFingerprints(const H264Clip& clip) {
  std::vector<uint64_t> prints;
  ISVCDecoder* decoder = openDecoder();
  if (decoder == nullptr) return prints;
  std::vector<std::string> units = {clip.codecConfig};
  units.insert(units.end(), clip.accessUnits.begin(), clip.accessUnits.end());
  for (std::string& unit : units) {
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof(info));
    decoder->DecodeFrame2(reinterpret_cast<uint8_t*>(&unit[0]), static_cast<int>(unit.size()),
                          planes, &info);
    decoder->DecodeFrame2(nullptr, 0, planes, &info);
    if (info.iBufferStatus == 1) {
      prints.push_back(fingerprint(planes[0], info.UsrData.sSystemBuffer.iStride[0]));
    }
  }
  decoder->Uninitialize();
  WelsDestroyDecoder(decoder);
  return prints;
}

// The limit: each frame of the stream decoded by OpenH264 with the calls
// the application's decoder makes, and shown on a window of its own with the
// calls its main loop makes, all on this thread, one frame every frame time;
// milliseconds from the frame's bytes in hand to the return of
// SDL_RenderPresent. Empty when the window or the decoder cannot be made.
std::vector<double> bareLatencies(const H264Clip& clip, long frames) {
  std::vector<double> latencies;
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        kWidth, kHeight, SDL_WINDOW_SHOWN);
  SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  SDL_Texture* texture =
      renderer != nullptr ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV,
                                              SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight)
                          : nullptr;
  ISVCDecoder* decoder = texture != nullptr ? openDecoder() : nullptr;
  if (decoder != nullptr) {
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    auto decode = [decoder](std::string& unit, uint8_t* planes[3], SBufferInfo* info) {
      std::memset(info, 0, sizeof(*info));
      decoder->DecodeFrame2(reinterpret_cast<uint8_t*>(&unit[0]), static_cast<int>(unit.size()),
                            planes, info);
      if (info->iBufferStatus != 1) decoder->DecodeFrame2(nullptr, 0, planes, info);
      return info->iBufferStatus == 1;
    };
    std::string config = clip.codecConfig;
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    decode(config, planes, &info);
    const Clock::time_point begin = Clock::now();
    for (long i = 0; i < frames; ++i) {
      std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1000000 / kFps));
      std::string unit = clip.accessUnits[static_cast<size_t>(i % kClipFrames)];
      const Clock::time_point start = Clock::now();
      if (!decode(unit, planes, &info)) continue;
      const int* strides = info.UsrData.sSystemBuffer.iStride;
      SDL_RenderClear(renderer);
      SDL_UpdateYUVTexture(texture, nullptr, planes[0], strides[0], planes[1], strides[1],
                           planes[2], strides[1]);
      SDL_RenderCopy(renderer, texture, nullptr, nullptr);
      SDL_RenderPresent(renderer);
      latencies.push_back(millisSince(start));
    }
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
  }
  if (texture != nullptr) SDL_DestroyTexture(texture);
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  if (window != nullptr) SDL_DestroyWindow(window);
  return latencies;
}

// The phone: link set-up, discovery, the video channel, then the clip in
// real time, looped; last the bye-bye, which ends the main loop.
void streamAsPhone(phonepeer::TcpListener& listener, const H264Clip& clip, long frames,
                   std::vector<Clock::time_point>* sending,
                   std::vector<Clock::time_point>* written, std::string* error) {
  phonepeer::PhonePeerOptions options;
  options.headUnitPings = phonepeer::PingPolicy::Answer;
  auto phone = phonepeer::PhonePeer::accept(listener, options);
  auto fail = [&](const std::string& what) {
    *error = what + (phone ? ": " + phone->lastError() : "");
  };
  if (!phone || !phone->establish()) return fail("link set-up failed");
  auto discovery = phone->discover();
  if (!discovery) return fail("no discovery");
  int videoService = 0;
  for (const auto& service : discovery->services()) {
    if (service.has_media_sink_service() && service.media_sink_service().video_configs_size()) {
      videoService = service.id();
    }
  }
  if (videoService == 0 || phone->openChannel(kVideoChannel, videoService) != 0) {
    return fail("no video channel");
  }
  ovra::Setup setup;
  setup.set_type(ovra::MEDIA_CODEC_VIDEO_H264_BP);
  if (!phone->sendMessage(kVideoChannel, ovra::MEDIA_MESSAGE_SETUP, setup) ||
      !phone->expectProto<ovra::Config>(kVideoChannel, ovra::MEDIA_MESSAGE_CONFIG)) {
    return fail("no video configuration");
  }
  ovra::Start start;
  start.set_session_id(1);
  start.set_configuration_index(0);
  if (!phone->sendMessage(kVideoChannel, ovra::MEDIA_MESSAGE_START, start) ||
      !phone->sendPayload(kVideoChannel, phonepeer::makePayload(ovra::MEDIA_MESSAGE_CODEC_CONFIG,
                                                                clip.codecConfig))) {
    return fail("the stream did not start");
  }
  const Clock::time_point begin = Clock::now();
  for (long i = 0; i < frames; ++i) {
    std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1000000 / kFps));
    std::string payload = phonepeer::makePayload(ovra::MEDIA_MESSAGE_DATA);
    phonepeer::appendU64(&payload, static_cast<uint64_t>(i + 1));
    payload += clip.accessUnits[static_cast<size_t>(i % kClipFrames)];
    (*sending)[static_cast<size_t>(i)] = Clock::now();
    if (!phone->sendPayload(kVideoChannel, payload)) return fail("sending a frame failed");
    (*written)[static_cast<size_t>(i)] = Clock::now();
    // The acknowledgements: at most two frames unacknowledged.
    if (i >= 1 && !phone->expectMessage(kVideoChannel, ovra::MEDIA_MESSAGE_ACK)) {
      return fail("no acknowledgement");
    }
  }
  phone->expectMessage(kVideoChannel, ovra::MEDIA_MESSAGE_ACK);
  phone->sendByeByeRequest(ovra::USER_SELECTION);
  phone->waitForClose();
}

// One measurement under the video driver of the environment; prints its
// figures. Runs in a process of its own.
int measure(const char* title, const H264Clip& clip, long frames) {
  const std::vector<uint64_t> prints = pictureFingerprints(clip);
  std::unordered_map<uint64_t, int> indexOf;
  for (size_t i = 0; i < prints.size(); ++i) indexOf.emplace(prints[i], static_cast<int>(i));
  if (prints.size() != static_cast<size_t>(kClipFrames) || indexOf.size() != prints.size()) {
    std::fprintf(stderr, "%s: the clip's pictures cannot be told apart\n", title);
    return 1;
  }

  if (SDL_Init(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) {
    std::fprintf(stderr, "%s: SDL cannot start: %s\n", title, SDL_GetError());
    return 1;
  }
  const testsupport::CredentialFiles& files = testsupport::CredentialFiles::shared();
  char path[] = "/tmp/olvane-latency-ini-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  {
    std::ofstream ini(path);
    ini << "[general]\nssl_root_certificate=" << files.root
        << "\nssl_client_certificate=" << files.certificate << "\nssl_private_key=" << files.key
        << "\nresolution=1280x720\n";
  }
  Configuration configuration;
  const bool configured = ini_parser::Parse({path}, &configuration, "");
  unlink(path);
  auto listener = phonepeer::TcpListener::open();
  // When the peer began sending each frame, and when its last byte was
  // written.
  std::vector<Clock::time_point> sending(static_cast<size_t>(frames));
  std::vector<Clock::time_point> written(static_cast<size_t>(frames));
  std::string error;
  std::string renderer = "none";
  bool ran = false;
  {
    SdlApp app("video_latency_bench", false, configuration);
    if (configured && listener && app.init()) {
      SDL_Renderer* windowRenderer = SDL_GetRenderer(
          SDL_GetWindowFromID(static_cast<Uint32>(app.getDisplays().at(0)->getWindowID())));
      SDL_RendererInfo info;
      if (windowRenderer != nullptr && SDL_GetRendererInfo(windowRenderer, &info) == 0) {
        renderer = info.name;
      }
      LopaTransport transport("127.0.0.1:" + std::to_string(listener->port()));
      std::thread phone(
          [&] { streamAsPhone(*listener, clip, frames, &sending, &written, &error); });
      HeldInput input;
      ran = app.run(&transport);
      phone.join();
    } else {
      app.shutdown();
    }
  }
  if (!ran || !error.empty()) {
    TTF_Quit();
    SDL_Quit();
    std::fprintf(stderr, "%s: the session failed: %s\n", title, error.c_str());
    return 1;
  }
  // What the interposed SDL calls recorded so far is the application's.
  const std::vector<Presentation> presented = gPresented;
  const std::vector<double> uploadMs = gUploadMs;
  const std::vector<double> presentMs = gPresentMs;
  const std::vector<double> bare = bareLatencies(clip, frames);
  TTF_Quit();
  SDL_Quit();
  if (bare.empty()) {
    std::fprintf(stderr, "%s: the limit could not be measured: %s\n", title, SDL_GetError());
    return 1;
  }

  // Each frame sent, matched with its picture's first presentation: the
  // latest frame that carried the picture and had begun to go out before it.
  // The peer reads the clock after its last write; when it is descheduled
  // in between, the picture may already be shown: that counts as 0.
  std::vector<double> latencies;
  std::vector<bool> seen(static_cast<size_t>(frames), false);
  for (const Presentation& shown : presented) {
    auto found = indexOf.find(shown.picture);
    if (found == indexOf.end()) continue;
    long match = -1;
    for (long i = found->second; i < frames; i += kClipFrames) {
      if (sending[static_cast<size_t>(i)] > shown.when) break;
      match = i;
    }
    if (match < 0 || seen[static_cast<size_t>(match)]) continue;
    seen[static_cast<size_t>(match)] = true;
    const double latency =
        std::chrono::duration<double, std::milli>(shown.when - written[static_cast<size_t>(match)])
            .count();
    latencies.push_back(std::max(0.0, latency));
  }
  const double median = percentile(latencies, 0.5);
  const double p99 = percentile(latencies, 0.99);
  const double bareMedian = percentile(bare, 0.5);
  const double bareP99 = percentile(bare, 0.99);
  std::printf("\n%s, renderer \"%s\": %zu of %ld pictures presented\n", title, renderer.c_str(),
              latencies.size(), frames);
  std::printf("  last byte written to picture presented: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              median, p99, percentile(latencies, 1.0));
  std::printf("  of which the main loop's upload %.2f ms and presentation %.2f ms (medians)\n",
              percentile(uploadMs, 0.5), percentile(presentMs, 0.5));
  std::printf("  limit, OpenH264 and the same SDL calls on one thread: median %.2f ms, p99 %.2f ms\n",
              bareMedian, bareP99);
  std::printf("  ratio to the limit: median %.2f, p99 %.2f\n", median / bareMedian, p99 / bareP99);
  std::printf("  p99 / frame time (%.1f ms) = %.2f;  target p99 < %.0f ms: %s\n", kFrameTimeMs,
              p99 / kFrameTimeMs, kMaxP99Ms, p99 < kMaxP99Ms ? "met" : "NOT MET");
  std::fflush(stdout);
  return 0;
}

// Runs measure in a child process with the variables set.
int measureApart(const char* title, const H264Clip& clip, long frames,
                 const std::map<std::string, std::string>& environment) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    for (const auto& variable : environment) {
      setenv(variable.first.c_str(), variable.second.c_str(), 1);
    }
    std::_Exit(measure(title, clip, frames));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20.0;
  const long frames = static_cast<long>(seconds * kFps);
  H264Clip clip;
  std::string error;
  const std::string source = "mandelbrot=size=" + std::to_string(kWidth) + "x" +
                             std::to_string(kHeight) + ":rate=" + std::to_string(kFps) +
                             ",noise=alls=10:allf=t+u";
  if (!videotest::makeClip(kWidth, kHeight, kClipFrames, kFps, false, &clip, &error, source)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  size_t bytes = 0;
  for (const std::string& unit : clip.accessUnits) bytes += unit.size();
  std::printf("Clip: %dx%d, %d fps, zooming Mandelbrot set with grain, %.0f kbit/s; %ld frames\n",
              kWidth, kHeight, kFps, bytes * 8.0 * kFps / clip.accessUnits.size() / 1000.0,
              frames);
  int status = measureApart("SDL dummy video driver", clip, frames,
                            {{"SDL_VIDEODRIVER", "dummy"}});
  benchsupport::Xvfb xvfb;
  if (xvfb.display().empty()) {
    std::printf("\nXvfb is not available: no figures under X11\n");
  } else {
    status |= measureApart("Xvfb, SDL's default renderer", clip, frames,
                           {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", xvfb.display()}});
  }
  return status;
}
