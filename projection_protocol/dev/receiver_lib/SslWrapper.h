// The head unit's TLS 1.2 client over two memory buffers. TLS records travel
// inside the protocol: during the handshake as ENCAPSULATED_SSL control
// messages, afterwards as the encrypted payloads of frames.
#pragma once

#include <openssl/ossl_typ.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "IoBuffer.h"

class SslWrapper {
 public:
  // Life stages, for inspection only.
  enum : int {
    kStateConstructed = 0,
    kStateInitialised = 1,
    kStateHandshakeComplete = 3,
    kStateHandshakeFailed = 4,
  };

  // The organisation name that the phone's certificate subject must carry,
  // unless another is set with setExpectedPeerName.
  static const char* const kDefaultExpectedPeerName;

  SslWrapper();
  ~SslWrapper();
  SslWrapper(const SslWrapper&) = delete;
  SslWrapper& operator=(const SslWrapper&) = delete;

  // Loads the PEM credentials and prepares the TLS client. Logs and returns
  // false on any failure.
  bool init(const std::string& rootCertificate, const std::string& clientCertificate,
            const std::string& privateKey);

  // Test seam, for the fuzz target of the incoming byte path only: prepares
  // the TLS client as init does, but on the certificates, key, context and
  // trust store that `source` (initialised) has loaded, taking references to
  // them instead of parsing and building them again.
  bool initSharedForTesting(const SslWrapper& source);

  // One handshake step. `input` (may be null) holds TLS bytes from the phone.
  // When the step produced bytes for the phone, `out` is replaced by them
  // behind the two ENCAPSULATED_SSL type bytes 00 03. Returns the library's
  // result: 1 complete, negative while going on, otherwise failed.
  int handshake(const void* input, size_t length, IoBuffer* out);

  // Judges the phone's certificate after a completed handshake: an
  // ovra::MessageStatus value (0, -3, -23 or -24).
  int verifyPeer();

  // Rewrites a UTCTime with more than 13 characters (a time-zone offset
  // form) to its first 12 characters followed by 'Z'. Any other time,
  // GeneralizedTime included, is left as it stands.
  static void correctAsn1UtcTime(ASN1_STRING* time);

  // Encrypts `length` plaintext bytes; returns the number of ciphertext
  // bytes now waiting, or -1.
  int encryptionPipelineEnqueue(void* data, size_t length);
  // Reads up to `length` waiting ciphertext bytes; negative on failure.
  int encryptionPipelineDequeue(void* out, size_t length);
  // Hands ciphertext from the phone to the TLS object.
  bool decryptionPipelineEnqueue(void* data, size_t length);
  // Reads up to `length` plaintext bytes; 0 when no complete record is
  // available yet, -1 on failure.
  int decryptionPipelineDequeue(void* out, size_t length);

  // Releases every TLS object; a second call releases nothing.
  void shutdown();

  // The TLS version of the connection (SSL_version), 0 when there is none.
  int getProtocolVersion();

  // Error-queue printer callback: writes "  <line>" to standard error.
  static int logErrorQueueCallback(const char* line, size_t length, void* context);

  int state() const { return mLinkState.load(); }

  void setExpectedPeerName(const std::string& name);
  std::string expectedPeerName() const;

  // Verify the phone's chain at mFixedTime (seconds since 1970) instead of now.
  bool mUseFixedTime = false;
  int64_t mFixedTime = 0;

 private:
  struct State;
  // The TLS object and its two buffers on the loaded context; the state's
  // lock is held.
  bool prepareConnection(State& s);

  std::atomic<int> mLinkState{kStateConstructed};
  std::unique_ptr<State> mState;
};
