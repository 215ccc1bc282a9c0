// The phone peer's own codec, checked against itself: header forms,
// fragmentation and reassembly, stream splitting, payload forms and the
// broken sequences it builds for the head unit.
#include "PeerCodec.h"

#include "protos.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace phonepeer {
namespace {

// Turns spaced hex text into bytes. Spaces are skipped and each pair of digits becomes one byte,
// so "00 03" gives two bytes. A trailing odd digit is dropped, and std::stoi throws on a non-hex
// character.
std::string fromHex(const std::string& text) {
  std::string out;
  unsigned value = 0;
  int digits = 0;
  for (char c : text) {
    if (c == ' ') continue;
    value = value * 16 + static_cast<unsigned>(std::stoi(std::string(1, c), nullptr, 16));
    if (++digits == 2) {
      out.push_back(static_cast<char>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

// Gives a position-dependent byte sequence, so a payload copied from the wrong offset or cut short
// shows up as a mismatch.
std::string pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// One expected header: the frame fields that go in, and the exact header bytes encodeFrame must
// write for them.
struct HeaderCase {
  const char* name;
  uint8_t channel;
  uint8_t flags;
  uint32_t total;
  size_t payloadLength;
  const char* header;
};

TEST(PeerCodecTest, HeaderForms) {
  // Flags 0x09 are First plus encrypted, so that case gets the 8-byte header, with 16128 as 3f 00
  // and total 20000 as 00 00 4e 20. Flags 0x0f are unfragmented with control and encrypted set.
  const HeaderCase cases[] = {
      {"unfragmented control channel", 0, 0x03, 0, 6, "00 03 00 06"},
      {"first fragment carries the total", 5, 0x09, 20000, 16128, "05 09 3f 00 00 00 4e 20"},
      {"continuation", 255, 0x08, 0, 16128, "ff 08 3f 00"},
      {"last fragment", 1, 0x0a, 0, 1, "01 0a 00 01"},
      {"channel control, encrypted", 7, 0x0f, 0, 2, "07 0f 00 02"},
      {"empty payload", 3, 0x03, 0, 0, "03 03 00 00"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    WireFrame frame;
    frame.channel = c.channel;
    frame.flags = c.flags;
    frame.totalLength = c.total;
    frame.payload = pattern(c.payloadLength);
    const std::string wire = encodeFrame(frame);
    const std::string header = fromHex(c.header);
    ASSERT_EQ(wire.size(), header.size() + c.payloadLength);
    EXPECT_EQ(toHex(wire.substr(0, header.size())), toHex(header));
    EXPECT_EQ(header.size(), frame.headerSize());
    // The first four bytes alone must predict the rest of the frame, since FrameReader relies on
    // this.
    EXPECT_EQ(additionalBytesToRead(reinterpret_cast<const uint8_t*>(wire.data())),
              wire.size() - kShortHeaderSize);

    std::string error;
    auto decoded = decodeFrame(wire, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->channel, c.channel);
    EXPECT_EQ(decoded->flags, c.flags);
    EXPECT_EQ(decoded->totalLength, c.total);
    EXPECT_EQ(decoded->payload, frame.payload);
  }
}

TEST(PeerCodecTest, AdditionalBytesFromHeader) {
  // The last case has flags 0x0d, whose low bits mean First, so it needs 65535 + 4 = 65539 bytes;
  // the third has length zero and needs nothing more.
  const struct {
    const char* header;
    size_t more;
  } cases[] = {
      {"00 03 00 10", 16},
      {"00 01 3f 00", 16132},
      {"02 02 00 00", 0},
      {"09 0d ff ff", 65539},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string header = fromHex(c.header);
    EXPECT_EQ(additionalBytesToRead(reinterpret_cast<const uint8_t*>(header.data())), c.more);
  }
}

TEST(PeerCodecTest, PayloadTooLongForTheLengthField) {
  WireFrame frame;
  // 65536 bytes is one past the largest length the 16-bit field can announce, so encoding is
  // refused, while 65535 bytes encode to the 4-byte header plus payload.
  frame.payload = std::string(kMaxWireLength + 1, 'x');
  EXPECT_TRUE(encodeFrame(frame).empty());
  frame.payload.pop_back();
  EXPECT_EQ(encodeFrame(frame).size(), kShortHeaderSize + kMaxWireLength);
}

TEST(PeerCodecTest, MalformedFramesAreRefused) {
  WireFrame unfragmented;
  unfragmented.payload = "abcd";
  WireFrame first;
  first.flags = makeFlags(FragKind::First);
  first.totalLength = 10;
  first.payload = "abcd";
  // Each case trips a different check in decodeFrame: too short for any header, a first fragment
  // short of its 8-byte header, and a length field off by one either way, including a first
  // fragment announcing 5 bytes where it holds 4.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"three bytes", fromHex("00 03 00")},
      {"first fragment with a 7-byte header", fromHex("00 01 00 00 00 00 00")},
      {"one byte more than announced", frameWithWrongLength(unfragmented, -1)},
      {"one byte less than announced", frameWithWrongLength(unfragmented, 1)},
      {"first fragment one byte short", frameWithWrongLength(first, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(decodeFrame(c.bytes, &error));
    EXPECT_FALSE(error.empty());
  }
}

struct FragmentCase {
  size_t length;
  std::vector<FragKind> kinds;
  size_t lastSize;
};

TEST(PeerCodecTest, FragmentsAndReassembles) {
  // Sizes sit around the 16128 fragment limit: 16129 spills one byte into a Last frame, 32256 is
  // two full fragments, and 48385 is three full ones plus one byte.
  const FragmentCase cases[] = {
      {0, {}, 0},
      {1, {FragKind::Unfragmented}, 1},
      {16128, {FragKind::Unfragmented}, 16128},
      {16129, {FragKind::First, FragKind::Last}, 1},
      {32256, {FragKind::First, FragKind::Last}, 16128},
      {48385, {FragKind::First, FragKind::Continuation, FragKind::Continuation, FragKind::Last}, 1},
  };
  for (const FragmentCase& c : cases) {
    SCOPED_TRACE("message of " + std::to_string(c.length) + " bytes");
    const std::string message = pattern(c.length);
    // Channel 4 and the encrypted flag check that extra flags reach every frame without disturbing
    // the kind bits.
    const auto frames = fragmentMessage(4, message, kFlagEncrypted);
    ASSERT_EQ(frames.size(), c.kinds.size());

    std::string wire;
    for (size_t i = 0; i < frames.size(); ++i) {
      const WireFrame& frame = frames[i];
      EXPECT_EQ(frame.kind(), c.kinds[i]) << "frame " << i;
      EXPECT_EQ(frame.channel, 4);
      EXPECT_TRUE(frame.encrypted());
      EXPECT_FALSE(frame.control());
      EXPECT_EQ(frame.totalLength, frame.kind() == FragKind::First ? c.length : 0u);
      EXPECT_EQ(frame.payload.size(), i + 1 == frames.size() ? c.lastSize : kMaxFragmentSize);
      wire += encodeFrame(frame);
    }

    // Through the stream splitter in uneven pieces, then reassembled.
    FrameReader reader;
    Reassembler reassembler;
    std::vector<std::string> messages;
    // The 1000-byte pieces cut headers and payloads across feeds, so the reader must hold partial
    // frames between calls.
    for (size_t offset = 0; offset < wire.size(); offset += 1000) {
      reader.feed(wire.substr(offset, 1000));
      WireFrame frame;
      std::string error;
      FrameReader::Result result;
      while ((result = reader.next(&frame, &error)) == FrameReader::Result::Frame) {
        std::string whole;
        const auto status = reassembler.add(frame, &whole, &error);
        ASSERT_NE(status, Reassembler::Status::Error) << error;
        if (status == Reassembler::Status::Complete) messages.push_back(whole);
      }
      // After each piece the reader is drained until no whole frame is left, and any Error ends
      // the test.
      ASSERT_EQ(result, FrameReader::Result::NeedMore) << error;
    }
    EXPECT_EQ(reader.buffered(), 0u);
    // The empty message gives no frames and an empty wire, so nothing is fed and nothing is
    // delivered.
    if (c.length == 0) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], message);
    }
  }
}

TEST(PeerCodecTest, ChannelsInterleaveFreely) {
  // a spans three frames (16128, 16128 and 7744 bytes) and b, at 20004 bytes, spans two. Frames go
  // out as A0, B0, A1, B1, A2, so b completes at its second frame, before a.
  const std::string a = pattern(40000);
  const std::string b = pattern(20000) + "tail";
  const auto framesA = fragmentMessage(1, a);
  const auto framesB = fragmentMessage(2, b);
  Reassembler reassembler;
  std::vector<std::string> done;
  for (size_t i = 0; i < std::max(framesA.size(), framesB.size()); ++i) {
    for (const auto* frames : {&framesA, &framesB}) {
      if (i >= frames->size()) continue;
      std::string whole, error;
      const auto status = reassembler.add((*frames)[i], &whole, &error);
      ASSERT_NE(status, Reassembler::Status::Error) << error;
      if (status == Reassembler::Status::Complete) done.push_back(whole);
    }
  }
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0], b);  // two frames, so it completes first
  EXPECT_EQ(done[1], a);
}

TEST(PeerCodecTest, BrokenSequencesFailAtTheirFaultyFrame) {
  // failsAt is the index of the frame at which add first reports Error.
  const struct {
    BrokenFrame kind;
    size_t frames;
    int failsAt;  // index of the refused frame, -1 when reassembly accepts all
  } cases[] = {
      {BrokenFrame::ContinuationWithoutFirst, 1, 0},
      {BrokenFrame::LastWithoutFirst, 1, 0},
      {BrokenFrame::FirstWhileInProgress, 2, 1},
      {BrokenFrame::UnfragmentedWhileInProgress, 2, 1},
      {BrokenFrame::TotalBelowFirstFragment, 2, 0},
      {BrokenFrame::FragmentsShortOfTotal, 2, 1},
      {BrokenFrame::FragmentsBeyondTotal, 2, 1},
      {BrokenFrame::HugeTotalLength, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(brokenFrameName(c.kind));
    const auto frames = makeBrokenFrames(c.kind, 6);
    ASSERT_EQ(frames.size(), c.frames);
    Reassembler reassembler;
    int failedAt = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].channel, 6);
      EXPECT_FALSE(frames[i].encrypted());
      std::string whole, error;
      // Stops at the first error, as a receiver would drop the sequence there.
      if (reassembler.add(frames[i], &whole, &error) == Reassembler::Status::Error) {
        EXPECT_FALSE(error.empty());
        failedAt = static_cast<int>(i);
        break;
      }
    }
    // HugeTotalLength expects -1: its one frame is a valid first fragment that leaves the message
    // in progress, which is why inProgress is checked only for the failing cases.
    EXPECT_EQ(failedAt, c.failsAt);
    // Whatever failed was dropped: the channel starts afresh.
    if (c.failsAt >= 0) {
      EXPECT_FALSE(reassembler.inProgress(6));
    }
  }
}

TEST(PeerCodecTest, BrokenChannelControlFrames) {
  // The one-byte control payload is too short to hold even a two-byte type.
  const auto shortControl = makeBrokenFrames(BrokenFrame::ShortControlMessage, 3);
  ASSERT_EQ(shortControl.size(), 1u);
  EXPECT_TRUE(shortControl[0].control());
  EXPECT_EQ(shortControl[0].kind(), FragKind::Unfragmented);
  EXPECT_EQ(shortControl[0].payload.size(), 1u);

  const auto split = makeBrokenFrames(BrokenFrame::FragmentedControlMessage, 3);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_TRUE(split[0].control() && split[1].control());
  EXPECT_EQ(split[0].kind(), FragKind::First);
  EXPECT_EQ(split[1].kind(), FragKind::Last);
  // Joined, the halves are a well-formed channel-open request.
  const std::string joined = split[0].payload + split[1].payload;
  // The first fragment's total must equal the joined size: 2 type bytes plus 4 body bytes.
  EXPECT_EQ(split[0].totalLength, joined.size());
  ASSERT_EQ(payloadType(joined), 7);
  ovra::ChannelOpenRequest request;
  // payloadBody strips the two type bytes before the body is parsed as a protobuf message.
  ASSERT_TRUE(request.ParseFromString(payloadBody(joined)));
  EXPECT_EQ(request.service_id(), 1);
  EXPECT_EQ(request.priority(), 0);
}

TEST(PeerCodecTest, StreamSplitterTakesFramesAcrossPieces) {
  // 20000 bytes split into a First and a Last frame on channel 0, followed by a two-byte
  // unfragmented frame on channel 9.
  std::vector<WireFrame> sent = fragmentMessage(0, pattern(20000), kFlagControl);
  WireFrame small;
  small.channel = 9;
  small.payload = "xy";
  sent.push_back(small);
  std::string wire;
  for (const auto& frame : sent) wire += encodeFrame(frame);

  FrameReader reader;
  std::vector<WireFrame> got;
  // Bytes arrive one at a time and next is called once per byte. That is enough because every
  // frame is at least four bytes long, so one byte can complete at most one frame.
  for (char byte : wire) {
    reader.feed(&byte, 1);
    WireFrame frame;
    if (reader.next(&frame) == FrameReader::Result::Frame) got.push_back(frame);
  }
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].channel, sent[i].channel);
    EXPECT_EQ(got[i].flags, sent[i].flags);
    EXPECT_EQ(got[i].totalLength, sent[i].totalLength);
    EXPECT_EQ(got[i].payload, sent[i].payload);
  }
}

TEST(PeerCodecTest, PayloadForms) {
  // The version response is type 00 02, then major, minor and status as two big-endian bytes each.
  // A message with no fields set serialises to nothing, leaving only the type bytes 80 02.
  const struct {
    const char* name;
    std::string payload;
    const char* hex;
  } cases[] = {
      {"version response", makeVersionResponse(1, 7, 0), "00 02 00 01 00 07 00 00"},
      {"refused version with options", makeVersionResponse(1, 6, 1, std::string("\x0a\x00", 2)),
       "00 02 00 01 00 06 00 01 0a 00"},
      {"empty message", makePayload(0x8002, ovra::Stop()), "80 02"},
      {"ping response", makePayload(12, [] {
         ovra::PingResponse response;
         response.set_timestamp(5);
         return response;
       }()),
       "00 0c 08 05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toHex(c.payload), toHex(fromHex(c.hex)));
  }

  // Six bytes is the minimum, so five bytes are refused, as is type 2, and a one-byte payload has
  // no type at all.
  auto request = parseVersionRequest(fromHex("00 01 00 01 00 07"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->major, 1);
  EXPECT_EQ(request->minor, 7);
  EXPECT_TRUE(request->options.empty());
  EXPECT_FALSE(parseVersionRequest(fromHex("00 01 00 01 00")));
  EXPECT_FALSE(parseVersionRequest(fromHex("00 02 00 01 00 07")));
  EXPECT_FALSE(payloadType(std::string(1, '\0')));
}

}  // namespace
}  // namespace phonepeer
