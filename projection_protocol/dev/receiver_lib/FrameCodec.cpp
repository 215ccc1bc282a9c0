/*
 * Sizes frame headers for reading and writes them for sending.
 */
#include "FrameCodec.h"

#include "protos.pb.h"

size_t FrameCodec::additionalBytesToRead(const unsigned char* header) {
  size_t length = readBe16(header + 2);
  // A first fragment carries a 4-byte total length after the header, so a first fragment with a
  // 100-byte payload needs 104 more bytes.
  if ((header[1] & kFragMask) == ovra::FRAG_FIRST) length += 4;
  return length;
}

size_t FrameCodec::writeHeader(unsigned char* out, uint8_t channel, uint8_t flags,
                               uint16_t wireLength, uint32_t totalLength) {
  out[0] = channel;
  out[1] = flags;
  writeBe16(out + 2, wireLength);
  if (totalLength != 0) {
    writeBe32(out + 4, totalLength);
    return kFirstHeaderSize;
  }
  return kHeaderSize;
}
