// The phone's side of TLS for the tests: a plain OpenSSL TLS server over
// two memory BIOs, driven by hand.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <vector>

#include "IoBuffer.h"
#include "SslWrapper.h"
#include "TestPki.h"

namespace stacktest {

class TlsPeer {
 public:
  // `chain` lists further certificates sent behind the leaf.
  TlsPeer(const testsupport::Credential& credential,
          const std::vector<testsupport::Credential>& chain = {},
          int minVersion = TLS1_2_VERSION, int maxVersion = TLS1_2_VERSION);
  ~TlsPeer();

  // Takes TLS bytes from the head unit, advances the handshake and returns
  // the bytes to send back.
  std::vector<uint8_t> handshakeStep(const std::vector<uint8_t>& input);
  bool handshakeDone() const { return SSL_is_init_finished(mSsl) == 1; }
  // One SSL_write: the TLS records of `length` plaintext bytes.
  std::vector<uint8_t> encrypt(const void* data, size_t length);
  // Takes ciphertext and returns every plaintext byte now available.
  std::vector<uint8_t> decrypt(const std::vector<uint8_t>& ciphertext);

 private:
  std::vector<uint8_t> drainWrite();

  SSL_CTX* mContext = nullptr;
  SSL* mSsl = nullptr;
  BIO* mIn = nullptr;
  BIO* mOut = nullptr;
};

// Runs the handshake between the wrapper and the peer; returns the last
// result of SslWrapper::handshake (1 when complete).
int runHandshake(SslWrapper& wrapper, TlsPeer& peer);

}  // namespace stacktest
