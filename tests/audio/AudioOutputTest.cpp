// Audio output end to end in process: the phone peer streams PCM to the
// application's audio sinks and the fake device's callbacks take it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "AudioCallback.h"
#include "AudioHeadUnit.h"
#include "AudioMixer.h"
#include "CircularBuffer.h"
#include "PeerMedia.h"
#include "SdlApp.h"

namespace audiotest {
namespace {

using phonepeer::PhonePeer;

constexpr uint8_t kMediaChannel = 3;
constexpr int32_t kSession = 5;

// A 16-bit ramp that never repeats within 64 KiB samples and holds no zero
// byte, so that it can be found among the silence around it.
std::string ramp(size_t bytes, uint32_t first = 0) {
  std::string out(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<char>(1 + ((first + i) * 7 + (first + i) / 251) % 255);
  }
  return out;
}

// The media stream's output (configuration 0).
AudioCallback& mediaOutput(AudioHeadUnit& unit) {
  for (const auto& mixer : unit.app().getAudioMixers()) {
    if (mixer->streamType() == ovra::AUDIO_STREAM_MEDIA) return *mixer->callbacks().at(0);
  }
  throw std::runtime_error("no media output");
}

// Setup and Start of the media stream on kMediaChannel.
void startMediaStream(AudioHeadUnit& unit, uint32_t index = 0) {
  const int service = phonepeer::findAudioSink(unit.discovery(), ovra::AUDIO_STREAM_MEDIA);
  ASSERT_GT(service, 0);
  auto config = phonepeer::setUpAudioSink(unit.phone(), kMediaChannel, service);
  ASSERT_TRUE(config) << unit.phone().lastError();
  EXPECT_EQ(config->max_unacked(), 4096u);
  ASSERT_TRUE(phonepeer::startMedia(unit.phone(), kMediaChannel, kSession, index));
}

// The stream the device opened last, once the Start has been handled.
std::shared_ptr<FakeAudioDevice::Stream> openedStream(AudioHeadUnit& unit, size_t count = 1) {
  waitFor([&] { return unit.device().streams().size() >= count; });
  return unit.device().lastStream();
}

// Sends a payload and reads its acknowledgement.
void sendAndAck(AudioHeadUnit& unit, const std::string& bytes, int32_t session = kSession) {
  ASSERT_TRUE(phonepeer::sendMediaData(unit.phone(), kMediaChannel, 1, bytes));
  auto ack = unit.phone().expectProto<ovra::Ack>(kMediaChannel, ovra::MEDIA_MESSAGE_ACK);
  ASSERT_TRUE(ack) << unit.phone().lastError();
  EXPECT_EQ(ack->session_id(), session);
  EXPECT_EQ(ack->ack(), 1u);
  EXPECT_EQ(ack->receive_timestamp_ns_size(), 1);
}

// The next underflow notice on the media channel (its session), once it
// comes; everything else stays in the inbox.
std::optional<int32_t> nextUnderflow(PhonePeer& phone) {
  auto notice = phone.expectProto<ovra::AudioUnderflowNotification>(
      kMediaChannel, ovra::MEDIA_MESSAGE_AUDIO_UNDERFLOW_NOTIFICATION);
  if (!notice) return std::nullopt;
  return notice->session_id();
}

// Underflow notices on the media channel within the window; everything else
// stays in the inbox.
std::vector<int32_t> underflowsWithin(PhonePeer& phone, Millis window) {
  std::vector<int32_t> sessions;
  const auto deadline = std::chrono::steady_clock::now() + window;
  for (;;) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto notice = phone.expectProto<ovra::AudioUnderflowNotification>(
        kMediaChannel, ovra::MEDIA_MESSAGE_AUDIO_UNDERFLOW_NOTIFICATION, left);
    if (!notice) break;
    sessions.push_back(notice->session_id());
  }
  return sessions;
}

class AudioOutputTest : public AudioSuite {};

TEST(CircularBufferTest, WrapsInOrderAndLimitsToItsSize) {
  CircularBuffer ring(10);
  char out[16] = {};
  EXPECT_EQ(ring.put("abcdefg", 7), 7u);
  EXPECT_EQ(ring.get(out, 5), 5u);
  EXPECT_EQ(std::string(out, 5), "abcde");
  // Crosses the end of the array: "hij" at 7-9, "klmno" at 0-4, "p" does
  // not fit.
  EXPECT_EQ(ring.put("hijklmnop", 9), 8u);
  EXPECT_EQ(ring.fill(), 10u);
  EXPECT_EQ(ring.put("x", 1), 0u);
  EXPECT_EQ(ring.get(out, 16), 10u);
  EXPECT_EQ(std::string(out, 10), "fghijklmno");
  EXPECT_EQ(ring.get(out, 1), 0u);
  ring.put("qr", 2);
  ring.clear();
  EXPECT_EQ(ring.fill(), 0u);
  EXPECT_EQ(ring.get(out, 2), 0u);

  CircularBuffer empty(0);
  EXPECT_EQ(empty.put("a", 1), 0u);
  EXPECT_EQ(empty.get(out, 1), 0u);
}

// A ring of whole frames stores a payload whole when it fits and otherwise
// as many whole frames as fit; the stored part is the payload's front.
TEST(CircularBufferTest, APayloadThatDoesNotFitIsStoredInWholeUnits) {
  const struct {
    size_t unit;
    size_t before;  // bytes stored already
    size_t length;
    size_t stored;
  } rows[] = {
      {1, 0, 12, 10}, {3, 0, 12, 9}, {3, 0, 9, 9},  {3, 0, 10, 10},
      {3, 6, 6, 3},   {3, 8, 3, 0},  {4, 0, 12, 8}, {6, 4, 12, 6},
  };
  const std::string bytes = "ABCDEFGHIJKL";
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "unit " << row.unit << ", " << row.before << " stored, "
                                    << row.length << " put");
    CircularBuffer ring(10, row.unit);
    // Moves the read position, so that the put crosses the end of the array.
    ring.put("1234567", 7);
    char out[16] = {};
    ring.get(out, 7);
    ring.put(std::string(row.before, '-').data(), row.before);
    EXPECT_EQ(ring.put(bytes.data(), row.length), row.stored);
    EXPECT_EQ(ring.fill(), row.before + row.stored);
    ASSERT_EQ(ring.get(out, 16), row.before + row.stored);
    EXPECT_EQ(std::string(out + row.before, row.stored), bytes.substr(0, row.stored));
  }
}

// The default configuration announces the three audio streams, then the
// microphone, each with its formats.
TEST_F(AudioOutputTest, DiscoveryCarriesTheAudioSinksAndTheMicrophone) {
  AudioHeadUnit unit;
  ASSERT_TRUE(unit.initialised());
  ASSERT_TRUE(unit.connect()) << unit.lastError();
  std::vector<std::string> audio;
  int lastId = 0;
  for (const auto& service : unit.discovery().services()) {
    EXPECT_GT(service.id(), lastId);
    lastId = service.id();
    if (service.has_media_sink_service() && service.media_sink_service().has_audio_type()) {
      const auto& sink = service.media_sink_service();
      std::string text = ovra::AudioStreamType_Name(sink.audio_type()) + " " +
                         ovra::MediaCodecType_Name(sink.available_type());
      for (const auto& config : sink.audio_configs()) text += " " + config.ShortDebugString();
      audio.push_back(text);
    }
    if (service.has_media_source_service()) {
      audio.push_back("microphone " + service.media_source_service().ShortDebugString());
      EXPECT_EQ(service.id(), unit.discovery().services().rbegin()->id());
    }
  }
  const std::vector<std::string> expected = {
      "AUDIO_STREAM_GUIDANCE MEDIA_CODEC_AUDIO_PCM sampling_rate: 16000 number_of_bits: 16 "
      "number_of_channels: 1 sampling_rate: 48000 number_of_bits: 16 number_of_channels: 1",
      "AUDIO_STREAM_SYSTEM_AUDIO MEDIA_CODEC_AUDIO_PCM sampling_rate: 16000 number_of_bits: 16 "
      "number_of_channels: 1",
      "AUDIO_STREAM_MEDIA MEDIA_CODEC_AUDIO_PCM sampling_rate: 48000 number_of_bits: 16 "
      "number_of_channels: 2",
      "microphone available_type: MEDIA_CODEC_AUDIO_PCM audio_config { sampling_rate: 16000 "
      "number_of_bits: 16 number_of_channels: 1 }",
  };
  EXPECT_EQ(audio, expected);
}

// Explicit audio settings group into one sink per stream type and codec, in
// order of first appearance; the sinks take the service ids right after the
// display's endpoints, the microphone a later one.
TEST_F(AudioOutputTest, AudioSettingsGroupIntoOneSinkPerStream) {
  AudioHeadUnit unit(Settings{{"audioconfig", "1,1,16000,16,1:1,1,48000,16,2:3,1,48000,16,2"}});
  ASSERT_TRUE(unit.initialised());
  ASSERT_TRUE(unit.connect()) << unit.lastError();
  std::vector<std::string> services;
  int displayLast = 0;
  for (const auto& service : unit.discovery().services()) {
    if (service.has_input_source_service()) displayLast = std::max(displayLast, service.id());
    if (service.has_media_sink_service() && service.media_sink_service().video_configs_size()) {
      displayLast = std::max(displayLast, service.id());
    }
    std::string text;
    if (service.has_media_sink_service() && service.media_sink_service().has_audio_type()) {
      text = ovra::AudioStreamType_Name(service.media_sink_service().audio_type()) + " x" +
             std::to_string(service.media_sink_service().audio_configs_size());
    } else if (service.has_media_source_service()) {
      EXPECT_GT(service.id(), displayLast + 2);
      continue;
    } else {
      continue;
    }
    services.push_back(std::to_string(service.id() - displayLast) + " " + text);
  }
  const std::vector<std::string> expected = {"1 AUDIO_STREAM_GUIDANCE x2",
                                             "2 AUDIO_STREAM_MEDIA x1"};
  EXPECT_EQ(services, expected);
  EXPECT_GT(phonepeer::findMicrophone(unit.discovery()), 0);
}

// A known ramp, several times the ring's size, reaches the device callback
// byte for byte across the ring's wrap; one underflow notice, with the
// phone's session, follows each time the stream runs dry after new data.
TEST_F(AudioOutputTest, RampArrivesByteForByteAndEachDryOutIsReportedOnce) {
  AudioHeadUnit unit({}, AudioCallback::legacy,
                     nullptr);
  ASSERT_TRUE(unit.initialised());
  ASSERT_TRUE(unit.connect()) << unit.lastError();
  ASSERT_NO_FATAL_FAILURE(startMediaStream(unit));
  AudioCallback& output = mediaOutput(unit);
  auto stream = openedStream(unit);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->parameters.outputChannels, 2);
  EXPECT_EQ(stream->parameters.inputChannels, 0);
  EXPECT_EQ(stream->parameters.sampleRate, 48000);
  EXPECT_EQ(stream->parameters.format, SampleFormat::kInt16);
  // Before the first payload the silence is not reported.
  EXPECT_TRUE(underflowsWithin(unit.phone(), Millis(100)).empty());

  // The device waits until the ring is nearly full, so that the phone is a
  // second ahead of the device from then on.
  unit.device().mFrozen = true;
  const size_t total = AudioCallback::kRingSize + 123456;
  const std::string sent = ramp(total);
  constexpr size_t kPayload = 12000;
  for (size_t at = 0; at < total; at += kPayload) {
    const std::string piece = sent.substr(at, kPayload);
    if (output.buffered() + piece.size() > AudioCallback::kRingSize) unit.device().mFrozen = false;
    // Never more than the ring holds, so that nothing waits or drops.
    ASSERT_TRUE(waitFor([&] { return output.buffered() + piece.size() <= AudioCallback::kRingSize; }));
    ASSERT_NO_FATAL_FAILURE(sendAndAck(unit, piece));
  }
  unit.device().mFrozen = false;
  ASSERT_TRUE(waitFor([&] { return output.buffered() == 0; }));
  // The ramp holds no zero byte: without the silence around it, the played
  // bytes are the sent ones.
  auto playedRamp = [&] {
    std::lock_guard<std::mutex> guard(stream->lock);
    std::string bytes;
    for (char c : stream->played) {
      if (c != 0) bytes += c;
    }
    return bytes;
  };
  ASSERT_TRUE(waitFor([&] { return playedRamp().size() >= total; }));
  const std::string played = playedRamp();
  size_t differ = 0;
  while (differ < total && differ < played.size() && played[differ] == sent[differ]) ++differ;
  EXPECT_EQ(differ, total) << "the played bytes differ from byte " << differ;
  EXPECT_EQ(played.size(), total);
  // The phone kept the ring filled, so the end is the only dry-out.
  EXPECT_EQ(nextUnderflow(unit.phone()), std::optional<int32_t>(kSession))
      << unit.phone().lastError();
  EXPECT_TRUE(underflowsWithin(unit.phone(), Millis(300)).empty());

  // New data, a new dry-out, exactly one more notice.
  ASSERT_NO_FATAL_FAILURE(sendAndAck(unit, ramp(4096, 99)));
  EXPECT_EQ(nextUnderflow(unit.phone()), std::optional<int32_t>(kSession))
      << unit.phone().lastError();
  EXPECT_TRUE(underflowsWithin(unit.phone(), Millis(200)).empty());

  // After Stop nothing more is reported, and the legacy behaviour closed
  // the stream.
  ASSERT_TRUE(phonepeer::stopMedia(unit.phone(), kMediaChannel));
  ASSERT_TRUE(waitFor([&] { return stream->closed.load(); }));
  EXPECT_TRUE(underflowsWithin(unit.phone(), Millis(200)).empty());
}

// The behaviours over start, stop and start: how many streams are opened and
// whether audio still buffered at the second start survives.
struct BehaviorCase {
  const char* name;
  AudioCallback::BufferBehavior behavior;
  size_t streams;            // streams opened after the second start
  bool bufferedKept;         // the frozen device's audio survives the second start
  bool alreadyPlayingWarning;
};

class BufferBehaviorTest : public AudioSuite,
                           public ::testing::WithParamInterface<BehaviorCase> {};

TEST_P(BufferBehaviorTest, StartStopStart) {
  const BehaviorCase& c = GetParam();
  AudioHeadUnit unit({}, c.behavior);
  ASSERT_TRUE(unit.initialised());
  ASSERT_TRUE(unit.connect()) << unit.lastError();
  ASSERT_NO_FATAL_FAILURE(startMediaStream(unit));
  AudioCallback& output = mediaOutput(unit);
  // The device stalls, so what is sent stays buffered.
  unit.device().mFrozen = true;
  ASSERT_NO_FATAL_FAILURE(sendAndAck(unit, ramp(20000)));
  EXPECT_EQ(output.buffered(), 20000u);
  ASSERT_TRUE(phonepeer::stopMedia(unit.phone(), kMediaChannel));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(phonepeer::startMedia(unit.phone(), kMediaChannel, kSession + 1, 0));
  // The Start is handled once the acknowledgement of a later payload comes.
  ASSERT_NO_FATAL_FAILURE(sendAndAck(unit, ramp(100), kSession + 1));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(unit.device().streams().size(), c.streams);
  if (c.behavior == AudioCallback::legacy) {
    EXPECT_TRUE(unit.device().streams().front()->closed.load());
  }
  EXPECT_EQ(output.buffered(), (c.bufferedKept ? 20000u : 0u) + 100u);
  EXPECT_EQ(err.find("[W]: Audio start: Audio stream already playing.\n") != std::string::npos,
            c.alreadyPlayingWarning)
      << err;
}

INSTANTIATE_TEST_SUITE_P(
    Behaviors, BufferBehaviorTest,
    ::testing::Values(BehaviorCase{"Legacy", AudioCallback::legacy, 2, true, false},
                      BehaviorCase{"ClearOnStart", AudioCallback::clear_on_start, 1, false, true},
                      BehaviorCase{"ClearOnClear", AudioCallback::clear_on_clear, 1, true, true}),
    [](const ::testing::TestParamInfo<BehaviorCase>& info) { return info.param.name; });

// A burst larger than the ring while the device is stalled: the ring takes
// what fits, the reader waits a bounded time and drops the rest with one
// warning; a further payload that does not fit is dropped at once, so pings
// keep being answered while the device stays stalled (how long the reader
// waits is measured by the audio benchmark); once the device drains, whole
// payloads are stored again.
TEST_F(AudioOutputTest, AFullRingHoldsTheReaderOnlyBriefly) {
  AudioHeadUnit unit;
  ASSERT_TRUE(unit.initialised());
  ASSERT_TRUE(unit.connect()) << unit.lastError();
  ASSERT_NO_FATAL_FAILURE(startMediaStream(unit));
  AudioCallback& output = mediaOutput(unit);
  unit.device().mFrozen = true;
  testing::internal::CaptureStderr();
  ASSERT_NO_FATAL_FAILURE(sendAndAck(unit, ramp(300000)));
  EXPECT_EQ(output.buffered(), AudioCallback::kRingSize);
  for (int i = 0; i < 20; ++i) ASSERT_NO_FATAL_FAILURE(sendAndAck(unit, ramp(4000)));
  ASSERT_TRUE(unit.phone().sendPingRequest(42));
  auto pong = unit.phone().readPingResponse();
  ASSERT_TRUE(pong) << unit.phone().lastError();
  EXPECT_EQ(pong->timestamp(), 42);
  unit.device().mFrozen = false;
  ASSERT_TRUE(waitFor([&] { return output.buffered() < AudioCallback::kRingSize - 4000; }));
  ASSERT_NO_FATAL_FAILURE(sendAndAck(unit, ramp(4000)));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string full = "[W]: Audio buffer of stream 3 is full: dropping audio until it drains.\n";
  EXPECT_EQ(countOf(err, full), 1u) << err;
  EXPECT_NE(err.find("[W]: Audio buffer of stream 3 drained: " +
                     std::to_string(300000 - AudioCallback::kRingSize + 20 * 4000) +
                     " bytes were dropped.\n"),
            std::string::npos)
      << err;
}

// 24- and 32-bit configurations are played in their own sample format.
TEST_F(AudioOutputTest, WideSamplesArePlayedInTheirOwnFormat) {
  AudioHeadUnit unit(Settings{{"audioconfig", "3,1,48000,24,2:3,1,44100,32,1"}},
                     AudioCallback::clear_on_clear);
  ASSERT_TRUE(unit.initialised());
  ASSERT_TRUE(unit.connect()) << unit.lastError();
  ASSERT_NO_FATAL_FAILURE(startMediaStream(unit, 0));
  auto stream = openedStream(unit);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->parameters.format, SampleFormat::kInt24);
  ASSERT_TRUE(phonepeer::stopMedia(unit.phone(), kMediaChannel));
  ASSERT_TRUE(phonepeer::startMedia(unit.phone(), kMediaChannel, kSession, 1));
  ASSERT_NO_FATAL_FAILURE(sendAndAck(unit, ramp(6)));
  ASSERT_EQ(unit.device().streams().size(), 2u);
  stream = unit.device().lastStream();
  EXPECT_EQ(stream->parameters.format, SampleFormat::kInt32);
  EXPECT_EQ(stream->parameters.sampleRate, 44100);
  // Each callback takes whole 4-byte samples.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> guard(stream->lock);
    return stream->played.size() >= AudioCallback::kFramesPerBuffer * 4;
  }));
  std::lock_guard<std::mutex> guard(stream->lock);
  EXPECT_EQ(stream->played.size() % (AudioCallback::kFramesPerBuffer * 4), 0u);
  EXPECT_EQ(stream->played.substr(0, 6), ramp(6));
}

// 24-bit stereo frames whose two samples are equal and whose bytes are never
// zero; frame i carries a number that finds it again among the silence.
std::string stereo24(size_t frames, size_t first) {
  std::string out;
  for (size_t i = first; i < first + frames; ++i) {
    const char sample[3] = {static_cast<char>(1 + i % 255), static_cast<char>(1 + i / 255 % 255),
                            static_cast<char>(1 + i / 65025 % 255)};
    out.append(sample, 3);
    out.append(sample, 3);
  }
  return out;
}

// The ring (262,144 bytes) is no multiple of a 24-bit stereo frame: a burst
// larger than it is stored and dropped in whole frames, so that what follows
// before the ring runs dry plays with its samples in place.
TEST_F(AudioOutputTest, AnOverflowKeepsWideFramesWhole) {
  constexpr size_t kFrame = 6;
  AudioHeadUnit unit(Settings{{"audioconfig", "3,1,48000,24,2"}});
  ASSERT_TRUE(unit.initialised());
  ASSERT_TRUE(unit.connect()) << unit.lastError();
  ASSERT_NO_FATAL_FAILURE(startMediaStream(unit));
  AudioCallback& output = mediaOutput(unit);
  auto stream = openedStream(unit);
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->parameters.format, SampleFormat::kInt24);
  unit.device().mFrozen = true;
  testing::internal::CaptureStderr();
  constexpr size_t kBurst = 50000;  // frames
  ASSERT_NO_FATAL_FAILURE(sendAndAck(unit, stereo24(kBurst, 0)));
  constexpr size_t kKept = AudioCallback::kRingSize / kFrame;
  EXPECT_EQ(output.buffered(), kKept * kFrame);
  // The device plays again; the next payload comes long before the ring
  // runs dry.
  constexpr size_t kNext = 1000;  // frames
  unit.device().mFrozen = false;
  ASSERT_TRUE(
      waitFor([&] { return output.buffered() + kNext * kFrame <= AudioCallback::kRingSize; }));
  ASSERT_NO_FATAL_FAILURE(sendAndAck(unit, stereo24(kNext, kBurst)));
  ASSERT_TRUE(waitFor([&] { return output.buffered() == 0; }, testsupport::deadline()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[W]: Audio buffer of stream 3 drained: " +
                     std::to_string((kBurst - kKept) * kFrame) + " bytes were dropped.\n"),
            std::string::npos)
      << err;

  const std::string expected = stereo24(kKept, 0) + stereo24(kNext, kBurst);
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> guard(stream->lock);
    return std::count_if(stream->played.begin(), stream->played.end(),
                         [](char c) { return c != 0; }) >= static_cast<long>(expected.size());
  }));
  std::lock_guard<std::mutex> guard(stream->lock);
  const std::string& played = stream->played;
  ASSERT_EQ(played.size() % kFrame, 0u);
  // Every frame the device played has its two samples equal, and the frames
  // that are not silence are the stored ones in order.
  std::string frames;
  size_t unequal = 0;
  for (size_t at = 0; at < played.size(); at += kFrame) {
    if (played.compare(at, 3, played, at + 3, 3) != 0) ++unequal;
    if (played.compare(at, kFrame, std::string(kFrame, '\0')) != 0) frames.append(played, at, kFrame);
  }
  EXPECT_EQ(unequal, 0u);
  EXPECT_TRUE(frames == expected) << "played " << frames.size() << " bytes, expected "
                                  << expected.size();
}

// Bit depths the output cannot play are refused at start-up.
TEST(AudioConfigurationTest, UnplayableBitDepthsAreRefused) {
  const struct {
    const char* text;
    bool ok;
    size_t entries;
  } rows[] = {
      {"1,1,16000,16,1", true, 1},
      {"1,1,16000,24,1:3,1,48000,32,2", true, 2},
      {"1,1,16000,8,1", false, 0},
      {"3,1,48000,16,2:1,1,16000,20,1", false, 1},
      {"1,1,16000,0,1", false, 0},
  };
  for (const auto& row : rows) {
    std::vector<SdlApp::AudioConfigEntry> entries;
    testing::internal::CaptureStderr();
    EXPECT_EQ(SdlApp::parseAudioConfiguration(row.text, &entries), row.ok) << row.text;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(entries.size(), row.entries) << row.text;
    EXPECT_EQ(err.find("Audio samples must have 16, 24 or 32 bits") != std::string::npos, !row.ok)
        << err;
  }
}

TEST_F(AudioOutputTest, AnUnplayableBitDepthFailsInit) {
  testing::internal::CaptureStderr();
  AudioHeadUnit unit(Settings{{"audioconfig", "3,1,48000,16,2:1,1,16000,8,1"}});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(unit.initialised());
  EXPECT_NE(err.find("[E]: Invalid audioconfig setting. 1,1,16000,8,1\n"), std::string::npos)
      << err;
  // The output of the good entry before it was built, for the teardown.
  EXPECT_EQ(unit.app().getAudioMixers().size(), 1u);
}

// Without an output device start-up says so once; the audio is then
// acknowledged and dropped, and no stream is opened.
TEST_F(AudioOutputTest, WithoutAnOutputDeviceAudioIsAcknowledgedAndDropped) {
  testing::internal::CaptureStderr();
  AudioHeadUnit unit({}, AudioCallback::legacy,
                     [](FakeAudioDevice& device) { device.mHasOutput = false; });
  ASSERT_TRUE(unit.initialised());
  ASSERT_TRUE(unit.connect()) << unit.lastError();
  ASSERT_NO_FATAL_FAILURE(startMediaStream(unit));
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(sendAndAck(unit, ramp(4000)));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(err, "No sound output device"), 1u) << err;
  EXPECT_EQ(err.find("portaudio"), std::string::npos) << err;
  EXPECT_TRUE(unit.device().streams().empty());
  EXPECT_EQ(mediaOutput(unit).buffered(), 0u);
  EXPECT_TRUE(underflowsWithin(unit.phone(), Millis(100)).empty());
}

// The sound device starts beside the rest of start-up: starting returns at
// once, every audio user waits until the start has ended, and shutting down
// waits for it too. A start that fails leaves the device unavailable.
TEST(SoundStartTest, TheDeviceStartsBesideTheProgram) {
  struct SlowDevice : FakeAudioDevice {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    int result = 0;
    int initialize() override {
      entered = true;
      released.wait();
      return result;
    }
  };
  for (const int result : {0, FakeAudioDevice::kOpenFailed}) {
    SCOPED_TRACE(result);
    auto device = std::make_shared<SlowDevice>();
    device->result = result;
    installAudioDevice(device);
    testing::internal::CaptureStderr();
    AudioCallback::initializePortAudio(AudioCallback::legacy);
    waitFor([&] { return device->entered.load(); });
    auto available = std::async(std::launch::async, [] {
      return AudioCallback::isPortAudioAvailable();
    });
    EXPECT_EQ(available.wait_for(Millis(50)), std::future_status::timeout);
    device->release.set_value();
    EXPECT_EQ(available.get(), result == 0);
    AudioCallback::shutdownPortAudio();
    EXPECT_FALSE(AudioCallback::isPortAudioAvailable());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(err, "An error occurred while using the portaudio stream"),
              result == 0 ? 0u : 1u)
        << err;
    installAudioDevice(nullptr);
  }
}

}  // namespace
}  // namespace audiotest
