// Figures of the video decoding pipeline, each printed beside its target:
//   - decoded pictures per second of the pipeline (queue, decoding thread,
//     acknowledgement, copy into the screen's frame buffer) against OpenH264
//     alone decoding the same clip with the same calls, at 800x480,
//     1280x720 and 1920x1080 (target: the pipeline at least 0.9 of
//     OpenH264 alone). The clip is fed at most five frames ahead of the
//     decoder, below the backlog warning, so that the feeding thread's
//     wake-ups do not count; the rate when fed as a phone feeds it, with at
//     most two frames unacknowledged, is shown beside it;
//   - the process's memory over a stream at 1280x720 and 30 frames per
//     second in real time, with the main loop drawing every picture
//     (target: flat, not growing);
//   - over the same stream, the time from a frame's media data arriving to
//     its picture being ready to draw, median and 99th percentile (target:
//     the 99th percentile under one frame time, 33 ms);
//   - decoded pictures per second at 1280x720 with a main loop that draws
//     every picture, while the reader thread also delivers an instrument
//     cluster update 10 times a second and the main loop draws the cluster,
//     against the same without the cluster (target: at least 0.95 of it).
//
// The clips are made by ffmpeg with libx264 (baseline profile) at start-up.
// Runs under SDL's dummy video driver unless SDL_VIDEODRIVER says otherwise.
//
// Usage: video_bench [stream seconds]   (default 60)
#include <SDL.h>
#include <SDL_ttf.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Configuration.h"
#include "H264Clip.h"
#include "IVideoOutput.h"
#include "InstrumentCluster.h"
#include "Percentile.h"
#include "Screen.h"
#include "SdlApp.h"
#include "VideoDecoder.h"
#include "ini_parser.h"
#include "util.h"

namespace {

using Clock = std::chrono::steady_clock;
using videotest::H264Clip;

constexpr int kClipFrames = 300;
constexpr int kFps = 30;
constexpr double kMinRatio = 0.9;
constexpr double kMinClusterRatio = 0.95;
// Times the clip is fed over for the rate with and without the cluster.
constexpr int kClusterClipLoops = 3;
constexpr double kMaxP99Ms = 33.0;
// Growth of the resident set after the warm-up that still counts as flat.
constexpr double kMaxGrowthMiB = 2.0;
// The phone may have this many frames unacknowledged (the video sink's Config).
constexpr int kPhoneUnacked = 2;
// Frames fed ahead of the decoder when measuring its rate: the most that
// stay below the backlog warning.
constexpr int kRateUnacked = 6;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Resident set and its peak, in MiB, from /proc.
void memory(double* rssMiB, double* peakMiB) {
  std::ifstream status("/proc/self/status");
  std::string line;
  *rssMiB = *peakMiB = 0;
  while (std::getline(status, line)) {
    long kib = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kib) == 1) *rssMiB = kib / 1024.0;
    if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &kib) == 1) *peakMiB = kib / 1024.0;
  }
}

// ---------------------------------------------------------------------------
// OpenH264 alone: the decoding thread's calls, without queue or copy, on a
// thread of its own as the pipeline's decoding runs.

double decodeAlone(const H264Clip& clip) {
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) return 0;
  SDecodingParam params;
  std::memset(&params, 0, sizeof(params));
  params.sVideoProperty.size = sizeof(params.sVideoProperty);
  params.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
  decoder->Initialize(&params);
  std::vector<std::vector<uint8_t>> units;
  units.emplace_back(clip.codecConfig.begin(), clip.codecConfig.end());
  for (const std::string& unit : clip.accessUnits) units.emplace_back(unit.begin(), unit.end());

  int pictures = 0;
  const Clock::time_point start = Clock::now();
  for (std::vector<uint8_t>& unit : units) {
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof(info));
    decoder->DecodeFrame2(unit.data(), static_cast<int>(unit.size()), planes, &info);
    decoder->DecodeFrame2(nullptr, 0, planes, &info);
    if (info.iBufferStatus == 1) ++pictures;
  }
  const double elapsed = seconds(Clock::now() - start);
  decoder->Uninitialize();
  WelsDestroyDecoder(decoder);
  return pictures == kClipFrames ? pictures / elapsed : 0;
}

double openH264Alone(const H264Clip& clip) {
  double rate = 0;
  std::thread worker([&] { rate = decodeAlone(clip); });
  worker.join();
  return rate;
}

// ---------------------------------------------------------------------------
// The pipeline: a VideoDecoder whose output is the screen, through a thin
// wrapper that counts acknowledgements and notes when each picture is ready.

class TimedOutput : public IVideoOutput {
 public:
  explicit TimedOutput(Screen* screen) : screen_(screen) {}

  void ChangeConfiguration(int width, int height, int dpi) override {
    screen_->ChangeConfiguration(width, height, dpi);
  }
  void GotFrame(uint32_t session, uint64_t timestamp, const ovra::UiConfig& uiConfig) override {
    screen_->GotFrame(session, timestamp, uiConfig);
    current_ = timestamp;
    std::lock_guard<std::mutex> lock(lock_);
    ++acked_;
    // Only the feeding thread waits for acknowledgements.
    if (feederWaiting_) acknowledged_.notify_one();
  }
  void DrawFrame(int width, int height, int* strides, const uint8_t** planes) override {
    screen_->DrawFrame(width, height, strides, planes);
    const Clock::time_point ready = Clock::now();
    std::lock_guard<std::mutex> lock(lock_);
    auto arrival = arrivals_.find(current_);
    if (arrival != arrivals_.end()) {
      latenciesMs_.push_back(
          std::chrono::duration<double, std::milli>(ready - arrival->second).count());
      arrivals_.erase(arrival);
    }
    ++pictures_;
    // Only the count the main thread waits for wakes it.
    if (pictures_ == awaited_) allPictures_.notify_one();
  }
  void OnVideoFocusChange(int mode) override { screen_->OnVideoFocusChange(mode); }

  // The phone's side: sends a frame once fewer than `window` are
  // unacknowledged.
  void send(VideoDecoder& decoder, int session, uint64_t timestamp, std::string& bytes,
            int window) {
    std::unique_lock<std::mutex> lock(lock_);
    feederWaiting_ = true;
    acknowledged_.wait(lock, [&] { return sent_ - acked_ < window; });
    feederWaiting_ = false;
    ++sent_;
    arrivals_[timestamp] = Clock::now();
    lock.unlock();
    decoder.dataAvailableCallback(session, timestamp, reinterpret_cast<uint8_t*>(&bytes[0]),
                                  bytes.size());
  }
  void waitForPictures(long count) {
    std::unique_lock<std::mutex> lock(lock_);
    awaited_ = count;
    allPictures_.wait(lock, [&] { return pictures_ >= count; });
    awaited_ = -1;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(lock_);
    sent_ = acked_ = pictures_ = 0;
    arrivals_.clear();
    latenciesMs_.clear();
  }
  std::vector<double> latencies() {
    std::lock_guard<std::mutex> lock(lock_);
    return latenciesMs_;
  }
  long pictures() {
    std::lock_guard<std::mutex> lock(lock_);
    return pictures_;
  }

 private:
  Screen* const screen_;
  uint64_t current_ = 0;  // decoding thread only
  std::mutex lock_;
  std::condition_variable acknowledged_;
  std::condition_variable allPictures_;
  bool feederWaiting_ = false;
  long awaited_ = -1;
  long sent_ = 0;
  long acked_ = 0;
  long pictures_ = 0;
  std::map<uint64_t, Clock::time_point> arrivals_;
  std::vector<double> latenciesMs_;
};

// Starts decoding (as the phone's Start does) and sends the codec
// configuration.
void startStream(VideoDecoder& decoder, TimedOutput& output, const H264Clip& clip,
                 int configuration) {
  output.reset();
  decoder.sourceVideoConfigCallback(configuration);
  std::string config = clip.codecConfig;
  output.send(decoder, 0, 0, config, kPhoneUnacked);
}

double pipeline(VideoDecoder& decoder, TimedOutput& output, const H264Clip& clip, int configuration,
                int window) {
  startStream(decoder, output, clip, configuration);
  std::vector<std::string> units = clip.accessUnits;
  const Clock::time_point start = Clock::now();
  std::thread reader([&] {
    for (size_t i = 0; i < units.size(); ++i) output.send(decoder, 1, i + 1, units[i], window);
  });
  output.waitForPictures(static_cast<long>(units.size()));
  const double elapsed = seconds(Clock::now() - start);
  reader.join();
  return units.size() / elapsed;
}

// Takes what the decoding thread posted, as the main loop does, drawing the
// screen on a redraw.
void mainLoopTurn(Screen& screen) {
  SDL_Event event;
  bool redraw = false;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_USEREVENT && event.user.code == kUserEventRedraw) redraw = true;
  }
  if (redraw) screen.drawScreen();
}

// What the phone's navigation sends the cluster, a little further on each
// time.
ovra::NavigationCurrentPosition clusterPosition(int update) {
  ovra::NavigationCurrentPosition position;
  position.mutable_current_road()->set_name("Rue de Rivoli");
  ovra::NavigationStepDistance* step = position.mutable_step_distance();
  step->mutable_distance()->set_meters(1200 - update);
  step->mutable_distance()->set_display_value(std::to_string((1200 - update) / 100 / 10.0));
  step->mutable_distance()->set_display_units(ovra::NavigationDistance::KILOMETERS_P1);
  step->set_time_to_step_seconds(90 - update % 90);
  ovra::NavigationDestinationDistance* destination = position.add_destination_distances();
  destination->set_estimated_time_at_arrival("10:05");
  destination->set_time_to_arrival_seconds(600 - update);
  return position;
}

// The clip fed kClusterClipLoops times as fast as the decoder takes it,
// with a main loop that draws the screen on every picture (and the cluster
// too when there is one); with a cluster the reader thread also hands it an
// update every 100 ms. Pictures per second.
double pipelineWithMainLoop(VideoDecoder& decoder, TimedOutput& output, const H264Clip& clip,
                            int configuration, Screen& screen, InstrumentCluster* cluster) {
  startStream(decoder, output, clip, configuration);
  const long total = static_cast<long>(clip.accessUnits.size()) * kClusterClipLoops;
  const Clock::time_point start = Clock::now();
  std::thread reader([&] {
    Clock::time_point nextUpdate = start;
    int update = 0;
    for (long i = 0; i < total; ++i) {
      if (cluster != nullptr && Clock::now() >= nextUpdate) {
        cluster->navigationCurrentPositionCallback(clusterPosition(update++));
        nextUpdate += std::chrono::milliseconds(100);
      }
      std::string unit = clip.accessUnits[static_cast<size_t>(i) % clip.accessUnits.size()];
      output.send(decoder, 1, static_cast<uint64_t>(i + 1), unit, kRateUnacked);
    }
  });
  while (output.pictures() < total) {
    SDL_Event event;
    if (!SDL_WaitEventTimeout(&event, 5)) continue;
    bool redraw = event.type == SDL_USEREVENT && event.user.code == kUserEventRedraw;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_USEREVENT && event.user.code == kUserEventRedraw) redraw = true;
    }
    if (!redraw) continue;
    screen.drawScreen();
    if (cluster != nullptr) cluster->drawScreen();
  }
  const double elapsed = seconds(Clock::now() - start);
  reader.join();
  return total / elapsed;
}

using benchsupport::percentile;

const char* verdict(bool ok) { return ok ? "ok" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  int streamSeconds = 60;
  if (argc > 1) {
    streamSeconds = std::atoi(argv[1]);
    if (streamSeconds <= 0) {
      std::fprintf(stderr, "usage: %s [stream seconds > 0]\n", argv[0]);
      return 2;
    }
  }
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0 || TTF_Init() != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }

  struct Size {
    int width, height, configuration;
  };
  const Size sizes[] = {{800, 480, 0}, {1280, 720, 1}, {1920, 1080, 2}};
  std::vector<H264Clip> clips(3);
  for (size_t i = 0; i < 3; ++i) {
    std::string error;
    if (!videotest::makeClip(sizes[i].width, sizes[i].height, kClipFrames, kFps, false, &clips[i],
                             &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }

  // The application's screen, with the three sizes offered.
  char path[] = "/tmp/olvane-video-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 1;
  close(fd);
  std::ofstream(path) << "[general]\ninstrumentcluster=true\n"
                      << "videoconfig=1,30,0,0,160,160,0,10000:2,30,0,0,160,160,0,10000:"
                         "3,30,0,0,160,160,0,10000\n";
  Configuration configuration;
  const bool configured = ini_parser::Parse({path}, &configuration, "");
  unlink(path);
  {
    SdlApp app("video_bench", true, configuration);
    if (!configured || !app.init()) {
      std::fprintf(stderr, "the application could not be set up\n");
      return 1;
    }
    Screen& screen = *app.getDisplays().at(0);
    TimedOutput output(&screen);
    VideoDecoder decoder(&output);
    if (!decoder.init()) return 1;

    std::printf(
        "Decoded pictures per second, %d-picture clips (medians of 7 runs; each run measures\n"
        "both, one after the other, and the ratio is the median of the runs' ratios)\n",
        kClipFrames);
    std::printf("%-10s %12s %16s %8s %8s %22s\n", "size", "pipeline", "OpenH264 alone", "ratio",
                "target", "pipeline, 2 unacked");
    for (size_t i = 0; i < 3; ++i) {
      std::vector<double> alone;
      std::vector<double> piped;
      std::vector<double> ratios;
      std::vector<double> phoneLike;
      for (int run = 0; run < 7; ++run) {
        alone.push_back(openH264Alone(clips[i]));
        piped.push_back(pipeline(decoder, output, clips[i], sizes[i].configuration, kRateUnacked));
        ratios.push_back(alone.back() > 0 ? piped.back() / alone.back() : 0);
        phoneLike.push_back(
            pipeline(decoder, output, clips[i], sizes[i].configuration, kPhoneUnacked));
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
      }
      const double ratio = percentile(ratios, 0.5);
      char size[16];
      std::snprintf(size, sizeof(size), "%dx%d", sizes[i].width, sizes[i].height);
      std::printf("%-10s %12.1f %16.1f %8.2f   >= %.2f %-6s %15.1f\n", size, percentile(piped, 0.5),
                  percentile(alone, 0.5), ratio, kMinRatio, verdict(ratio >= kMinRatio),
                  percentile(phoneLike, 0.5));
      std::fflush(stdout);
    }

    // The cluster's effect on the pipeline at 1280x720.
    {
      InstrumentCluster& cluster = *app.getInstrumentCluster();
      cluster.navigationStatusCallback(ovra::NavigationStatus::ACTIVE);
      std::vector<double> with;
      std::vector<double> without;
      std::vector<double> ratios;
      for (int run = 0; run < 7; ++run) {
        without.push_back(pipelineWithMainLoop(decoder, output, clips[1], 1, screen, nullptr));
        with.push_back(pipelineWithMainLoop(decoder, output, clips[1], 1, screen, &cluster));
        ratios.push_back(without.back() > 0 ? with.back() / without.back() : 0);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
      }
      const double ratio = percentile(ratios, 0.5);
      std::printf(
          "\nPictures per second at 1280x720 with a main loop drawing every picture (medians of\n"
          "7 runs of %d pictures): with the cluster updated 10 times a second %.1f, without\n"
          "%.1f, ratio %.3f   target: >= %.2f %s\n",
          kClipFrames * kClusterClipLoops, percentile(with, 0.5), percentile(without, 0.5), ratio,
          kMinClusterRatio, verdict(ratio >= kMinClusterRatio));
      std::fflush(stdout);
    }

    // A real-time stream at 1280x720 and 30 frames per second, the clip
    // looped, with the main loop drawing every picture.
    const H264Clip& clip = clips[1];
    startStream(decoder, output, clip, 1);
    const long total = static_cast<long>(streamSeconds) * kFps;
    std::atomic<bool> done{false};
    const Clock::time_point start = Clock::now();
    std::thread reader([&] {
      for (long i = 0; i < total; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / kFps));
        std::string unit = clip.accessUnits[static_cast<size_t>(i % kClipFrames)];
        output.send(decoder, 1, static_cast<uint64_t>(i + 1), unit, kPhoneUnacked);
      }
      done = true;
    });
    const double warmUp = std::min(10.0, streamSeconds / 6.0);
    double warmRss = -1;
    double maxRss = 0;
    double rss = 0;
    double peak = 0;
    Clock::time_point nextSample = start;
    while (!done) {
      mainLoopTurn(screen);
      if (Clock::now() >= nextSample) {
        memory(&rss, &peak);
        if (seconds(Clock::now() - start) >= warmUp) {
          if (warmRss < 0) warmRss = rss;
          maxRss = std::max(maxRss, rss);
        }
        nextSample += std::chrono::seconds(1);
      }
      SDL_Delay(5);
    }
    reader.join();
    output.waitForPictures(total);
    mainLoopTurn(screen);
    memory(&rss, &peak);
    maxRss = std::max(maxRss, rss);
    if (warmRss < 0) warmRss = rss;
    decoder.stop();

    const double growth = maxRss - warmRss;
    std::printf(
        "\nMemory over a %d s stream at 1280x720, 30 fps: resident %.1f MiB after %.0f s warm-up, "
        "%.1f MiB at the end, at most %.1f MiB after warm-up (process peak %.1f MiB)\n"
        "  growth after warm-up %.2f MiB   target: flat (< %.1f MiB) %s\n",
        streamSeconds, warmRss, warmUp, rss, maxRss, peak, growth, kMaxGrowthMiB,
        verdict(growth < kMaxGrowthMiB));
    const std::vector<double> latencies = output.latencies();
    const double median = percentile(latencies, 0.5);
    const double p99 = percentile(latencies, 0.99);
    std::printf(
        "\nMedia data arrival to picture ready to draw, 1280x720 at 30 fps, %zu pictures:\n"
        "  median %.2f ms, p99 %.2f ms, max %.2f ms   target: p99 < %.0f ms %s\n",
        latencies.size(), median, p99, percentile(latencies, 1.0), kMaxP99Ms,
        verdict(p99 < kMaxP99Ms));

    app.shutdown();
  }
  TTF_Quit();
  SDL_Quit();
  return 0;
}
