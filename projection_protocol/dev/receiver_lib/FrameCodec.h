// The wire form of a frame header: constants and big-endian field access.
//
//   byte 0     channel
//   byte 1     flags (fragment kind in bits 0-1, 0x04 channel control, 0x08 encrypted)
//   bytes 2-3  payload length as it stands on the wire
//   bytes 4-7  total message length, present on a first fragment only
#pragma once

#include <cstddef>
#include <cstdint>

class FrameCodec {
 public:
  // Most message bytes one frame carries, measured before encryption.
  static constexpr size_t kFragmentSize = 0x3f00;  // 16128
  static constexpr size_t kHeaderSize = 4;
  static constexpr size_t kFirstHeaderSize = 8;

  static constexpr uint8_t kFragMask = 0x03;
  static constexpr uint8_t kFlagChannelControl = 0x04;
  static constexpr uint8_t kFlagEncrypted = 0x08;

  // Bytes of the frame that follow its first 4 header bytes.
  static size_t additionalBytesToRead(const unsigned char* header);

  // Writes a header; the total length is written when it is not 0.
  // Returns the number of header bytes written (4 or 8).
  static size_t writeHeader(unsigned char* out, uint8_t channel, uint8_t flags, uint16_t wireLength,
                            uint32_t totalLength);

  static uint16_t readBe16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
  }
  static uint32_t readBe32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  }
  static void writeBe16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
  }
  static void writeBe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
  }
  static uint64_t readBe64(const unsigned char* p) {
    return (static_cast<uint64_t>(readBe32(p)) << 32) | readBe32(p + 4);
  }
  static void writeBe64(unsigned char* p, uint64_t v) {
    writeBe32(p, static_cast<uint32_t>(v >> 32));
    writeBe32(p + 4, static_cast<uint32_t>(v));
  }
};
