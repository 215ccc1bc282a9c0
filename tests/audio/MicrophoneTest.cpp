// The microphone end to end in process: the phone peer opens, acknowledges
// and closes the application's microphone, whose capture runs on the fake
// device or reads an injected recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "AudioFocusManager.h"
#include "AudioHeadUnit.h"
#include "CommandManager.h"
#include "Microphone.h"
#include "PeerMedia.h"

namespace audiotest {
namespace {

using phonepeer::PhonePeer;

constexpr uint8_t kMicChannel = 6;
constexpr size_t kBufferBytes = Microphone::kFramesPerBuffer * 2;
// A capture period is 64 ms: three of them pass in this window.
constexpr Millis kQuiet(200);

// Captured samples count up from 1, so that every buffer is told apart.
void countingInput(FakeAudioDevice& device) {
  auto next = std::make_shared<uint16_t>(1);
  device.mInputSource = [next](void* input, size_t bytes) {
    auto* samples = static_cast<uint8_t*>(input);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
      samples[i] = static_cast<uint8_t>(*next);
      samples[i + 1] = static_cast<uint8_t>(*next >> 8);
      ++*next;
    }
  };
}

// The first sample of a buffer.
uint16_t firstSample(const std::string& bytes) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) |
                               (static_cast<uint8_t>(bytes[1]) << 8));
}

class MicrophoneTest : public AudioSuite {
 protected:
  void open(AudioHeadUnit& unit) {
    ASSERT_TRUE(unit.initialised());
    ASSERT_TRUE(unit.connect()) << unit.lastError();
    const int service = phonepeer::findMicrophone(unit.discovery());
    ASSERT_GT(service, 0);
    ASSERT_EQ(unit.phone().openChannel(kMicChannel, service), 0) << unit.phone().lastError();
  }
  // The status of the answer to a request.
  int request(AudioHeadUnit& unit, bool open, int maxUnacked) {
    EXPECT_TRUE(phonepeer::sendMicrophoneRequest(unit.phone(), kMicChannel, open, maxUnacked));
    auto response = phonepeer::readMicrophoneResponse(unit.phone(), kMicChannel);
    EXPECT_TRUE(response) << unit.phone().lastError();
    if (!response) return 1;
    EXPECT_EQ(response->has_session_id(), response->status() == 0);
    if (response->has_session_id()) {
      EXPECT_EQ(response->session_id(), 0);
    }
    return response->status();
  }
  std::string readBuffer(AudioHeadUnit& unit) {
    auto data = phonepeer::readMediaData(unit.phone(), kMicChannel);
    EXPECT_TRUE(data) << unit.phone().lastError();
    if (!data) return std::string();
    EXPECT_EQ(data->bytes.size(), kBufferBytes);
    return data->bytes;
  }
  bool ack(AudioHeadUnit& unit, uint32_t count) {
    return phonepeer::sendMediaAck(unit.phone(), kMicChannel, Microphone::kSession, count);
  }
};

// A window of 2: two buffers at once, then one per acknowledgement, the
// oldest waiting one first.
TEST_F(MicrophoneTest, OpenWithAWindowOfTwoSendsTwoThenOnePerAck) {
  AudioHeadUnit unit({}, AudioCallback::legacy, countingInput);
  ASSERT_NO_FATAL_FAILURE(open(unit));
  ASSERT_EQ(request(unit, true, 2), 0);
  auto stream = unit.device().lastStream();
  ASSERT_TRUE(stream);
  // Capture only: no output channel carries unwritten samples anywhere.
  EXPECT_EQ(stream->parameters.inputChannels, 1);
  EXPECT_EQ(stream->parameters.outputChannels, 0);
  EXPECT_EQ(stream->parameters.sampleRate, 16000);
  EXPECT_EQ(stream->parameters.framesPerBuffer, Microphone::kFramesPerBuffer);
  std::vector<uint16_t> firsts;
  firsts.push_back(firstSample(readBuffer(unit)));
  firsts.push_back(firstSample(readBuffer(unit)));
  EXPECT_TRUE(unit.phone().expectSilence(kQuiet));
  ASSERT_TRUE(waitFor([&] { return unit.app().getMicrophone()->pending() >= 1; }));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ack(unit, 1));
    firsts.push_back(firstSample(readBuffer(unit)));
    EXPECT_TRUE(unit.phone().expectSilence(kQuiet));
  }
  const std::vector<uint16_t> expected = {1, 1 + 1024, 1 + 2048, 1 + 3072};
  EXPECT_EQ(firsts, expected);
  // An acknowledgement for another session releases nothing.
  ASSERT_TRUE(phonepeer::sendMediaAck(unit.phone(), kMicChannel, 3, 1));
  EXPECT_TRUE(unit.phone().expectSilence(kQuiet));
  // The close drops what waits; a second close and a second open are refused.
  ASSERT_EQ(request(unit, false, 0), 0);
  EXPECT_EQ(unit.app().getMicrophone()->pending(), 0u);
  EXPECT_TRUE(stream->closed.load());
  EXPECT_EQ(request(unit, false, 0), -1);
  ASSERT_EQ(request(unit, true, 2), 0);
  EXPECT_EQ(request(unit, true, 2), -1);
}

// Acknowledging more than the window stops capture; nothing more is sent,
// and the phone can open the microphone again.
TEST_F(MicrophoneTest, OverAcknowledgementStopsCapture) {
  AudioHeadUnit unit({}, AudioCallback::legacy, countingInput);
  ASSERT_NO_FATAL_FAILURE(open(unit));
  ASSERT_EQ(request(unit, true, 2), 0);
  readBuffer(unit);
  readBuffer(unit);
  ASSERT_TRUE(waitFor([&] { return unit.app().getMicrophone()->pending() >= 1; }));
  ASSERT_TRUE(ack(unit, 3));
  auto stream = unit.device().lastStream();
  ASSERT_TRUE(waitFor([&] { return stream->closed.load(); }));
  EXPECT_FALSE(unit.app().getMicrophone()->isOpen());
  EXPECT_TRUE(unit.phone().expectSilence(kQuiet));
  EXPECT_EQ(request(unit, true, 1), 0);
  readBuffer(unit);
}

// Acknowledgements with nothing outstanding do not widen the window.
TEST_F(MicrophoneTest, TheUnacknowledgedCountNeverGoesBelowZero) {
  AudioHeadUnit unit({}, AudioCallback::legacy, countingInput);
  ASSERT_NO_FATAL_FAILURE(open(unit));
  unit.device().mFrozen = true;
  ASSERT_EQ(request(unit, true, 2), 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ack(unit, 1));
  ASSERT_TRUE(ack(unit, 2));
  // The acknowledgements are handled in order with a later request.
  EXPECT_EQ(request(unit, true, 2), -1);
  EXPECT_EQ(unit.app().getMicrophone()->unacknowledged(), 0);
  unit.device().mFrozen = false;
  readBuffer(unit);
  readBuffer(unit);
  EXPECT_TRUE(unit.phone().expectSilence(kQuiet));
  EXPECT_EQ(unit.app().getMicrophone()->unacknowledged(), 2);
}

// A phone that stops acknowledging: a few seconds of audio wait, the oldest
// is dropped beyond, with one warning.
TEST_F(MicrophoneTest, ThePendingQueueIsBounded) {
  AudioHeadUnit unit({}, AudioCallback::legacy, [](FakeAudioDevice& device) {
    countingInput(device);
    device.mSpeed = 16.0;
  });
  ASSERT_NO_FATAL_FAILURE(open(unit));
  testing::internal::CaptureStderr();
  ASSERT_EQ(request(unit, true, 1), 0);
  const std::string first = readBuffer(unit);
  Microphone& microphone = *unit.app().getMicrophone();
  auto stream = unit.device().lastStream();
  const uint64_t beyond = Microphone::kMaxPending + 20;
  ASSERT_TRUE(waitFor([&] { return stream->callbacks.load() > beyond; }));
  EXPECT_EQ(microphone.pending(), Microphone::kMaxPending);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(err, "dropping the oldest buffers"), 1u) << err;
  // What waits is the newest audio.
  ASSERT_TRUE(ack(unit, 1));
  const std::string next = readBuffer(unit);
  EXPECT_GT(firstSample(next), firstSample(first) + 1024 * 20);
}

// Requests that cannot be carried out: refused while rejecting, an error
// status when capture cannot start (the stream that failed is closed, so
// the next open works) or there is no input device.
TEST_F(MicrophoneTest, RefusedAndFailedOpens) {
  AudioHeadUnit unit({}, AudioCallback::legacy, countingInput);
  ASSERT_NO_FATAL_FAILURE(open(unit));
  Microphone& microphone = *unit.app().getMicrophone();
  testing::internal::CaptureStderr();
  microphone.SetRejectMicrophoneRequests(true);
  EXPECT_EQ(request(unit, true, 2), -1);
  EXPECT_TRUE(unit.device().streams().empty());
  microphone.SetRejectMicrophoneRequests(false);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[I]: Rejecting mic requests.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[I]: Accepting mic requests.\n"), std::string::npos) << err;

  unit.device().mFailStarts = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(request(unit, true, 2), ovra::STATUS_INTERNAL_ERROR);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[E]: Error message: The fake device cannot start this stream\n"),
            std::string::npos)
      << err;
  ASSERT_EQ(unit.device().streams().size(), 1u);
  EXPECT_TRUE(unit.device().streams()[0]->closed.load());
  EXPECT_FALSE(microphone.isOpen());
  EXPECT_EQ(request(unit, true, 2), 0);
  readBuffer(unit);
  EXPECT_EQ(request(unit, false, 0), 0);

  unit.device().mHasInput = false;
  EXPECT_EQ(request(unit, true, 2), ovra::STATUS_INTERNAL_ERROR);
  EXPECT_TRUE(unit.phone().expectSilence(kQuiet));
}

// ---------------------------------------------------------------------------
// Injected recordings

std::string le16(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16)); }

// A WAV file: RIFF header, a LIST chunk to skip, the format and the samples.
std::string wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                const std::string& samples) {
  std::string format = le16(tag) + le16(channels) + le32(rate) +
                       le32(rate * channels * bits / 8) + le16(channels * bits / 8) + le16(bits);
  std::string body = "WAVE";
  body += "LIST" + le32(5) + "INFO!" + std::string(1, '\0');  // odd size, padded
  body += "fmt " + le32(static_cast<uint32_t>(format.size())) + format;
  body += "data" + le32(static_cast<uint32_t>(samples.size())) + samples;
  // Bytes after the data chunk are no samples.
  body += "junk" + le32(4) + "JUNK";
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

struct RecordingCase {
  const char* name;
  std::string file;
  bool accepted;
  std::string firstBytes;  // what the phone gets first when accepted
};

std::string samples(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += le16(static_cast<uint16_t>(0x1000 + i));
  return out;
}

class RecordingTest : public MicrophoneTest,
                      public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(RecordingTest, SendsTheSamplesOnly) {
  const RecordingCase& c = GetParam();
  AudioHeadUnit unit;
  ASSERT_NO_FATAL_FAILURE(open(unit));
  char path[] = "/tmp/olvane-mic-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  { std::ofstream(path, std::ios::binary) << c.file; }
  Microphone& microphone = *unit.app().getMicrophone();
  testing::internal::CaptureStderr();
  const bool played = microphone.PlayFile(path);
  const std::string err = testing::internal::GetCapturedStderr();
  unlink(path);
  EXPECT_EQ(played, c.accepted) << err;
  if (!c.accepted) {
    EXPECT_NE(err.find("[E]: The file '" + std::string(path) +
                       "' is not a 16 kHz 16-bit mono PCM WAV file.\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(microphone.isInjecting());
    return;
  }
  ASSERT_EQ(request(unit, true, 8), 0);
  std::string received = readBuffer(unit);
  received += readBuffer(unit);
  ASSERT_GE(received.size(), c.firstBytes.size());
  EXPECT_EQ(received.substr(0, c.firstBytes.size()), c.firstBytes);
  // Silence after the recording.
  EXPECT_EQ(received.substr(c.firstBytes.size()),
            std::string(received.size() - c.firstBytes.size(), '\0'));
  // The recording stays the input until the phone closes the microphone.
  EXPECT_TRUE(microphone.isInjecting());
  EXPECT_EQ(request(unit, false, 0), 0);
  EXPECT_FALSE(microphone.isInjecting());
}

const std::string kSamples = samples(1500);  // more than one buffer

INSTANTIATE_TEST_SUITE_P(
    Files, RecordingTest,
    ::testing::Values(
        RecordingCase{"Wav", wav(1, 1, 16000, 16, kSamples), true, kSamples},
        RecordingCase{"WavExtensible",
                      [] {
                        // WAVE_FORMAT_EXTENSIBLE with the PCM sub-format.
                        std::string file = wav(0xFFFE, 1, 16000, 16, kSamples);
                        const std::string extension = le16(22) + le16(16) + le32(4) + le16(1) +
                                                      std::string(14, 'g');
                        const size_t at = file.find("fmt ");
                        file.replace(at + 4, 4, le32(40));
                        file.insert(at + 8 + 16, extension);
                        file.replace(4, 4, le32(static_cast<uint32_t>(file.size() - 8)));
                        return file;
                      }(),
                      true, kSamples},
        RecordingCase{"Raw", kSamples, true, kSamples},
        RecordingCase{"RawShorterThanABuffer", "RIFX1234", true, "RIFX1234"},
        RecordingCase{"WavStereo", wav(1, 2, 16000, 16, kSamples), false, ""},
        RecordingCase{"Wav44100", wav(1, 1, 44100, 16, kSamples), false, ""},
        RecordingCase{"Wav8Bit", wav(1, 1, 16000, 8, kSamples), false, ""},
        RecordingCase{"WavFloat", wav(3, 1, 16000, 32, kSamples), false, ""},
        RecordingCase{"WavWithoutData", wav(1, 1, 16000, 16, "").substr(0, 44), false, ""}),
    [](const ::testing::TestParamInfo<RecordingCase>& info) { return info.param.name; });

// The commands' operations around a recording: the hint without one, the
// refusal while rejecting (the path is still remembered), the refusal while
// one is being injected.
TEST_F(MicrophoneTest, PlayingAgainAndRefusals) {
  AudioHeadUnit unit;
  ASSERT_NO_FATAL_FAILURE(open(unit));
  Microphone& microphone = *unit.app().getMicrophone();
  char path[] = "/tmp/olvane-mic-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  { std::ofstream(path, std::ios::binary) << kSamples; }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(microphone.PlayPreviousFile());
  microphone.SetRejectMicrophoneRequests(true);
  EXPECT_FALSE(microphone.PlayFile(path));
  microphone.SetRejectMicrophoneRequests(false);
  EXPECT_TRUE(microphone.PlayPreviousFile());
  EXPECT_TRUE(microphone.isInjecting());
  EXPECT_FALSE(microphone.PlayFile(path));
  const std::string err = testing::internal::GetCapturedStderr();
  unlink(path);
  const std::vector<std::string> lines = {
      "[E]: You have not played voice before, please try using the \"mic play\" command first.\n",
      "[E]: Microphone requests are being rejected.\n",
      "[E]: The microphone is currently in use, please try again later.\n",
  };
  for (const auto& line : lines) EXPECT_NE(err.find(line), std::string::npos) << line << err;
}

// The mic commands as typed on the console: the recording is injected and
// the search key makes the phone listen, unless its voice session already
// runs; a file that cannot be read (missing, a directory, a device, too
// large) sends nothing.
TEST_F(MicrophoneTest, MicCommands) {
  AudioHeadUnit unit({}, AudioCallback::legacy, nullptr, "[keycodes]\nsearch=true\n");
  ASSERT_NO_FATAL_FAILURE(open(unit));
  constexpr uint8_t kInputChannel = 2;
  int inputService = -1;
  for (const auto& service : unit.discovery().services()) {
    if (service.has_input_source_service()) inputService = service.id();
  }
  ASSERT_EQ(unit.phone().openChannel(kInputChannel, inputService), 0);
  ovra::KeyBindingRequest binding;
  binding.add_keycodes(ovra::KEYCODE_SEARCH);
  ASSERT_TRUE(unit.phone().sendMessage(kInputChannel, ovra::INPUT_MESSAGE_KEY_BINDING_REQUEST,
                                       binding));
  ASSERT_TRUE(unit.phone().expectMessage(kInputChannel, ovra::INPUT_MESSAGE_KEY_BINDING_RESPONSE));
  // The search keys sent: `expected` of them as they come, then any more
  // until none comes for the window.
  auto searchKeys = [&](Millis window, size_t expected = 0) {
    std::vector<std::string> keys;
    for (;;) {
      auto report = unit.phone().expectProto<ovra::InputReport>(
          kInputChannel, ovra::INPUT_MESSAGE_INPUT_REPORT,
          keys.size() < expected ? PhonePeer::kUseDefault : window);
      if (!report) return keys;
      for (const auto& key : report->key_event().keys()) {
        keys.push_back(std::to_string(key.keycode()) + (key.down() ? " down" : " up"));
      }
    }
  };
  const std::vector<std::string> pressAndRelease = {"84 down", "84 up"};

  char path[] = "/tmp/olvane-mic-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  { std::ofstream(path, std::ios::binary) << wav(1, 1, 16000, 16, kSamples); }
  CommandManager& commands = *unit.app().getCommandManager();
  Microphone& microphone = *unit.app().getMicrophone();

  // Files that cannot be read, and what is not a file: refused with the
  // reason, before anything is read from a device or an oversized file.
  char large[] = "/tmp/olvane-mic-large-XXXXXX";
  const int largeFd = mkstemp(large);
  ASSERT_GE(largeFd, 0);
  ASSERT_EQ(ftruncate(largeFd, static_cast<off_t>(Microphone::kMaxRecordingBytes) + 1), 0);
  close(largeFd);
  const struct {
    std::string path;
    std::string reason;
  } unreadable[] = {
      {"/nonexistent/voice.wav", "No such file or directory"},
      {"/tmp", "it is a directory"},
      {"/dev/zero", "it is a device"},
      {large, "it is larger than 32 MiB"},
  };
  std::string err;
  for (const auto& row : unreadable) {
    testing::internal::CaptureStderr();
    commands.ProcessCommand("mic play " + row.path);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[E]: Could not read '" + row.path + "': " + row.reason + ".\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[E]: The file '" + row.path + "' cannot be opened for reading.\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(searchKeys(Millis(100)).empty()) << row.path;
    EXPECT_FALSE(microphone.isInjecting()) << row.path;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(microphone.PlayFile(row.path)) << row.path;
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[E]: Could not read '" + row.path + "': " + row.reason + ".\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(microphone.isInjecting()) << row.path;
  }
  unlink(large);

  commands.ProcessCommand(std::string("mic play ") + path);
  EXPECT_EQ(searchKeys(Millis(300), pressAndRelease.size()), pressAndRelease);
  EXPECT_TRUE(microphone.isInjecting());
  ASSERT_EQ(request(unit, true, 4), 0);
  EXPECT_EQ(readBuffer(unit).substr(0, 64), kSamples.substr(0, 64));
  ASSERT_EQ(request(unit, false, 0), 0);

  // "mic reject" takes exactly "on" or "off".
  testing::internal::CaptureStderr();
  commands.ProcessCommand("mic reject yes");
  commands.ProcessCommand("mic reject on");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(err, "mic requests."), 1u) << err;
  EXPECT_EQ(request(unit, true, 4), -1);
  commands.ProcessCommand("mic reject off");

  // With the phone's voice session running no search key is sent.
  unit.app().getAudioFocusManager()->SetVoiceSessionStatus(ovra::VOICE_SESSION_START);
  commands.ProcessCommand("mic repeat");
  EXPECT_TRUE(searchKeys(Millis(200)).empty());
  EXPECT_TRUE(microphone.isInjecting());
  unit.app().getAudioFocusManager()->SetVoiceSessionStatus(ovra::VOICE_SESSION_END);
  unlink(path);

  commands.ProcessCommand("mic begin");
  EXPECT_EQ(searchKeys(Millis(300), pressAndRelease.size()), pressAndRelease);
}

}  // namespace
}  // namespace audiotest
