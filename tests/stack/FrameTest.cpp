// Frames on the wire: fragmentation of outgoing messages, header forms and
// flags, and the checks and reassembly of incoming fragments.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Under a sanitizer its own allocator counts what is in use.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports sanitizers through __has_feature, and GCC defines __SANITIZE_ADDRESS__ or
// __SANITIZE_THREAD__; either one sets the flag.
#define SANITIZER_ALLOCATOR 1
#endif
#endif
#ifdef SANITIZER_ALLOCATOR
// This is the sanitizer runtime's count of bytes currently allocated. Under a sanitizer,
// allocations go through its own allocator instead of malloc's arenas.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "StackHarness.h"
#include "protos.pb.h"

namespace stacktest {
namespace {

// These are header flag values. FIRST and LAST together make an unfragmented frame, with
// continuation as zero, and ENC marks an encrypted payload. FlagsAsQueued shows 0x04 added for a
// control message.
constexpr uint8_t UNFRAG = 0x03, FIRST = 0x01, CONT = 0x00, LAST = 0x02;
constexpr uint8_t ENC = 0x08;

// Header fields expected for one frame. total is the 32-bit length carried only by a first
// fragment, and 0 is expected on every other kind.
struct ExpectedFrame {
  int kind;
  uint16_t length;
  uint32_t total;
};

struct FragmentCase {
  size_t size;
  std::vector<ExpectedFrame> frames;
};

TEST(FrameEncode, FragmentsAtTheFragmentSize) {
  // Fragments are 16128 bytes. An empty message makes no frame at all. 16129 bytes splits into
  // 16128 + 1. 48385 = 3 × 16128 + 1, giving a first fragment, two continuations and a last.
  const std::vector<FragmentCase> cases = {
      {0, {}},
      {1, {{UNFRAG, 1, 0}}},
      {16128, {{UNFRAG, 16128, 0}}},
      {16129, {{FIRST, 16128, 16129}, {LAST, 1, 0}}},
      {32256, {{FIRST, 16128, 32256}, {LAST, 16128, 0}}},
      {48385, {{FIRST, 16128, 48385}, {CONT, 16128, 0}, {CONT, 16128, 0}, {LAST, 1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    StackHarness stack;
    Bytes message = pattern(c.size);
    // The message is queued unencrypted, so the payloads on the wire are the message's own bytes
    // and can be joined back together.
    EXPECT_EQ(0, stack.manager.queueOutgoingUnencrypted(0, false, message.data(), message.size()));
    std::vector<WireFrame> frames = stack.drain();
    ASSERT_EQ(c.frames.size(), frames.size());
    Bytes joined;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(0, frames[i].channel);
      EXPECT_EQ(c.frames[i].kind, frames[i].flags);
      EXPECT_EQ(c.frames[i].length, frames[i].length);
      EXPECT_EQ(c.frames[i].total, frames[i].total);
      // The header is 8 bytes on a first fragment and 4 otherwise.
      EXPECT_EQ(frames[i].length, frames[i].payload.size());
      joined.insert(joined.end(), frames[i].payload.begin(), frames[i].payload.end());
    }
    EXPECT_EQ(message, joined);
  }
}

TEST(FrameEncode, FlagsAsQueued) {
  struct Case {
    bool encrypted;
    bool control;
    uint8_t flags;
  };
  // Starting from 0x03 for an unfragmented frame, encryption adds 0x08 and control adds 0x04.
  const std::vector<Case> cases = {
      {false, false, 0x03}, {true, false, 0x0B}, {false, true, 0x07}, {true, true, 0x0F}};
  for (const auto& c : cases) {
    StackHarness stack;
    Bytes message = typed(ovra::MESSAGE_PING_REQUEST, pattern(10));
    stack.manager.queueOutgoing(0, c.control, message.data(), message.size(), c.encrypted);
    std::vector<WireFrame> frames = stack.drain();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(c.flags, frames[0].flags);
    // Before authentication the payload goes out as it is, 0x08 or not.
    EXPECT_EQ(message, frames[0].payload);
  }
}

TEST(FrameDecode, AdditionalBytesToRead) {
  struct Case {
    Bytes header;
    size_t expected;
  };
  // The result is the big-endian 16-bit length in bytes 2–3, plus 4 when the flags mark a first
  // fragment, for its total field. So 0x3F00 = 16128 becomes 16132, and 0xFFFF with flags 0x09
  // becomes 65539. Flags 0x0B (unfragmented, encrypted) add nothing.
  const std::vector<Case> cases = {
      {{0x00, 0x03, 0x00, 0x10}, 16},
      {{0x00, 0x01, 0x3F, 0x00}, 16132},
      {{0x05, 0x0B, 0xFF, 0xFF}, 65535},
      {{0x05, 0x09, 0xFF, 0xFF}, 65539},
      {{0x02, 0x02, 0x00, 0x00}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, ChannelManager::getAdditionalBytesToRead(c.header.data()));
  }
}

// One incoming sequence: frames offered in order, the index of the frame
// that must be refused as a framing error (-1: none), and the messages
// that must be delivered, as (channel, message).
struct IncomingCase {
  std::string name;
  std::vector<Bytes> frames;
  int failsAt;
  std::vector<std::pair<uint8_t, Bytes>> delivered;
};

// The range is half-open: bytes from `from` up to, but not including, `to`.
Bytes slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + from, bytes.begin() + to);
}

std::vector<IncomingCase> incomingCases() {
  const Bytes small = typed(0x8001, pattern(10));
  // The two-byte type plus 19998 bytes makes 20000, which splits at 16128 into a first fragment
  // and a last fragment of 3872 bytes.
  const Bytes big = typed(0x8001, pattern(19998));    // 20000 bytes: first + last
  const Bytes huge = typed(0x8002, pattern(39998));   // 40000 bytes: first + continuation + last
  const Bytes other = typed(0x8003, pattern(17000, 7));
  const uint32_t bigLen = static_cast<uint32_t>(big.size());
  const uint32_t hugeLen = static_cast<uint32_t>(huge.size());
  // This is the largest total accepted. A first fragment announcing exactly this passes, while
  // limit + 1 is refused.
  const uint32_t limit = ChannelManager::kMaxIncomingMessageLength;
  Bytes bigFirst = slice(big, 0, 16128), bigRest = slice(big, 16128, big.size());

  // Refused as framing errors: a continuation or last fragment with no first; a first or
  // unfragmented frame while a message is pending; a delivered total that differs from the
  // announced one; a total of zero, above the limit, or below the first fragment; a channel that
  // is not open; a plain frame off channel 0; and a frame whose length disagrees with its header.
  // Empty fragments inside a message are accepted, and an empty unfragmented message is taken but
  // not delivered.
  return {
      {"unfragmented", {makeFrame(3, UNFRAG | ENC, small)}, -1, {{3, small}}},
      {"first and last",
       {makeFrame(3, FIRST | ENC, bigFirst, bigLen), makeFrame(3, LAST | ENC, bigRest)},
       -1,
       {{3, big}}},
      {"first, continuation and last",
       {makeFrame(3, FIRST | ENC, slice(huge, 0, 16128), hugeLen),
        makeFrame(3, CONT | ENC, slice(huge, 16128, 32256)),
        makeFrame(3, LAST | ENC, slice(huge, 32256, huge.size()))},
       -1,
       {{3, huge}}},
      {"interleaved channels",
       {makeFrame(3, FIRST | ENC, bigFirst, bigLen),
        makeFrame(4, FIRST | ENC, slice(other, 0, 16128), static_cast<uint32_t>(other.size())),
        makeFrame(3, LAST | ENC, bigRest),
        makeFrame(4, LAST | ENC, slice(other, 16128, other.size()))},
       -1,
       {{3, big}, {4, other}}},
      {"empty message is not delivered", {makeFrame(3, UNFRAG | ENC, {})}, -1, {}},
      {"plain frame on channel 0 before authentication",
       {makeFrame(0, UNFRAG, small)}, -1, {{0, small}}},
      {"first fragment at the length limit", {makeFrame(3, FIRST | ENC, bigFirst, limit)}, -1, {}},
      {"last without first", {makeFrame(3, LAST | ENC, small)}, 0, {}},
      {"continuation without first", {makeFrame(3, CONT | ENC, small)}, 0, {}},
      {"first while a message is in progress",
       {makeFrame(3, FIRST | ENC, bigFirst, bigLen), makeFrame(3, FIRST | ENC, bigFirst, bigLen)},
       1,
       {}},
      {"unfragmented while a message is in progress",
       {makeFrame(3, FIRST | ENC, bigFirst, bigLen), makeFrame(3, UNFRAG | ENC, small)},
       1,
       {}},
      {"one byte more than announced",
       {makeFrame(3, FIRST | ENC, bigFirst, bigLen - 1), makeFrame(3, LAST | ENC, bigRest)},
       1,
       {}},
      {"one byte less than announced",
       {makeFrame(3, FIRST | ENC, bigFirst, bigLen + 1), makeFrame(3, LAST | ENC, bigRest)},
       1,
       {}},
      {"running total overrun before the last fragment",
       {makeFrame(3, FIRST | ENC, bigFirst, bigLen), makeFrame(3, CONT | ENC, bigFirst),
        makeFrame(3, LAST | ENC, bigRest)},
       1,
       {}},
      {"hostile total length", {makeFrame(3, FIRST | ENC, bigFirst, 0xFFFFFFFFu)}, 0, {}},
      {"total length above the limit", {makeFrame(3, FIRST | ENC, bigFirst, limit + 1)}, 0, {}},
      {"first fragment longer than its total", {makeFrame(3, FIRST | ENC, bigFirst, 100)}, 0, {}},
      {"first fragment announcing nothing", {makeFrame(3, FIRST | ENC, {}, 0)}, 0, {}},
      {"first fragment announcing nothing, then an empty last",
       {makeFrame(3, FIRST | ENC, {}, 0), makeFrame(3, LAST | ENC, {})}, 0, {}},
      {"first fragment announcing nothing on channel 0 before authentication",
       {makeFrame(0, FIRST, {}, 0), makeFrame(0, LAST, {})}, 0, {}},
      // A fragment may hold only part of a TLS record and decrypt to nothing.
      {"empty fragments between the bytes",
       {makeFrame(3, FIRST | ENC, {}, bigLen), makeFrame(3, CONT | ENC, bigFirst),
        makeFrame(3, CONT | ENC, {}), makeFrame(3, LAST | ENC, bigRest)},
       -1,
       {{3, big}}},
      {"empty last fragment completing the message",
       {makeFrame(3, FIRST | ENC, bigFirst, bigLen), makeFrame(3, CONT | ENC, bigRest),
        makeFrame(3, LAST | ENC, {})},
       -1,
       {{3, big}}},
      {"channel not open", {makeFrame(7, UNFRAG | ENC, small)}, 0, {}},
      {"plain frame on channel 3", {makeFrame(3, UNFRAG, small)}, 0, {}},
      {"3 bytes", {Bytes{0x03, 0x0B, 0x00}}, 0, {}},
      {"first fragment of 7 bytes", {Bytes{0x03, 0x09, 0x00, 0x00, 0x00, 0x00, 0x10}}, 0, {}},
      {"one byte longer than its header says",
       {[&] { Bytes f = makeFrame(3, UNFRAG | ENC, small); f.push_back(0); return f; }()}, 0, {}},
      {"one byte shorter than its header says",
       {[&] { Bytes f = makeFrame(3, UNFRAG | ENC, small); f.pop_back(); return f; }()}, 0, {}},
  };
}

TEST(FrameDecode, IncomingSequences) {
  for (const auto& c : incomingCases()) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    // Only channels 3 and 4 are opened, so channel 7 in the cases is unknown to the router.
    RecordingEndpoint three(1, &stack.router), four(2, &stack.router);
    stack.open(three, 3);
    stack.open(four, 4);

    testing::internal::CaptureStderr();
    int failedAt = -1;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      int status = stack.feed(c.frames[i]);
      // Feeding stops at the first refusal, so later frames in a case are never offered.
      if (status != 0) {
        EXPECT_EQ(ovra::STATUS_FRAMING_ERROR, status);
        failedAt = static_cast<int>(i);
        break;
      }
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.failsAt, failedAt);

    std::vector<std::pair<uint8_t, Bytes>> delivered;
    // Deliveries are gathered as controller, then channel 3, then channel 4, so expected lists
    // follow that order and not the order of arrival.
    for (const auto* list : {&stack.controller.messages, &three.messages, &four.messages}) {
      for (const auto& m : *list) delivered.emplace_back(m.channel, m.bytes);
    }
    EXPECT_EQ(c.delivered, delivered);

    if (c.failsAt < 0) {
      EXPECT_TRUE(stack.controller.errors.empty());
      EXPECT_TRUE(stack.manager.isRunning());
      continue;
    }
    // The framing-error notice: logged, reported, and no further frame taken.
    EXPECT_NE(std::string::npos, log.find("Sending Framing Error notification!")) << log;
    EXPECT_EQ(std::vector<int>{ovra::STATUS_FRAMING_ERROR}, stack.controller.errors);
    testing::internal::CaptureStderr();
    // After a framing error even a valid frame on an open channel is refused, and it delivers
    // nothing.
    EXPECT_EQ(ovra::STATUS_FRAMING_ERROR, stack.feed(makeFrame(3, UNFRAG | ENC, typed(0x8001, pattern(10)))));
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("Sending Framing Error notification!"));
    EXPECT_EQ(c.delivered.size(),
              three.messages.size() + four.messages.size() + stack.controller.messages.size());
    // The notice is the first frame the writer sends: channel 0, unfragmented, with payload FF FF.
    std::vector<WireFrame> sent = stack.drain();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(0, sent[0].channel);
    EXPECT_EQ(UNFRAG, sent[0].flags);
    EXPECT_EQ((Bytes{0xFF, 0xFF}), sent[0].payload);
  }
}

// Heap bytes in use by the process, as the allocator counts them.
size_t heapInUse() {
#ifdef SANITIZER_ALLOCATOR
  return __sanitizer_get_current_allocated_bytes();
#else
  // In glibc's mallinfo2, uordblks counts bytes in use in the heap arenas and hblkhd counts bytes
  // in mmapped blocks, so the sum covers both kinds of allocation.
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Floods of fragments that carry little or nothing: the memory held for the
// message stays within a small multiple of its announced length, and a flood
// of empty fragments ends in a framing error instead of going on for ever.
TEST(FrameDecode, FragmentFloodsHoldNoMoreThanTheMessage) {
  struct Case {
    std::string name;
    uint32_t total;
    size_t fragmentBytes;  // payload of each continuation fragment
    size_t fragments;      // continuation fragments offered at most
    bool refused;          // the flood ends in a framing error
  };
  const uint32_t limit = ChannelManager::kMaxIncomingMessageLength;
  // A 20000-byte message fed empty fragments must be refused once too many wire bytes arrive. For
  // the largest total, the flood stops at the offered count without an error, and memory still
  // stays bounded.
  const std::vector<Case> cases = {
      {"empty fragments for a small message", 20000, 0, 400000, true},
      {"empty fragments for the largest message", limit, 0, 400000, false},
      {"one-byte fragments for the largest message", limit, 1, 200000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    RecordingEndpoint three(1, &stack.router);
    stack.open(three, 3);
    // One continuation frame is built before the loop and fed again and again, so the test itself
    // does not allocate during the flood.
    const Bytes continuation = makeFrame(3, CONT | ENC, pattern(c.fragmentBytes));

    testing::internal::CaptureStderr();
    // Measured after the capture starts and before the first fragment, so the growth reflects what
    // the manager keeps for the message.
    const size_t before = heapInUse();
    ASSERT_EQ(0, stack.feed(makeFrame(3, FIRST | ENC, pattern(10), c.total)));
    size_t offered = 0;
    int status = 0;
    // The loop stops at the first nonzero status or at the case's fragment cap, whichever comes
    // first.
    while (offered < c.fragments && status == 0) {
      status = stack.feed(continuation);
      ++offered;
    }
    // The min keeps the unsigned subtraction from wrapping if the heap has shrunk below its
    // starting value.
    const size_t grown = heapInUse() - std::min(before, heapInUse());
    std::string log = testing::internal::GetCapturedStderr();

    // At most the reassembly block's first room, whatever the fragments.
    EXPECT_LT(grown, Channel::kInitialReassemblyRoom + 64 * 1024) << grown << " bytes";
    if (c.refused) {
      EXPECT_EQ(ovra::STATUS_FRAMING_ERROR, status);
      // The wire bytes offered up to the refusal stay within maxIncomingWireBytes of the total,
      // plus the single frame that crossed the bound.
      EXPECT_LE(offered * continuation.size(),
                ChannelManager::maxIncomingWireBytes(c.total) + continuation.size());
      EXPECT_NE(std::string::npos, log.find("on the wire")) << log.substr(0, 500);
    } else {
      EXPECT_EQ(0, status);
      EXPECT_TRUE(stack.controller.errors.empty());
    }
    // No message completes in any case, so nothing may reach the endpoint.
    EXPECT_TRUE(three.messages.empty());
  }
}

// A frame's copy shares one allocation with its buffer record; the record
// still takes and drops blocks of its own as any buffer does.
TEST(IoBufferShared, HoldsTheBytesAndStillTakesBlocksOfItsOwn) {
  // Size 0 yields no data pointer. Any other size gives exactly that capacity, with start at 0 and
  // the bytes writable to the end.
  for (size_t size : {size_t{0}, size_t{1}, size_t{16134}}) {
    std::shared_ptr<IoBuffer> buffer = IoBuffer::makeShared(size);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->size(), size);
    EXPECT_EQ(buffer->capacity, size);
    EXPECT_EQ(buffer->start, 0u);
    EXPECT_EQ(buffer->data == nullptr, size == 0);
    if (size > 0) {
      std::fill(buffer->data, buffer->data + size, 0x5A);
      EXPECT_EQ(buffer->data[size - 1], 0x5A);
    }
  }
  std::shared_ptr<IoBuffer> buffer = IoBuffer::makeShared(64);
  // allocate gives the record a separate 128-byte block in place of its shared bytes. After
  // release the data pointer is null. A fresh 8-byte block then goes away when the last pointer is
  // reset.
  ASSERT_TRUE(buffer->allocate(128));
  EXPECT_EQ(buffer->size(), 128u);
  buffer->release();
  EXPECT_EQ(buffer->data, nullptr);
  ASSERT_TRUE(buffer->allocate(8));
  buffer.reset();  // the separate block is freed with the record

  // Growing keeps the bytes, whether the block is the record's or its own.
  for (bool own : {false, true}) {
    // With own false, growth starts from the bytes sharing the record's allocation; with own true,
    // it starts from a block allocated separately.
    std::shared_ptr<IoBuffer> grown = IoBuffer::makeShared(4);
    if (own) {
      ASSERT_TRUE(grown->allocate(4));
    }
    memcpy(grown->data, "abcd", 4);
    // reserve raises the capacity to 4096 while keeping size 4 and the four bytes already written.
    ASSERT_TRUE(grown->reserve(4096));
    EXPECT_EQ(grown->capacity, 4096u);
    EXPECT_EQ(grown->size(), 4u);
    EXPECT_EQ(0, memcmp(grown->data, "abcd", 4));
  }
}

}  // namespace
}  // namespace stacktest
