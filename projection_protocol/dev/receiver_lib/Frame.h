// One wire frame after decoding or before encoding.
#pragma once

#include <cstdint>
#include <memory>

#include "IoBuffer.h"

struct Frame {
  // Channel id, 0 to 255.
  uint8_t channel = 0;
  // Flags byte: fragment kind in bits 0-1, 0x04 channel control, 0x08 encrypted.
  uint8_t flags = 0;
  // Payload bytes of this frame; after decryption the plaintext length.
  uint16_t length = 0;
  // Whole-message length on a first fragment, otherwise 0.
  uint32_t totalLength = 0;
  // First payload byte, inside `buffer`.
  unsigned char* payload = nullptr;
  // The buffer that holds the payload.
  std::shared_ptr<IoBuffer> buffer;

  // The fragment kind (an ovra::FragInfo value).
  int fragInfo() const;
  bool isChannelControl() const;
  bool isEncrypted() const;
};
