/*
 * Builds and parses the phone peer's framing. Big-endian integer helpers feed encodeHeader and
 * encodeFrame, whose output decodeFrame parses back, and fragmentMessage cuts a message into
 * frames no larger than a fragment limit. On the receiving side, FrameReader buffers a byte stream
 * and hands out one whole frame at a time, sized by additionalBytesToRead from the header alone.
 * Reassembler then joins each channel's fragments into whole messages, keeping at most one partial
 * message per channel. Payload helpers put a 16-bit type in front of a body or read it back, and
 * the remaining builders make rule-breaking frames for tests and hex dumps for failure messages.
 */
#include "PeerCodec.h"

#include <google/protobuf/message_lite.h>

#include <cstdio>

namespace phonepeer {

namespace {

// Lets every caller pass a null error pointer when it does not want the text.
void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

// Writes big-endian, high byte first, so 0x1234 appends 0x12 then 0x34; the wider helpers below
// build on this, each writing its high half before its low half.
void appendU16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value & 0xFF));
}

void appendU32(std::string* out, uint32_t value) {
  appendU16(out, static_cast<uint16_t>(value >> 16));
  appendU16(out, static_cast<uint16_t>(value & 0xFFFF));
}

void appendU64(std::string* out, uint64_t value) {
  appendU32(out, static_cast<uint32_t>(value >> 32));
  appendU32(out, static_cast<uint32_t>(value & 0xFFFFFFFFu));
}

// The caller must guarantee two readable bytes; 0x3f 0x00 gives 16128.
uint16_t readU16(const uint8_t* bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Each byte is widened to 32 bits before shifting, so the shift by 24 stays unsigned.
uint32_t readU32(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) |
         (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

// The fragment kind fills bits 0-1 and the control and encrypted bits are OR'd on top: First with
// encrypted gives 0x01 | 0x08 = 0x09.
uint8_t makeFlags(FragKind kind, bool control, bool encrypted) {
  uint8_t flags = static_cast<uint8_t>(kind);
  if (control) flags |= kFlagControl;
  if (encrypted) flags |= kFlagEncrypted;
  return flags;
}

// Writes channel, flags and length, then the four total-length bytes only when a total is given,
// so the header is 4 or 8 bytes whatever the flags say.
std::string encodeHeader(uint8_t channel, uint8_t flags, uint16_t length,
                         std::optional<uint32_t> totalLength) {
  std::string out;
  out.push_back(static_cast<char>(channel));
  out.push_back(static_cast<char>(flags));
  appendU16(&out, length);
  if (totalLength) appendU32(&out, *totalLength);
  return out;
}

std::string encodeFrame(const WireFrame& frame) {
  // A payload over 65535 bytes cannot be announced by the 16-bit field, so the empty string
  // signals refusal.
  if (frame.payload.size() > kMaxWireLength) return std::string();
  std::optional<uint32_t> total;
  // Only a first fragment carries the total, matching decodeFrame and additionalBytesToRead, which
  // look for it only when the flags say First.
  if (frame.kind() == FragKind::First) total = frame.totalLength;
  std::string out = encodeHeader(frame.channel, frame.flags,
                                 static_cast<uint16_t>(frame.payload.size()), total);
  out += frame.payload;
  return out;
}

std::optional<WireFrame> decodeFrame(const std::string& bytes, std::string* error) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // Every frame needs the four-byte short header before its flags can be read.
  if (bytes.size() < kShortHeaderSize) {
    setError(error, "frame of " + std::to_string(bytes.size()) +
                        " bytes is shorter than a header");
    return std::nullopt;
  }
  WireFrame frame;
  frame.channel = p[0];
  frame.flags = p[1];
  const size_t length = readU16(p + 2);
  size_t header = kShortHeaderSize;
  // A first fragment needs the 8-byte header, so the seven bytes 00 01 00 00 00 00 00 fail here.
  if (frame.kind() == FragKind::First) {
    if (bytes.size() < kLongHeaderSize) {
      setError(error, "first fragment of " + std::to_string(bytes.size()) +
                          " bytes is shorter than its header");
      return std::nullopt;
    }
    frame.totalLength = readU32(p + 4);
    header = kLongHeaderSize;
  }
  // The payload must end exactly at the end of bytes: a 4-byte header announcing 3 with 4 bytes
  // following gives 4 + 3 != 8 and is refused.
  if (header + length != bytes.size()) {
    setError(error, "frame announces " + std::to_string(length) +
                        " payload bytes but holds " +
                        std::to_string(bytes.size() - header));
    return std::nullopt;
  }
  frame.payload.assign(bytes, header, length);
  return frame;
}

// Reads only the length and the kind bits. Header 00 01 3f 00 is a first fragment, so it needs
// 16128 + 4 = 16132 more bytes.
size_t additionalBytesToRead(const uint8_t* header) {
  size_t more = readU16(header + 2);
  if ((header[1] & kFragMask) == static_cast<uint8_t>(FragKind::First)) more += 4;
  return more;
}

std::vector<WireFrame> fragmentMessage(uint8_t channel, const std::string& message,
                                       uint8_t extraFlags, size_t maxFragment) {
  std::vector<WireFrame> frames;
  // An empty message or a zero limit yields no frames; with a zero limit the loop below could
  // never advance.
  if (message.empty() || maxFragment == 0) return frames;
  // Clears the kind bits from the caller's flags so they cannot corrupt the kind OR'd in below.
  extraFlags &= static_cast<uint8_t>(~kFragMask);
  size_t offset = 0;
  while (offset < message.size()) {
    const size_t remaining = message.size() - offset;
    const size_t step = remaining < maxFragment ? remaining : maxFragment;
    FragKind kind;
    // The kind follows from position and what remains. With the 16128 limit, a 16129-byte message
    // gives First (16128 bytes, total 16129) and then Last (1 byte), while 48385 bytes give First,
    // two Continuations and a 1-byte Last.
    if (offset == 0) {
      kind = message.size() <= maxFragment ? FragKind::Unfragmented : FragKind::First;
    } else {
      kind = remaining <= maxFragment ? FragKind::Last : FragKind::Continuation;
    }
    WireFrame frame;
    frame.channel = channel;
    frame.flags = static_cast<uint8_t>(static_cast<uint8_t>(kind) | extraFlags);
    // Only the first fragment carries the whole message size; the others leave it zero.
    frame.totalLength =
        kind == FragKind::First ? static_cast<uint32_t>(message.size()) : 0;
    frame.payload.assign(message, offset, step);
    frames.push_back(std::move(frame));
    offset += step;
  }
  return frames;
}

void FrameReader::feed(const void* data, size_t length) {
  // Drop what has been consumed before growing the buffer again.
  if (consumed_ > 0 && consumed_ >= buffer_.size() / 2) {
    // Erasing only once at least half the buffer is consumed keeps copying proportional to the
    // data fed, instead of moving the tail on every call. For example, 60 of 100 bytes consumed
    // triggers the erase, and 40 does not.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(static_cast<const char*>(data), length);
}

FrameReader::Result FrameReader::next(WireFrame* frame, std::string* error) {
  // Only the bytes after consumed_ are unread, and frames are taken in order from there.
  const size_t available = buffer_.size() - consumed_;
  if (available < kShortHeaderSize) return Result::NeedMore;
  const auto* header = reinterpret_cast<const uint8_t*>(buffer_.data() + consumed_);
  // The size comes from the header alone, so a first fragment waits for all 8 header bytes plus
  // its payload before it is decoded.
  const size_t whole = kShortHeaderSize + additionalBytesToRead(header);
  if (available < whole) return Result::NeedMore;
  std::optional<WireFrame> decoded = decodeFrame(buffer_.substr(consumed_, whole), error);
  // consumed_ advances before the decode result is checked, so a refused frame is skipped rather
  // than read again on the next call.
  consumed_ += whole;
  if (!decoded) return Result::Error;
  *frame = std::move(*decoded);
  return Result::Frame;
}

Reassembler::Status Reassembler::add(const WireFrame& frame, std::string* message,
                                     std::string* error) {
  // Partial messages are keyed by channel number, so frames on other channels never touch this
  // one.
  auto it = partial_.find(frame.channel);
  const bool busy = it != partial_.end();
  const std::string where = " on channel " + std::to_string(frame.channel);

  switch (frame.kind()) {
    case FragKind::Unfragmented:
      // A whole message arriving mid-message drops the partial one and is not delivered either.
      if (busy) {
        partial_.erase(it);
        setError(error, "unfragmented frame while a message is in progress" + where);
        return Status::Error;
      }
      *message = frame.payload;
      return Status::Complete;

    case FragKind::First:
      // A second first fragment drops the partial message and is not stored itself, so the channel
      // is idle afterwards.
      if (busy) {
        partial_.erase(it);
        setError(error, "first fragment while a message is in progress" + where);
        return Status::Error;
      }
      // Payload 8 with total 4 fails here. Nothing was stored yet, so there is nothing to erase.
      if (frame.payload.size() > frame.totalLength) {
        setError(error, "first fragment of " + std::to_string(frame.payload.size()) +
                            " bytes exceeds its total length " +
                            std::to_string(frame.totalLength) + where);
        return Status::Error;
      }
      partial_[frame.channel] = Partial{frame.totalLength, frame.payload};
      return Status::Incomplete;

    case FragKind::Continuation:
    case FragKind::Last: {
      const bool last = frame.kind() == FragKind::Last;
      if (!busy) {
        setError(error, std::string(last ? "last" : "continuation") +
                            " fragment with no message in progress" + where);
        return Status::Error;
      }
      Partial& partial = it->second;
      // Summed in 64 bits so the comparison with the 32-bit total cannot wrap. With total 15 and
      // two 8-byte fragments, the sum of 16 fails at the second frame.
      const uint64_t sum =
          static_cast<uint64_t>(partial.data.size()) + frame.payload.size();
      if (sum > partial.total) {
        // The total is copied first because erasing the entry destroys partial.
        const uint32_t total = partial.total;
        partial_.erase(it);
        setError(error, "fragments add up to " + std::to_string(sum) +
                            " bytes, more than the total length " +
                            std::to_string(total) + where);
        return Status::Error;
      }
      partial.data += frame.payload;
      // A continuation that reaches the total exactly still returns Incomplete; only a Last frame
      // completes a message.
      if (!last) return Status::Incomplete;
      // A Last frame must bring the sum exactly to the total, so total 17 with 8 + 8 bytes fails
      // here.
      if (sum != partial.total) {
        const uint32_t total = partial.total;
        partial_.erase(it);
        setError(error, "fragments add up to " + std::to_string(sum) +
                            " bytes, less than the total length " +
                            std::to_string(total) + where);
        return Status::Error;
      }
      *message = std::move(partial.data);
      // The entry is erased only after its data has been moved into *message.
      partial_.erase(it);
      return Status::Complete;
    }
  }
  // kind() keeps two bits, so the switch covers every value it can return; this line only gives
  // every path a return value.
  return Status::Error;
}

bool Reassembler::inProgress(uint8_t channel) const {
  return partial_.count(channel) != 0;
}

// Two big-endian type bytes, then the body: type 7 with an empty body is 00 07.
std::string makePayload(uint16_t type, const std::string& body) {
  std::string out;
  out.reserve(2 + body.size());
  appendU16(&out, type);
  out += body;
  return out;
}

std::string makePayload(uint16_t type, const google::protobuf::MessageLite& message) {
  std::string body;
  // SerializePartialToString does not check that required fields are set, so a partly filled
  // message still serialises.
  message.SerializePartialToString(&body);
  return makePayload(type, body);
}

std::optional<uint16_t> payloadType(const std::string& payload) {
  // Under two bytes there is no type to read.
  if (payload.size() < 2) return std::nullopt;
  return readU16(reinterpret_cast<const uint8_t*>(payload.data()));
}

std::string payloadBody(const std::string& payload) {
  return payload.size() <= 2 ? std::string() : payload.substr(2);
}

std::optional<VersionRequest> parseVersionRequest(const std::string& payload) {
  // Needs type, major and minor, six bytes in all, and keeps anything after them as options. 00 01
  // 00 01 00 07 gives major 1, minor 7 and empty options; a type other than 1 is refused.
  if (payload.size() < 6) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
  if (readU16(p) != 1) return std::nullopt;
  VersionRequest request;
  request.major = readU16(p + 2);
  request.minor = readU16(p + 4);
  request.options = payload.substr(6);
  return request;
}

std::string makeVersionResponse(uint16_t major, uint16_t minor, uint16_t status,
                                const std::string& options) {
  std::string out;
  // Type 2 comes first, then major, minor and status as two big-endian bytes each, then the
  // options unchanged.
  appendU16(&out, 2);
  appendU16(&out, major);
  appendU16(&out, minor);
  appendU16(&out, status);
  out += options;
  return out;
}

std::vector<WireFrame> makeBrokenFrames(BrokenFrame kind, uint8_t channel) {
  // Builds one plaintext frame on the requested channel. total matters only for First frames, and
  // control sets the control bit.
  auto frame = [channel](FragKind fragKind, const std::string& payload,
                         uint32_t total = 0, bool control = false) {
    WireFrame f;
    f.channel = channel;
    f.flags = makeFlags(fragKind, control);
    f.totalLength = total;
    f.payload = payload;
    return f;
  };
  // Every fragment carries these eight filler bytes. A total of 16 therefore matches two fragments
  // exactly, 17 leaves them one byte short, 15 is one byte over, and 4 is below the first fragment
  // alone.
  const std::string eight(8, '\x5a');
  switch (kind) {
    case BrokenFrame::ContinuationWithoutFirst:
      return {frame(FragKind::Continuation, eight)};
    case BrokenFrame::LastWithoutFirst:
      return {frame(FragKind::Last, eight)};
    case BrokenFrame::FirstWhileInProgress:
      return {frame(FragKind::First, eight, 16), frame(FragKind::First, eight, 16)};
    case BrokenFrame::UnfragmentedWhileInProgress:
      return {frame(FragKind::First, eight, 16), frame(FragKind::Unfragmented, eight)};
    case BrokenFrame::TotalBelowFirstFragment:
      return {frame(FragKind::First, eight, 4), frame(FragKind::Last, eight)};
    case BrokenFrame::FragmentsShortOfTotal:
      return {frame(FragKind::First, eight, 17), frame(FragKind::Last, eight)};
    case BrokenFrame::FragmentsBeyondTotal:
      return {frame(FragKind::First, eight, 15), frame(FragKind::Last, eight)};
    case BrokenFrame::HugeTotalLength:
      // The frame itself is valid, so the reassembler accepts it and keeps waiting for the rest.
      return {frame(FragKind::First, eight, 0xFFFFFFFFu)};
    case BrokenFrame::ShortControlMessage:
      return {frame(FragKind::Unfragmented, std::string(1, '\0'), 0, true)};
    case BrokenFrame::FragmentedControlMessage: {
      // A channel-open request for service 1 cut after its type bytes.
      const std::string body("\x08\x00\x10\x01", 4);
      // The first fragment holds only the two type bytes and announces 2 + 4 = 6; the last holds
      // the body, so only joining them yields the request.
      return {frame(FragKind::First, makePayload(7), 2 + body.size(), true),
              frame(FragKind::Last, body, 0, true)};
    }
  }
  // Returned only for a value outside the listed kinds.
  return {};
}

const char* brokenFrameName(BrokenFrame kind) {
  switch (kind) {
    case BrokenFrame::ContinuationWithoutFirst: return "ContinuationWithoutFirst";
    case BrokenFrame::LastWithoutFirst: return "LastWithoutFirst";
    case BrokenFrame::FirstWhileInProgress: return "FirstWhileInProgress";
    case BrokenFrame::UnfragmentedWhileInProgress: return "UnfragmentedWhileInProgress";
    case BrokenFrame::TotalBelowFirstFragment: return "TotalBelowFirstFragment";
    case BrokenFrame::FragmentsShortOfTotal: return "FragmentsShortOfTotal";
    case BrokenFrame::FragmentsBeyondTotal: return "FragmentsBeyondTotal";
    case BrokenFrame::HugeTotalLength: return "HugeTotalLength";
    case BrokenFrame::ShortControlMessage: return "ShortControlMessage";
    case BrokenFrame::FragmentedControlMessage: return "FragmentedControlMessage";
  }
  return "?";
}

std::string frameWithWrongLength(const WireFrame& frame, int lengthDelta) {
  // Computed in long so that negative deltas do not wrap, then clamped to 0..65535. Payload abcd
  // with delta -1 announces 3 bytes, and with +1 it announces 5.
  long announced = static_cast<long>(frame.payload.size()) + lengthDelta;
  if (announced < 0) announced = 0;
  if (announced > static_cast<long>(kMaxWireLength)) announced = kMaxWireLength;
  std::optional<uint32_t> total;
  // The total is written for a first fragment just as encodeFrame would, so only the length field
  // differs.
  if (frame.kind() == FragKind::First) total = frame.totalLength;
  return encodeHeader(frame.channel, frame.flags, static_cast<uint16_t>(announced),
                      total) +
         frame.payload;
}

std::string toHex(const std::string& bytes, size_t maxBytes) {
  std::string out;
  const size_t n = bytes.size() < maxBytes ? bytes.size() : maxBytes;
  // Two hex digits plus the terminating NUL fit in four bytes.
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<uint8_t>(bytes[i]));
    if (i) out.push_back(' ');
    out += buf;
  }
  // Marks truncation: five bytes with maxBytes 4 print four pairs followed by " ...".
  if (n < bytes.size()) out += " ...";
  return out;
}

}  // namespace phonepeer
