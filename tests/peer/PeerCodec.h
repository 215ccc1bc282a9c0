// The phone side's own frame codec: header forms, fragmentation, stream
// splitting and reassembly, payload forms, and builders of broken frames.
// It shares no code with the head unit's stack on purpose, so that a
// disagreement between the two shows up in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google

namespace phonepeer {

// Fragment kinds, bits 0-1 of the flags byte.
enum class FragKind : uint8_t {
  Continuation = 0,
  First = 1,
  Last = 2,
  Unfragmented = 3,
};

constexpr uint8_t kFragMask = 0x03;
constexpr uint8_t kFlagControl = 0x04;
constexpr uint8_t kFlagEncrypted = 0x08;
constexpr uint8_t kReservedFlagsMask = 0xF0;

// Largest piece of a message (before encryption) carried by one frame.
constexpr size_t kMaxFragmentSize = 16128;
// Largest payload the 16-bit length field can announce.
constexpr size_t kMaxWireLength = 0xFFFF;

constexpr size_t kShortHeaderSize = 4;
constexpr size_t kLongHeaderSize = 8;

// One frame. `payload` holds the bytes as they travel, or the plaintext of an
// encrypted frame once it has been decrypted. `totalLength` is written only
// for a FragKind::First frame.
struct WireFrame {
  uint8_t channel = 0;
  uint8_t flags = static_cast<uint8_t>(FragKind::Unfragmented);
  uint32_t totalLength = 0;
  std::string payload;

  FragKind kind() const { return static_cast<FragKind>(flags & kFragMask); }
  bool encrypted() const { return (flags & kFlagEncrypted) != 0; }
  bool control() const { return (flags & kFlagControl) != 0; }
  size_t headerSize() const {
    return kind() == FragKind::First ? kLongHeaderSize : kShortHeaderSize;
  }
};

uint8_t makeFlags(FragKind kind, bool control = false, bool encrypted = false);

// Writes a header exactly as given, whatever the payload that follows; the
// total length is written when it is given. Meant for broken frames.
std::string encodeHeader(uint8_t channel, uint8_t flags, uint16_t length,
                         std::optional<uint32_t> totalLength = std::nullopt);

// Wire form of a frame: the length field is the payload size, the total
// length is present for a first fragment. Returns an empty string when the
// payload does not fit the 16-bit length field.
std::string encodeFrame(const WireFrame& frame);

// Parses exactly one frame held in `bytes` (header, and payload ending exactly
// at the end). On failure returns nothing and describes the fault in *error.
std::optional<WireFrame> decodeFrame(const std::string& bytes,
                                     std::string* error = nullptr);

// Given the first four bytes of a frame: how many more bytes make the whole
// frame (its length, plus 4 more header bytes for a first fragment).
size_t additionalBytesToRead(const uint8_t* header);

// Cuts a message into frames of at most `maxFragment` bytes: one unfragmented
// frame, or a first fragment carrying the total length, continuations and a
// last fragment. `extraFlags` (control, encrypted) is set on every frame. An
// empty message gives no frame.
std::vector<WireFrame> fragmentMessage(uint8_t channel,
                                       const std::string& message,
                                       uint8_t extraFlags = 0,
                                       size_t maxFragment = kMaxFragmentSize);

// Splits a byte stream into whole frames.
class FrameReader {
 public:
  void feed(const void* data, size_t length);
  void feed(const std::string& bytes) { feed(bytes.data(), bytes.size()); }
  enum class Result { Frame, NeedMore, Error };
  // Takes the next whole frame off the stream. NeedMore when no whole frame
  // is buffered yet; Error (with *error set) when the frame is malformed.
  Result next(WireFrame* frame, std::string* error = nullptr);
  size_t buffered() const { return buffer_.size() - consumed_; }

 private:
  std::string buffer_;
  size_t consumed_ = 0;
};

// Joins fragments into messages, one message in progress per channel. The
// frames it gets carry plaintext payloads.
class Reassembler {
 public:
  enum class Status { Incomplete, Complete, Error };

  // Adds a fragment. On Complete *message holds the whole message; on Error
  // *error describes the fault and the channel's partial message is dropped.
  Status add(const WireFrame& frame, std::string* message,
             std::string* error = nullptr);
  bool inProgress(uint8_t channel) const;
  void reset() { partial_.clear(); }

 private:
  struct Partial {
    uint32_t total = 0;
    std::string data;
  };
  std::map<uint8_t, Partial> partial_;
};

// Payload forms: a 16-bit big-endian type, then the body.
std::string makePayload(uint16_t type, const std::string& body = std::string());
std::string makePayload(uint16_t type,
                        const google::protobuf::MessageLite& message);
// The type of a payload; nothing when it is shorter than two bytes.
std::optional<uint16_t> payloadType(const std::string& payload);
// The bytes after the type (empty when there are none).
std::string payloadBody(const std::string& payload);

void appendU16(std::string* out, uint16_t value);
void appendU32(std::string* out, uint32_t value);
void appendU64(std::string* out, uint64_t value);
uint16_t readU16(const uint8_t* bytes);
uint32_t readU32(const uint8_t* bytes);

// The head unit's version request: type 1, major, minor, options.
struct VersionRequest {
  uint16_t major = 0;
  uint16_t minor = 0;
  std::string options;  // serialised VersionRequestOptions
};
std::optional<VersionRequest> parseVersionRequest(const std::string& payload);

// The phone's version response: type 2, major, minor, status, options.
std::string makeVersionResponse(uint16_t major, uint16_t minor, uint16_t status,
                                const std::string& options = std::string());

// Frames that break the framing rules on purpose. Their payloads are
// plaintext; the sender protects them like any other frame, so that the
// fault lies in the framing and not in the encryption.
enum class BrokenFrame {
  ContinuationWithoutFirst,    // a continuation with no message in progress
  LastWithoutFirst,            // a last fragment with no message in progress
  FirstWhileInProgress,        // a first fragment, then another first fragment
  UnfragmentedWhileInProgress, // a first fragment, then an unfragmented frame
  TotalBelowFirstFragment,     // a first fragment longer than its total
  FragmentsShortOfTotal,       // fragments add up to one byte less than total
  FragmentsBeyondTotal,        // fragments add up to one byte more than total
  HugeTotalLength,             // a first fragment announcing 4 GiB - 1
  ShortControlMessage,         // a channel-control frame of one byte
  FragmentedControlMessage,    // a channel-control message cut in two
};

// The frames of a broken sequence on the given channel, in sending order.
std::vector<WireFrame> makeBrokenFrames(BrokenFrame kind, uint8_t channel);
const char* brokenFrameName(BrokenFrame kind);

// A frame whose length field differs from the payload that follows by
// `lengthDelta` bytes (positive: announces more than is there).
std::string frameWithWrongLength(const WireFrame& frame, int lengthDelta);

std::string toHex(const std::string& bytes, size_t maxBytes = 64);

}  // namespace phonepeer
