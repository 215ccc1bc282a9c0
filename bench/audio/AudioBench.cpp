// Figures of the audio output path, on the clock-paced fake device in real
// time, each printed beside its limit and as a ratio:
//   - latency from a payload's arrival (dataAvailableCallback) to the device
//     callback that plays its first byte, 48 kHz stereo, median and 99th
//     percentile; the limit is the same measurement with a bare callback
//     that copies from a plain buffer (what any output adds: up to one
//     device buffer of 512 frames), and the target 50 ms plus that buffer;
//   - the reader thread's longest stall in dataAvailableCallback while the
//     ring is full and the device stalls, against the bound of the wait;
//   - CPU time of the audio path with three streams playing (guidance and
//     system audio at 16 kHz mono, media at 48 kHz stereo) fed in real time,
//     against the same streams with bare callbacks and feeding, and against
//     the target of 2% of one core.
//
// Usage: audio_bench [seconds per figure]   (default 5)
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioCallback.h"
#include "AudioDevice.h"
#include "AudioSink.h"
#include "Percentile.h"
#include "protos.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTargetLatencyMs = 50.0;
constexpr double kTargetCpuPercent = 2.0;

using benchsupport::percentile;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// The bare limit: a callback that copies whatever a single slot holds.
struct BareOutput {
  explicit BareOutput(int channels) : frameBytes(2 * static_cast<size_t>(channels)) {}
  const size_t frameBytes;
  std::mutex lock;
  std::vector<uint8_t> pending;
  static void callback(const void*, void* output, unsigned long frames, void* user) {
    auto* self = static_cast<BareOutput*>(user);
    const size_t wanted = frames * self->frameBytes;
    std::lock_guard<std::mutex> guard(self->lock);
    const size_t got = std::min(wanted, self->pending.size());
    std::memcpy(output, self->pending.data(), got);
    std::memset(static_cast<uint8_t*>(output) + got, 0, wanted - got);
    self->pending.erase(self->pending.begin(), self->pending.begin() + got);
  }
};

// Arrival-to-playback latencies in ms: a marked payload every 100 ms into
// an otherwise silent stream; the device's observer notes when its first
// byte is written.
std::vector<double> measureLatency(FakeAudioDevice& device, bool bare, double seconds) {
  std::atomic<int64_t> arrived{0};
  std::atomic<int64_t> played{0};
  device.mOutputObserver = [&](const uint8_t* output, size_t bytes) {
    if (arrived.load() != 0 && played.load() == 0) {
      for (size_t i = 0; i < bytes; ++i) {
        if (output[i] != 0) {
          played = Clock::now().time_since_epoch().count();
          break;
        }
      }
    }
  };
  AudioSink sink(1, nullptr);
  AudioCallback output(&sink, 48000, 16, 2);
  BareOutput bareOutput(2);
  std::unique_ptr<AudioStream> bareStream;
  if (bare) {
    AudioStreamParameters parameters;
    parameters.outputChannels = 2;
    parameters.sampleRate = 48000;
    parameters.framesPerBuffer = AudioCallback::kFramesPerBuffer;
    parameters.callback = &BareOutput::callback;
    parameters.user = &bareOutput;
    int error = 0;
    bareStream = device.open(parameters, &error);
    bareStream->start();
  } else {
    output.setupCallback(ovra::MEDIA_CODEC_AUDIO_PCM);
    output.playbackStartCallback(1);
  }
  std::vector<uint8_t> payload(1920, 0x55);  // 10 ms
  std::vector<double> latencies;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    played = 0;
    arrived = Clock::now().time_since_epoch().count();
    if (bare) {
      std::lock_guard<std::mutex> guard(bareOutput.lock);
      bareOutput.pending.assign(payload.begin(), payload.end());
    } else {
      output.dataAvailableCallback(1, 0, payload.data(), payload.size());
    }
    while (played.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    latencies.push_back((played.load() - arrived.load()) / 1e6);
    arrived = 0;
    // Let the payload play out before the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (bare) {
    bareStream->stop();
  } else {
    output.playbackStopCallback(1);
  }
  device.mOutputObserver = nullptr;
  return latencies;
}

// The longest dataAvailableCallback, in ms, while the device stalls with a
// full ring and a payload of 10 ms arrives every 10 ms.
double measureStall(FakeAudioDevice& device, double seconds, size_t* waited) {
  AudioSink sink(1, nullptr);
  AudioCallback output(&sink, 48000, 16, 2);
  output.setupCallback(ovra::MEDIA_CODEC_AUDIO_PCM);
  output.playbackStartCallback(1);
  device.mFrozen = true;
  std::vector<uint8_t> payload(1920, 0x11);
  double longest = 0;
  *waited = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    const auto before = Clock::now();
    output.dataAvailableCallback(1, 0, payload.data(), payload.size());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    if (ms > 1.0) ++*waited;
    longest = std::max(longest, ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  device.mFrozen = false;
  output.playbackStopCallback(1);
  return longest;
}

struct StreamFormat {
  int rate;
  int channels;
};
const StreamFormat kThreeStreams[] = {{16000, 1}, {16000, 1}, {48000, 2}};

// Percent of one core used over the run while three streams play in real
// time, fed every 20 ms.
double measureCpu(FakeAudioDevice& device, bool bare, double seconds) {
  AudioSink sink(1, nullptr);
  std::vector<std::unique_ptr<AudioCallback>> outputs;
  std::vector<std::unique_ptr<BareOutput>> bareOutputs;
  std::vector<std::unique_ptr<AudioStream>> bareStreams;
  for (const StreamFormat& format : kThreeStreams) {
    if (bare) {
      bareOutputs.push_back(std::make_unique<BareOutput>(format.channels));
      AudioStreamParameters parameters;
      parameters.outputChannels = format.channels;
      parameters.sampleRate = format.rate;
      parameters.framesPerBuffer = AudioCallback::kFramesPerBuffer;
      parameters.callback = &BareOutput::callback;
      parameters.user = bareOutputs.back().get();
      int error = 0;
      bareStreams.push_back(device.open(parameters, &error));
      bareStreams.back()->start();
    } else {
      outputs.push_back(std::make_unique<AudioCallback>(&sink, format.rate, 16, format.channels));
      outputs.back()->setupCallback(ovra::MEDIA_CODEC_AUDIO_PCM);
      outputs.back()->playbackStartCallback(1);
    }
  }
  const double before = cpuSeconds();
  const auto start = Clock::now();
  auto next = start;
  std::vector<uint8_t> payload(48000 * 2 * 2 / 50, 0x22);
  while (next - start < std::chrono::duration<double>(seconds)) {
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
    for (size_t i = 0; i < 3; ++i) {
      const size_t bytes = kThreeStreams[i].rate * kThreeStreams[i].channels * 2 / 50;
      if (bare) {
        std::lock_guard<std::mutex> guard(bareOutputs[i]->lock);
        bareOutputs[i]->pending.insert(bareOutputs[i]->pending.end(), payload.begin(),
                                       payload.begin() + bytes);
      } else {
        outputs[i]->dataAvailableCallback(1, 0, payload.data(), bytes);
      }
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double used = cpuSeconds() - before;
  for (auto& output : outputs) output->playbackStopCallback(1);
  for (auto& stream : bareStreams) stream->stop();
  return 100.0 * used / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  auto device = std::make_shared<FakeAudioDevice>();
  device->mMaxRecorded = 0;
  installAudioDevice(device);
  AudioCallback::initializePortAudio(AudioCallback::legacy);

  const double bufferMs = 1000.0 * AudioCallback::kFramesPerBuffer / 48000;
  const auto ours = measureLatency(*device, false, seconds);
  const auto bare = measureLatency(*device, true, seconds);
  const double median = percentile(ours, 0.5), p99 = percentile(ours, 0.99);
  const double bareMedian = percentile(bare, 0.5), bareP99 = percentile(bare, 0.99);
  std::printf("Arrival to playback at 48 kHz stereo (%zu payloads, device buffer %.1f ms):\n",
              ours.size(), bufferMs);
  std::printf("  median %.2f ms, bare callback %.2f ms: ratio %.2f\n", median, bareMedian,
              median / std::max(bareMedian, 0.001));
  std::printf("  p99    %.2f ms, bare callback %.2f ms: ratio %.2f\n", p99, bareP99,
              p99 / std::max(bareP99, 0.001));
  std::printf("  p99 against the target of %.1f ms (50 ms + one buffer): ratio %.3f\n",
              kTargetLatencyMs + bufferMs, p99 / (kTargetLatencyMs + bufferMs));

  size_t waited = 0;
  const double stall = measureStall(*device, seconds / 2, &waited);
  std::printf("Reader stall with a full ring and a stalled device:\n");
  std::printf("  longest %.1f ms (%zu payloads waited), bound %d ms: ratio %.2f\n", stall, waited,
              AudioCallback::kFullRingMaxWaitMs, stall / AudioCallback::kFullRingMaxWaitMs);

  const double cpu = measureCpu(*device, false, seconds);
  const double bareCpu = measureCpu(*device, true, seconds);
  std::printf("CPU with three streams playing (16 kHz mono x2, 48 kHz stereo):\n");
  std::printf("  %.3f%% of one core, bare callbacks %.3f%%: ratio %.2f\n", cpu, bareCpu,
              cpu / std::max(bareCpu, 0.001));
  std::printf("  against the target of %.1f%%: ratio %.3f\n", kTargetCpuPercent,
              cpu / kTargetCpuPercent);

  AudioCallback::shutdownPortAudio();
  installAudioDevice(nullptr);
  return 0;
}
