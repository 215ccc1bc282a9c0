// The decoding pipeline on its own: the queue with its emulated depth, the
// codec configuration's place among the frames, restarts, failures, and
// OpenH264 on its named thread decoding clips made by libx264, compared
// with ffmpeg's decoding of the same clips.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "H264Clip.h"
#include "RecordingOutput.h"
#include "TestTime.h"
#include "VideoDecoder.h"

namespace videotest {
namespace {

using std::chrono::milliseconds;

// Pictures of a decoded clip must match ffmpeg's decoding at least this well.
constexpr double kMinPsnrDb = 40.0;

// A back end without a codec or thread: the test plays the decoding thread.
struct FakeControl {
  bool initResult = true;
  bool startResult = true;
  int starts = 0;
  int stops = 0;
};
FakeControl gFake;

class FakeBackEnd : public DecoderImpl {
 public:
  explicit FakeBackEnd(VideoDecoder* owner) : DecoderImpl(owner) { last = this; }
  ~FakeBackEnd() override {
    if (last == this) last = nullptr;
  }
  bool init() override { return gFake.initResult; }
  bool start() override {
    ++gFake.starts;
    return gFake.startResult;
  }
  void stop() override { ++gFake.stops; }
  static FakeBackEnd* last;
};
FakeBackEnd* FakeBackEnd::last = nullptr;

std::unique_ptr<DecoderImpl> makeFake(VideoDecoder* owner) {
  return std::make_unique<FakeBackEnd>(owner);
}

class FakeDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { gFake = FakeControl(); }

  void queue(VideoDecoder& decoder, int session, uint64_t timestamp, const std::string& bytes) {
    std::string copy = bytes;
    decoder.dataAvailableCallback(session, timestamp, reinterpret_cast<uint8_t*>(&copy[0]),
                                  copy.size());
  }
  // Plays one round of the decoding thread; the frame's bytes, or nothing.
  bool take(std::string* bytes) {
    std::vector<uint8_t> data;
    if (!FakeBackEnd::last->dequeueEncodedFrame(&data)) return false;
    bytes->assign(data.begin(), data.end());
    return true;
  }

  RecordingOutput output;
};

std::vector<uint32_t> sessionsOf(const std::vector<RecordingOutput::Got>& got) {
  std::vector<uint32_t> sessions;
  for (const auto& g : got) sessions.push_back(g.session);
  return sessions;
}

TEST_F(FakeDecoderTest, HoldsBackTheEmulatedDepth) {
  struct Case {
    int depth;
    int queued;
    int takenBeforeMore;
  };
  // A negative depth counts as none.
  const Case cases[] = {{0, 3, 3}, {2, 3, 1}, {2, 2, 0}, {-3, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    VideoDecoder decoder(&output, &makeFake);
    decoder.SetEmulatedAdditionalDepth(c.depth);
    for (int i = 0; i < c.queued; ++i) queue(decoder, 1, i, "frame" + std::to_string(i));
    int taken = 0;
    std::string bytes;
    while (take(&bytes)) {
      EXPECT_EQ(bytes, "frame" + std::to_string(taken));
      ++taken;
    }
    EXPECT_EQ(taken, c.takenBeforeMore);
    // Each further frame releases one more.
    queue(decoder, 1, 99, "frame" + std::to_string(c.queued));
    EXPECT_TRUE(take(&bytes));
    EXPECT_EQ(bytes, "frame" + std::to_string(taken));
    EXPECT_FALSE(take(&bytes));
  }
}

TEST_F(FakeDecoderTest, ReportsABacklogWithTheAgeOfTheTakenFrame) {
  VideoDecoder decoder(&output, &makeFake);
  for (int i = 0; i < 8; ++i) queue(decoder, 1, i, "f");
  std::string bytes;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(take(&bytes));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[E]: !!!!  we have 7 frames backlog! delay is "), std::string::npos) << log;
  // Five left beyond the depth is no backlog yet.
  ASSERT_TRUE(take(&bytes));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(take(&bytes));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(FakeDecoderTest, CodecConfigurationIsAcknowledgedInItsPlaceWithSessionZero) {
  VideoDecoder decoder(&output, &makeFake);
  ovra::UiConfig ui;
  ui.mutable_margins()->set_top(7);
  decoder.mUiConfig = ui;
  queue(decoder, 4, 100, "before");
  std::string config = "sps+pps";
  EXPECT_EQ(decoder.codecConfigCallback(reinterpret_cast<uint8_t*>(&config[0]), config.size()), 0);
  queue(decoder, 4, 101, "after");

  std::vector<std::string> taken;
  std::string bytes;
  while (take(&bytes)) taken.push_back(bytes);
  EXPECT_EQ(taken, (std::vector<std::string>{"before", "sps+pps", "after"}));
  auto got = output.got();
  EXPECT_EQ(sessionsOf(got), (std::vector<uint32_t>{4, 0, 4}));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].timestamp, 100u);
  EXPECT_EQ(got[1].timestamp, 0u);
  EXPECT_EQ(got[2].timestamp, 101u);
  // Each frame carries the UI configuration in use when it arrived.
  EXPECT_EQ(got[0].uiConfig, "margins { top: 7 }");
}

TEST_F(FakeDecoderTest, SelectingAConfigurationRestartsWithAnEmptyQueue) {
  VideoDecoder decoder(&output, &makeFake);
  for (int i = 0; i < 3; ++i) queue(decoder, 1, i, "old");
  decoder.sourceVideoConfigCallback(0);
  EXPECT_EQ(gFake.stops, 1);
  EXPECT_EQ(gFake.starts, 1);
  EXPECT_EQ(decoder.queuedFrames(), 0u);
  EXPECT_EQ(FakeBackEnd::last->mWidth, 800);
  EXPECT_EQ(FakeBackEnd::last->mHeight, 480);
  EXPECT_EQ(FakeBackEnd::last->mDpi, 160);
  // The dropped frames were never acknowledged.
  EXPECT_TRUE(output.got().empty());
  queue(decoder, 2, 5, "new");
  std::string bytes;
  ASSERT_TRUE(take(&bytes));
  EXPECT_EQ(bytes, "new");
}

TEST_F(FakeDecoderTest, AFailedStartIsReportedAndFramesDoNotPileUp) {
  VideoDecoder decoder(&output, &makeFake);
  gFake.startResult = false;
  ::testing::internal::CaptureStderr();
  decoder.sourceVideoConfigCallback(0);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[E]: Can't start decoder"), std::string::npos) << log;
  for (int i = 0; i < 10; ++i) queue(decoder, 1, i, "f");
  EXPECT_EQ(decoder.queuedFrames(), 0u);

  // The phone's next choice tries again.
  gFake.startResult = true;
  decoder.sourceVideoConfigCallback(0);
  queue(decoder, 1, 11, "f");
  EXPECT_EQ(decoder.queuedFrames(), 1u);
}

TEST_F(FakeDecoderTest, StopEndsDecodingForGood) {
  VideoDecoder decoder(&output, &makeFake);
  decoder.sourceVideoConfigCallback(0);
  queue(decoder, 1, 1, "f");
  decoder.stop();
  EXPECT_EQ(decoder.queuedFrames(), 0u);
  const int starts = gFake.starts;
  // The transport may still deliver until it is shut down.
  decoder.sourceVideoConfigCallback(0);
  queue(decoder, 1, 2, "f");
  EXPECT_EQ(gFake.starts, starts);
  EXPECT_EQ(decoder.queuedFrames(), 0u);
}

TEST_F(FakeDecoderTest, InitFailsWhenTheCodecCannotBeHad) {
  gFake.initResult = false;
  VideoDecoder decoder(&output, &makeFake);
  EXPECT_FALSE(decoder.init());
}

TEST_F(FakeDecoderTest, VideoFocusPassesOnlyTheMode) {
  VideoDecoder decoder(&output, &makeFake);
  decoder.videoFocusCallback(2, 1);
  decoder.videoFocusCallback(4, 0);
  EXPECT_EQ(output.focus(), (std::vector<int>{2, 4}));
  EXPECT_EQ(decoder.setupCallback(ovra::MEDIA_CODEC_VIDEO_VP9), 0);
}

// A phone that ignores its acknowledgement window: the queue is bounded in
// frames and bytes; on overflow what waits is dropped and acknowledged with
// one log line, and pictures are dropped (and acknowledged) until the next
// IDR picture, from which decoding resumes.
TEST_F(FakeDecoderTest, AFloodIsDroppedAndDecodingResumesAtTheNextIdrPicture) {
  const std::string idr("\x00\x00\x00\x01\x65\x88\x84", 7);
  const std::string inter("\x00\x00\x00\x01\x41\x9a\x02", 7);
  const size_t kFrames = VideoDecoder::kMaxQueuedFrames;
  const size_t kBigFrame = VideoDecoder::kMaxQueuedBytes / 8;
  struct Case {
    std::string name;
    int depth;
    bool codecConfigFirst;
    size_t frameBytes;      // padding behind the NAL unit
    size_t framesThatFit;   // pictures queued before the overflow
  };
  const Case cases[] = {
      {"frames", 0, false, 0, kFrames},
      {"frames beyond the emulated depth", 3, false, 0, kFrames + 3},
      {"frames after the codec configuration", 0, true, 0, kFrames - 1},
      {"bytes", 0, false, kBigFrame, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingOutput out;
    VideoDecoder decoder(&out, &makeFake);
    decoder.SetEmulatedAdditionalDepth(c.depth);
    std::string config = "\x00\x00\x00\x01\x67sps\x00\x00\x00\x01\x68pps";
    if (c.codecConfigFirst) {
      decoder.codecConfigCallback(reinterpret_cast<uint8_t*>(&config[0]), config.size());
    }
    const std::string padding(c.frameBytes, 'x');
    ::testing::internal::CaptureStderr();
    uint64_t timestamp = 0;
    for (size_t i = 0; i < c.framesThatFit; ++i) queue(decoder, 5, ++timestamp, inter + padding);
    EXPECT_TRUE(out.got().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // The overflow: everything waiting and the new picture are dropped and
    // acknowledged; a codec configuration stays for the pictures to come.
    ::testing::internal::CaptureStderr();
    queue(decoder, 5, ++timestamp, inter + padding);
    // Pictures that cannot be decoded without the dropped ones follow.
    for (int i = 0; i < 3; ++i) queue(decoder, 5, ++timestamp, inter);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string line = "[W]: Video queue full (";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "one line per overflow: " << log;
    EXPECT_EQ(decoder.queuedFrames(), c.codecConfigFirst ? 1u : 0u);
    auto got = out.got();
    ASSERT_EQ(got.size(), c.framesThatFit + 4);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].session, 5u);
      EXPECT_EQ(got[i].timestamp, i + 1);
    }

    // The next IDR picture resumes decoding, and what follows it is queued.
    queue(decoder, 5, 100, idr);
    queue(decoder, 5, 101, inter);
    std::vector<std::string> taken;
    std::string bytes;
    for (int i = 0; i < c.depth; ++i) queue(decoder, 5, 200 + i, inter);
    while (decoder.queuedFrames() > static_cast<size_t>(c.depth) && take(&bytes)) {
      taken.push_back(bytes);
    }
    std::vector<std::string> expected = {idr, inter};
    if (c.codecConfigFirst) expected.insert(expected.begin(), config);
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(decoder.queuedBytes(), c.depth * inter.size());
  }
}

// ---------------------------------------------------------------------------
// OpenH264

struct ClipCase {
  int width;
  int height;
};

void PrintTo(const ClipCase& c, std::ostream* out) { *out << c.width << "x" << c.height; }

class OpenH264DecodingTest : public ::testing::TestWithParam<ClipCase> {};

void feed(VideoDecoder& decoder, int session, uint64_t timestamp, const std::string& bytes) {
  std::string copy = bytes;
  decoder.dataAvailableCallback(session, timestamp, reinterpret_cast<uint8_t*>(&copy[0]),
                                copy.size());
}

TEST_P(OpenH264DecodingTest, DecodesEveryPictureAsFfmpegDoes) {
  const ClipCase c = GetParam();
  const int frames = 12;
  H264Clip clip;
  std::string error;
  ASSERT_TRUE(makeClip(c.width, c.height, frames, 30, true, &clip, &error)) << error;

  RecordingOutput output;
  VideoDecoder decoder(&output);
  ASSERT_TRUE(decoder.init());
  decoder.sourceVideoConfigCallback(0);
  std::string config = clip.codecConfig;
  decoder.codecConfigCallback(reinterpret_cast<uint8_t*>(&config[0]), config.size());
  for (int i = 0; i < frames; ++i) feed(decoder, 3, 1000 + i, clip.accessUnits[i]);

  ASSERT_TRUE(output.waitForPictures(frames, testsupport::deadline()))
      << output.pictures().size() << " pictures";
  ASSERT_TRUE(output.waitForGot(frames + 1, testsupport::deadline()));
  decoder.stop();

  auto got = output.got();
  ASSERT_EQ(got.size(), static_cast<size_t>(frames + 1));
  EXPECT_EQ(got[0].session, 0u);
  for (int i = 0; i < frames; ++i) {
    EXPECT_EQ(got[i + 1].session, 3u);
    EXPECT_EQ(got[i + 1].timestamp, static_cast<uint64_t>(1000 + i));
  }
  auto pictures = output.pictures();
  ASSERT_EQ(pictures.size(), static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(pictures[i].width, c.width);
    EXPECT_EQ(pictures[i].height, c.height);
    EXPECT_GT(psnr(pictures[i].i420, clip.reference[i]), kMinPsnrDb);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OpenH264DecodingTest,
                         ::testing::Values(ClipCase{800, 480}, ClipCase{1920, 1080}),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST(OpenH264Decoding, ABrokenFrameIsLoggedAndDecodingGoesOn) {
  const int frames = 6;
  H264Clip clip;
  std::string error;
  ASSERT_TRUE(makeClip(320, 240, frames, 30, true, &clip, &error)) << error;

  RecordingOutput output;
  VideoDecoder decoder(&output);
  ASSERT_TRUE(decoder.init());
  decoder.sourceVideoConfigCallback(0);
  ::testing::internal::CaptureStderr();
  feed(decoder, 1, 0, clip.codecConfig);
  // A slice NAL unit whose header and data are nonsense.
  feed(decoder, 1, 1, std::string("\x00\x00\x00\x01\x65\xff\xff\xff\xff\x00\x00\x03\x01", 13));
  for (int i = 0; i < frames; ++i) feed(decoder, 1, 10 + i, clip.accessUnits[i]);
  bool all = output.waitForGot(frames + 2, testsupport::deadline()) &&
             output.waitForPictures(frames, testsupport::deadline());
  decoder.stop();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(all) << output.pictures().size() << " pictures; log:\n" << log;
  EXPECT_NE(log.find("[E]: Decoding error"), std::string::npos) << log;
  auto pictures = output.pictures();
  ASSERT_EQ(pictures.size(), static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    EXPECT_GT(psnr(pictures[i].i420, clip.reference[i]), kMinPsnrDb) << "picture " << i;
  }
}

// OpenH264 behind a flood: the pictures that arrive while nothing decodes
// overflow the queue; decoding resumes at the clip's IDR picture and shows
// every picture from there as ffmpeg does.
TEST(OpenH264Decoding, ResumesAtTheNextIdrPictureAfterAFlood) {
  const int frames = 8;
  H264Clip clip;
  std::string error;
  ASSERT_TRUE(makeClip(320, 240, frames, 30, true, &clip, &error)) << error;

  RecordingOutput output;
  VideoDecoder decoder(&output);
  ASSERT_TRUE(decoder.init());
  ::testing::internal::CaptureStderr();
  std::string config = clip.codecConfig;
  decoder.codecConfigCallback(reinterpret_cast<uint8_t*>(&config[0]), config.size());
  // Pictures after the clip's first: nothing decodes them yet.
  size_t flood = 0;
  while (flood <= VideoDecoder::kMaxQueuedFrames) {
    for (int i = 1; i < frames && flood <= VideoDecoder::kMaxQueuedFrames; ++i, ++flood) {
      feed(decoder, 1, flood, clip.accessUnits[i]);
    }
  }
  for (int i = 0; i < frames; ++i) feed(decoder, 1, 1000 + i, clip.accessUnits[i]);
  ASSERT_TRUE(decoder.start());
  const bool all = output.waitForPictures(frames, testsupport::deadline()) &&
                   output.waitForGot(flood + 1 + frames, testsupport::deadline());
  decoder.stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(all) << output.pictures().size() << " pictures; log:\n" << log;
  EXPECT_NE(log.find("[W]: Video queue full"), std::string::npos) << log;
  EXPECT_EQ(log.find("Decoding error"), std::string::npos) << log;
  auto pictures = output.pictures();
  ASSERT_EQ(pictures.size(), static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    EXPECT_GT(psnr(pictures[i].i420, clip.reference[i]), kMinPsnrDb) << "picture " << i;
  }
}

}  // namespace
}  // namespace videotest
