// Real sound on a private PulseAudio server: the phone peer's sine tone,
// played by the olvane program on the default output, is recorded from the
// null sink's monitor with its frequency; a tone fed into the default input
// reaches the phone as microphone PCM; "mic play" of a WAV file, typed on
// the console, reaches the phone without its header while the real capture
// stream runs. A server that cannot start fails the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OlvaneProcess.h"
#include "PeerMedia.h"
#include "PhonePeer.h"
#include "PollUntil.h"
#include "PulseServer.h"
#include "TestTime.h"

namespace soundtest {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using olvanetest::OlvaneProcess;
using phonepeer::PhonePeer;

constexpr double kPi = 3.14159265358979323846;
// Samples louder than this belong to the tone.
constexpr int kLoud = 1000;

// A sine of 16-bit little-endian samples, the same on every channel.
std::string sine(double frequency, int rate, int channels, double seconds, int amplitude) {
  std::string out;
  const int count = static_cast<int>(rate * seconds);
  for (int i = 0; i < count; ++i) {
    const auto sample =
        static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * frequency * i / rate)));
    for (int c = 0; c < channels; ++c) {
      out += static_cast<char>(sample & 0xff);
      out += static_cast<char>((sample >> 8) & 0xff);
    }
  }
  return out;
}

struct Tone {
  double frequency = 0;
  double seconds = 0;  // of whole periods at that frequency
};

// The first channel's tone, from the periods between rising zero crossings
// among loud samples: their median gives the frequency, and the periods
// within 5% of it how long it was heard. Gaps (a late device, silence
// before and after) do not count.
Tone measureTone(const std::string& pcm, int rate, int channels) {
  const size_t frame = 2 * static_cast<size_t>(channels);
  const size_t frames = pcm.size() / frame;
  auto sample = [&](size_t i) {
    return static_cast<int16_t>(static_cast<uint8_t>(pcm[i * frame]) |
                                (static_cast<uint8_t>(pcm[i * frame + 1]) << 8));
  };
  std::vector<size_t> periods;
  size_t lastCrossing = 0;
  int peak = 0;  // loudest sample since the last crossing
  for (size_t i = 1; i < frames; ++i) {
    peak = std::max(peak, std::abs(static_cast<int>(sample(i))));
    if (sample(i - 1) < 0 && sample(i) >= 0) {
      if (lastCrossing != 0 && peak > kLoud) periods.push_back(i - lastCrossing);
      lastCrossing = i;
      peak = 0;
    }
  }
  Tone tone;
  if (periods.empty()) return tone;
  std::vector<size_t> sorted = periods;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = static_cast<double>(sorted[sorted.size() / 2]);
  double sum = 0;
  size_t count = 0;
  for (size_t period : periods) {
    if (std::abs(static_cast<double>(period) - median) <= 0.05 * median) {
      sum += static_cast<double>(period);
      ++count;
    }
  }
  tone.frequency = count * static_cast<double>(rate) / sum;
  tone.seconds = sum / rate;
  return tone;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The program on the private server, connected to the phone peer, which has
// discovered its services.
struct SoundSession {
  PulseServer server;
  OlvaneProcess olvane;
  std::unique_ptr<phonepeer::TcpListener> listener = phonepeer::TcpListener::open();
  std::unique_ptr<PhonePeer> phone;
  ovra::ServiceDiscoveryResponse discovery;

  void start() {
    ASSERT_TRUE(server.start()) << "the private PulseAudio server cannot run here: "
                                << server.error();
    ASSERT_TRUE(listener);
    olvane.writeFile(".asoundrc", PulseServer::asoundrc());
    const std::string config = olvane.writeConfig("headunit.ini");
    ASSERT_TRUE(olvane.start({"-c", config, "-a", "127.0.0.1:" + std::to_string(listener->port())},
                             server.clientEnvironment()));
    auto tcp = listener->accept(testsupport::deadline());
    ASSERT_TRUE(tcp) << olvane.err();
    phonepeer::PhonePeerOptions options;
    options.headUnitPings = phonepeer::PingPolicy::Answer;
    phone = std::make_unique<PhonePeer>(std::move(tcp), options);
    ASSERT_TRUE(phone->establish()) << phone->lastError() << "\n" << olvane.err();
    auto response = phone->discover();
    ASSERT_TRUE(response) << phone->lastError();
    discovery = *response;
  }

  void end() {
    ASSERT_TRUE(phone->sendByeByeRequest(ovra::USER_SELECTION));
    const auto status = olvane.waitExit();
    ASSERT_TRUE(status.has_value()) << olvane.err();
    EXPECT_EQ(*status, 0) << olvane.err();
    EXPECT_EQ(olvane.err().find("No sound"), std::string::npos) << olvane.err();
    EXPECT_EQ(olvane.err().find("portaudio"), std::string::npos) << olvane.err();
  }
};

TEST(SoundEndToEndTest, TheMediaStreamPlaysTheSentToneOnTheDefaultOutput) {
  SoundSession session;
  ASSERT_NO_FATAL_FAILURE(session.start());
  const std::string recording = session.server.folder() + "/speaker.raw";
  const pid_t parec = session.server.startTool(
      {"parec", "--device=speaker.monitor", "--format=s16le", "--rate=48000", "--channels=2",
       "--raw"},
      recording);
  ASSERT_GT(parec, 0);

  constexpr uint8_t kChannel = 3;
  const int service = phonepeer::findAudioSink(session.discovery, ovra::AUDIO_STREAM_MEDIA);
  ASSERT_GT(service, 0);
  ASSERT_TRUE(phonepeer::setUpAudioSink(*session.phone, kChannel, service))
      << session.phone->lastError();
  ASSERT_TRUE(phonepeer::startMedia(*session.phone, kChannel, 11, 0));
  const std::string tone = sine(1000, 48000, 2, 1.0, 8000);
  for (size_t at = 0; at < tone.size(); at += 4800) {
    ASSERT_TRUE(phonepeer::sendMediaData(*session.phone, kChannel, at, tone.substr(at, 4800)));
    ASSERT_TRUE(session.phone->expectMessage(kChannel, ovra::MEDIA_MESSAGE_ACK))
        << session.phone->lastError();
  }
  Tone heard;
  testsupport::pollUntil(
      [&] {
        heard = measureTone(readFile(recording), 48000, 2);
        return heard.seconds >= 0.9;
      },
      testsupport::deadline(), Millis(50));
  PulseServer::stopTool(parec);
  EXPECT_GE(heard.seconds, 0.9);
  EXPECT_NEAR(heard.frequency, 1000.0, 5.0);
  ASSERT_NO_FATAL_FAILURE(session.end());
}

TEST(SoundEndToEndTest, TheDefaultInputReachesThePhoneAsMicrophonePcm) {
  SoundSession session;
  ASSERT_NO_FATAL_FAILURE(session.start());
  constexpr uint8_t kChannel = 6;
  const int service = phonepeer::findMicrophone(session.discovery);
  ASSERT_GT(service, 0);
  ASSERT_EQ(session.phone->openChannel(kChannel, service), 0);
  ASSERT_TRUE(phonepeer::sendMicrophoneRequest(*session.phone, kChannel, true, 8));
  auto response = phonepeer::readMicrophoneResponse(*session.phone, kChannel);
  ASSERT_TRUE(response) << session.phone->lastError();
  ASSERT_EQ(response->status(), 0) << session.olvane.err();

  // A known recording fed into the sink whose monitor is the default input.
  const std::string file = session.server.folder() + "/voice.raw";
  {
    std::ofstream out(file, std::ios::binary);
    out << sine(440, 16000, 1, 3.0, 8000);
  }
  const pid_t pacat = session.server.startTool(
      {"pacat", "--playback", "--device=micfeed", "--format=s16le", "--rate=16000",
       "--channels=1", "--raw", file},
      "");
  ASSERT_GT(pacat, 0);
  std::string received;
  Tone heard;
  const auto deadline = Clock::now() + testsupport::deadline();
  while (heard.seconds < 1.5 && Clock::now() < deadline) {
    auto data = phonepeer::readMediaData(*session.phone, kChannel);
    ASSERT_TRUE(data) << session.phone->lastError() << "\n" << session.olvane.err();
    ASSERT_EQ(data->bytes.size(), 2048u);
    received += data->bytes;
    ASSERT_TRUE(phonepeer::sendMediaAck(*session.phone, kChannel, 0, 1));
    heard = measureTone(received, 16000, 1);
  }
  PulseServer::stopTool(pacat);
  EXPECT_GE(heard.seconds, 1.5);
  EXPECT_NEAR(heard.frequency, 440.0, 3.0);
  ASSERT_NO_FATAL_FAILURE(session.end());
}

// "mic play" typed on the console while the real capture stream runs: the
// phone gets the WAV file's samples, not its header.
TEST(SoundEndToEndTest, MicPlayOfAWavReachesThePhoneWithoutItsHeader) {
  SoundSession session;
  ASSERT_NO_FATAL_FAILURE(session.start());
  // Samples without a zero byte, so that they stand out from the silence of
  // the idle input around them.
  std::string samples;
  for (int i = 0; i < 8000; ++i) {
    const int value = 0x0101 + (i * 37) % 0x7e00;
    samples += static_cast<char>(value & 0xff);
    samples += static_cast<char>((value >> 8) | 0x01);
  }
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                       static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  };
  const std::string format = std::string("\x01\x00\x01\x00", 4) + le32(16000) + le32(32000) +
                             std::string("\x02\x00\x10\x00", 4);
  const std::string body = "WAVEfmt " + le32(16) + format + "data" +
                           le32(static_cast<uint32_t>(samples.size())) + samples;
  const std::string path = session.olvane.writeFile(
      "voice.wav", "RIFF" + le32(static_cast<uint32_t>(body.size())) + body);
  ASSERT_TRUE(session.olvane.writeStdin("mic play " + path + "\n"));

  constexpr uint8_t kChannel = 6;
  ASSERT_EQ(session.phone->openChannel(kChannel, phonepeer::findMicrophone(session.discovery)), 0);
  ASSERT_TRUE(phonepeer::sendMicrophoneRequest(*session.phone, kChannel, true, 8));
  auto response = phonepeer::readMicrophoneResponse(*session.phone, kChannel);
  ASSERT_TRUE(response) << session.phone->lastError();
  ASSERT_EQ(response->status(), 0) << session.olvane.err();
  std::string received;
  size_t at = std::string::npos;
  const auto deadline = Clock::now() + testsupport::deadline();
  while (Clock::now() < deadline) {
    auto data = phonepeer::readMediaData(*session.phone, kChannel);
    ASSERT_TRUE(data) << session.phone->lastError() << "\n" << session.olvane.err();
    received += data->bytes;
    ASSERT_TRUE(phonepeer::sendMediaAck(*session.phone, kChannel, 0, 1));
    at = received.find(samples.substr(0, 64));
    if (at != std::string::npos && received.size() >= at + samples.size() + 2048) break;
  }
  ASSERT_NE(at, std::string::npos) << "the recording never reached the phone\n"
                                   << session.olvane.err();
  EXPECT_TRUE(received.compare(at, samples.size(), samples) == 0)
      << "the phone did not get the file's samples in order";
  EXPECT_EQ(received.find("RIFF"), std::string::npos);
  EXPECT_EQ(received.find("data"), std::string::npos);
  // Silence after the recording, until the phone closes the microphone.
  const size_t after = at + samples.size();
  EXPECT_EQ(received.substr(after), std::string(received.size() - after, '\0'));
  ASSERT_NO_FATAL_FAILURE(session.end());
}

}  // namespace
}  // namespace soundtest
