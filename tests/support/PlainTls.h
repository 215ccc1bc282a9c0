// Plain OpenSSL TLS 1.2 over memory BIOs, with none of the stack's code: the
// bare library that benchmarks measure the stack against.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TestPki.h"

namespace testsupport {

// One end of a connection.
struct TlsEnd {
  using Bytes = std::vector<uint8_t>;

  TlsEnd(bool server, const Credential& credential);
  ~TlsEnd();
  TlsEnd(const TlsEnd&) = delete;
  TlsEnd& operator=(const TlsEnd&) = delete;

  // Moves every byte this end has written into the other end.
  void sendTo(TlsEnd& other, Bytes& scratch);
  // Reads every plaintext byte available into `into`; returns the count.
  size_t readAll(Bytes& into);

  SSL_CTX* ctx;
  SSL* ssl;
  BIO* in;
  BIO* out;
};

// Two ends with a completed handshake; throws std::runtime_error when the
// handshake fails.
struct PlainPair {
  PlainPair(const Credential& clientCredential, const Credential& serverCredential);
  TlsEnd client;
  TlsEnd server;
};

}  // namespace testsupport
