// The TLS wrapper against a real OpenSSL TLS 1.2 server over memory BIOs:
// credentials, handshake, verification of the phone's certificate, and both
// pipelines through the channel manager.
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <string>
#include <thread>
#include <vector>

#include "SslWrapper.h"
#include "StackHarness.h"
#include "TestPki.h"
#include "TlsPeer.h"
#include "protos.pb.h"

namespace stacktest {
namespace {

using testsupport::CertOptions;
using testsupport::Credential;
using testsupport::TestPki;

// kYear ignores leap days, so 30 * kYear is 30 × 365 days of seconds.
const long kDay = 24 * 3600;
const long kYear = 365 * kDay;

bool initWrapper(SslWrapper& wrapper) {
  const TestPki& pki = TestPki::shared();
  return wrapper.init(pki.rootCa().certPem, pki.headUnit().certPem, pki.headUnit().keyPem);
}

// Issues a phone certificate under `issuer`, with validity given as offsets in seconds around the
// present. `organization` is the field verifyPeer compares as the peer name, as the name cases
// below show.
Credential leaf(const std::string& organization, long notBefore, long notAfter,
                const Credential& issuer) {
  CertOptions opts;
  opts.commonName = "Test Phone";
  opts.organization = organization;
  opts.notBeforeOffsetSeconds = notBefore;
  opts.notAfterOffsetSeconds = notAfter;
  return TestPki::shared().issue(opts, issuer);
}

// Each case checks the init result, a line it must log to stderr, and the state afterwards. Every
// case also checks that no private-key PEM text ever reaches the log.
TEST(SslWrapper, InitOutcomes) {
  const TestPki& pki = TestPki::shared();
  const Credential other = pki.phone("Other");
  struct Case {
    std::string name, root, cert, key;
    bool ok;
    std::string logLine;
  };
  const std::vector<Case> cases = {
      {"good credentials", pki.rootCa().certPem, pki.headUnit().certPem, pki.headUnit().keyPem,
       true, "OpenSSL is the SSL implementation used in the receiver-lib."},
      {"client certificate does not parse", pki.rootCa().certPem, "not a certificate",
       pki.headUnit().keyPem, false, "Failed to set client certificate."},
      {"private key does not parse", pki.rootCa().certPem, pki.headUnit().certPem, "no key",
       false, "Failed to set private key."},
      {"key of another certificate", pki.rootCa().certPem, pki.headUnit().certPem, other.keyPem,
       false, "Failed to set private key."},
      {"root certificate does not parse", "no root", pki.headUnit().certPem,
       pki.headUnit().keyPem, false, "Failed to add root certificate."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SslWrapper wrapper;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.ok, wrapper.init(c.root, c.cert, c.key));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find(c.logLine)) << log;
    EXPECT_EQ(std::string::npos, log.find("PRIVATE KEY"));
    // A failed init leaves the wrapper in its constructed state rather than any half-initialised
    // one.
    EXPECT_EQ(c.ok ? SslWrapper::kStateInitialised : SslWrapper::kStateConstructed,
              wrapper.state());
  }
}

TEST(SslWrapper, HandshakeStartsWithClientHello) {
  SslWrapper wrapper;
  ASSERT_TRUE(initWrapper(wrapper));
  IoBuffer out;
  testing::internal::CaptureStderr();
  // With no input, the wrapper produces its first flight and returns a negative value, meaning the
  // handshake is still in progress.
  EXPECT_LT(wrapper.handshake(nullptr, 0, &out), 0);
  testing::internal::GetCapturedStderr();
  ASSERT_GT(out.size(), 7u);
  EXPECT_EQ(0x00, out.begin()[0]);
  EXPECT_EQ(0x03, out.begin()[1]);
  EXPECT_EQ(0x16, out.begin()[2]);  // a TLS handshake record
}

// The wrapper only accepts TLS 1.2. A peer that also allows 1.3 settles on 1.2, while a 1.3-only
// peer ends with a non-1 result and the failed state.
TEST(SslWrapper, HandshakeCompletesWithTls12Only) {
  struct Case {
    std::string name;
    int peerMin, peerMax;
    bool completes;
  };
  const std::vector<Case> cases = {
      {"TLS 1.2 peer", TLS1_2_VERSION, TLS1_2_VERSION, true},
      {"peer offering 1.2 and 1.3", TLS1_2_VERSION, TLS1_3_VERSION, true},
      {"TLS 1.3 only peer", TLS1_3_VERSION, TLS1_3_VERSION, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SslWrapper wrapper;
    ASSERT_TRUE(initWrapper(wrapper));
    TlsPeer peer(TestPki::shared().phone(SslWrapper::kDefaultExpectedPeerName), {}, c.peerMin,
                 c.peerMax);
    testing::internal::CaptureStderr();
    int result = runHandshake(wrapper, peer);
    std::string log = testing::internal::GetCapturedStderr();
    if (c.completes) {
      EXPECT_EQ(1, result);
      EXPECT_EQ(SslWrapper::kStateHandshakeComplete, wrapper.state());
      EXPECT_EQ(TLS1_2_VERSION, wrapper.getProtocolVersion());
      EXPECT_NE(std::string::npos, log.find("SSL version=TLSv1.2 Cipher name=")) << log;
    } else {
      EXPECT_NE(1, result);
      EXPECT_EQ(SslWrapper::kStateHandshakeFailed, wrapper.state());
    }
  }
}

// The handshake must complete even for bad certificates, because verification is the separate
// verifyPeer step. Per the case names, status 0 means accepted, -24 an expired certificate, -23
// one not yet valid, and -3 a wrong authority, incomplete chain or wrong name.
TEST(SslWrapper, VerifyPeerOutcomes) {
  const TestPki& pki = TestPki::shared();
  const std::string name = SslWrapper::kDefaultExpectedPeerName;
  const std::string longName = "Vantrel Projection Clients Ltd";  // beyond 20 bytes
  CertOptions intermediateOpts;
  intermediateOpts.commonName = "Test Intermediate";
  intermediateOpts.isCa = true;
  const Credential intermediate = pki.issue(intermediateOpts, pki.rootCa());
  // About ten years ahead, comfortably past every case's present.
  const long future = 3650 * kDay;

  struct Case {
    std::string name;
    Credential phone;
    std::vector<Credential> chain;
    std::string expectedName;  // empty: the default
    int status;
    std::string logLine;
  };
  // Validity reaching beyond 2049 is encoded as GeneralizedTime in X.509, so those two cases
  // exercise that form. The last two cases set the expected name to the long one, showing the name
  // comparison covers every byte.
  const std::vector<Case> cases = {
      {"good chain", pki.phone(name), {}, "", 0, "Verify returned: ok"},
      {"expired yesterday", leaf(name, -30 * kDay, -kDay, pki.rootCa()), {}, "", -24, ""},
      {"valid from tomorrow", leaf(name, kDay, future, pki.rootCa()), {}, "", -23, ""},
      {"other authority", leaf(name, -3600, future, pki.otherCa()), {}, "", -3, ""},
      {"name one character longer", pki.phone(name + "X"), {}, "", -3,
       "Invalid peer certificate name " + name + "X"},
      {"name one character shorter", pki.phone(name.substr(0, name.size() - 1)), {}, "", -3,
       "Invalid peer certificate name"},
      {"no organisation name", pki.phone(""), {}, "", -3, "Invalid peer certificate name"},
      {"chain with an intermediate", leaf(name, -3600, future, intermediate), {intermediate}, "",
       0, ""},
      {"intermediate not sent", leaf(name, -3600, future, intermediate), {}, "", -3, ""},
      {"valid past 2049 (GeneralizedTime)", leaf(name, -3600, 30 * kYear, pki.rootCa()), {}, "",
       0, ""},
      {"valid only from after 2049 (GeneralizedTime)",
       leaf(name, 26 * kYear, 30 * kYear, pki.rootCa()), {}, "", -23, ""},
      {"long name compared whole", pki.phone(longName), {}, longName, 0, ""},
      {"long name differing late", pki.phone(longName + "s"), {}, longName, -3,
       "Invalid peer certificate name " + longName + "s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SslWrapper wrapper;
    ASSERT_TRUE(initWrapper(wrapper));
    // An empty expectedName keeps the wrapper's default expected peer name.
    if (!c.expectedName.empty()) wrapper.setExpectedPeerName(c.expectedName);
    TlsPeer peer(c.phone, c.chain);
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, runHandshake(wrapper, peer));
    int status = wrapper.verifyPeer();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.status, status) << log;
    if (!c.logLine.empty()) {
      EXPECT_NE(std::string::npos, log.find(c.logLine)) << log;
    }
  }
}

// correctAsn1UtcTime replaces a UTCTime's offset suffix with Z but leaves the clock digits alone:
// "250101120000+0100" becomes "250101120000Z", not a shifted time. Strings already ending in Z are
// unchanged, GeneralizedTime values are left untouched even with an offset, and the ASN.1 type
// never changes.
TEST(SslWrapper, UtcTimeCorrection) {
  struct Case {
    int type;
    std::string before, after;
  };
  const std::vector<Case> cases = {
      {V_ASN1_UTCTIME, "250101120000+0100", "250101120000Z"},
      {V_ASN1_UTCTIME, "250101120000Z", "250101120000Z"},
      {V_ASN1_UTCTIME, "2501011200Z", "2501011200Z"},
      {V_ASN1_GENERALIZEDTIME, "20500101120000Z", "20500101120000Z"},
      {V_ASN1_GENERALIZEDTIME, "20500101120000+0100", "20500101120000+0100"},
  };
  for (const auto& c : cases) {
    ASN1_STRING* time = ASN1_STRING_type_new(c.type);
    ASN1_STRING_set(time, c.before.data(), static_cast<int>(c.before.size()));
    SslWrapper::correctAsn1UtcTime(time);
    EXPECT_EQ(c.after, std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                                   ASN1_STRING_length(time)));
    EXPECT_EQ(c.type, ASN1_STRING_type(time));
    ASN1_STRING_free(time);
  }
}

// A TLS record arriving in two pieces: after its first 10 bytes the pipeline yields 0 plaintext
// bytes, and after the remainder it yields all 500.
TEST(SslWrapper, PartialRecordCompletesWithTheRest) {
  SslWrapper wrapper;
  ASSERT_TRUE(initWrapper(wrapper));
  TlsPeer peer(TestPki::shared().phone(SslWrapper::kDefaultExpectedPeerName));
  testing::internal::CaptureStderr();
  ASSERT_EQ(1, runHandshake(wrapper, peer));
  testing::internal::GetCapturedStderr();

  Bytes plain = pattern(500);
  Bytes record = peer.encrypt(plain.data(), plain.size());
  // The output buffer is sized to the ciphertext, which is larger than the plaintext, so one
  // dequeue has room for the whole record.
  Bytes out(record.size());
  ASSERT_TRUE(wrapper.decryptionPipelineEnqueue(record.data(), 10));
  EXPECT_EQ(0, wrapper.decryptionPipelineDequeue(out.data(), out.size()));
  ASSERT_TRUE(wrapper.decryptionPipelineEnqueue(record.data() + 10, record.size() - 10));
  ASSERT_EQ(static_cast<int>(plain.size()), wrapper.decryptionPipelineDequeue(out.data(), out.size()));
  EXPECT_EQ(plain, Bytes(out.begin(), out.begin() + plain.size()));
}

// The stack after authentication: frames with the encrypted bit carry TLS
// records, in both directions.
class EncryptedLink : public testing::Test {
 protected:
  // The channel is opened before the wrapper is attached to the manager, so the open exchange
  // happens while the manager has no wrapper. Stderr is captured only to keep handshake logging
  // out of the test output.
  void SetUp() override {
    ASSERT_TRUE(initWrapper(wrapper));
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, runHandshake(wrapper, peer));
    ASSERT_EQ(0, wrapper.verifyPeer());
    testing::internal::GetCapturedStderr();
    stack.open(endpoint, 3);
    stack.manager.mSslWrapper = &wrapper;
  }

  // The phone's side: a message cut into frames, each fragment encrypted.
  std::vector<Bytes> phoneFrames(uint8_t channel, const Bytes& message) {
    std::vector<Bytes> frames;
    // Kind 3 is a whole message in one frame, 1 a first fragment, 0 a middle one and 2 the last;
    // 0x08 is the encrypted bit. For a 40000-byte message, the offsets 0, 16128 and 32256 give
    // kinds 1, 0 and 2 with 16128, 16128 and 7744 bytes, and only the first frame carries the
    // total of 40000. Each fragment is encrypted on its own, so every frame holds complete TLS
    // records.
    const size_t step = 16128;
    for (size_t offset = 0; offset < message.size(); offset += step) {
      size_t n = std::min(step, message.size() - offset);
      uint8_t kind = message.size() <= step ? 3 : offset == 0 ? 1 : offset + n == message.size() ? 2 : 0;
      Bytes cipher = peer.encrypt(message.data() + offset, n);
      frames.push_back(makeFrame(channel, kind | 0x08, cipher,
                                 kind == 1 ? static_cast<uint32_t>(message.size()) : 0));
    }
    return frames;
  }

  SslWrapper wrapper;
  TlsPeer peer{TestPki::shared().phone(SslWrapper::kDefaultExpectedPeerName)};
  StackHarness stack;
  RecordingEndpoint endpoint{1, &stack.router};
};

// Sizes are 10, exactly one frame's 16128, and 40000 spread over several frames. typed adds a
// 2-byte type, so each message is exactly `size` bytes.
TEST_F(EncryptedLink, OutgoingFramesAreEncrypted) {
  for (size_t size : {10u, 16128u, 40000u}) {
    SCOPED_TRACE(size);
    Bytes message = typed(0x8001, pattern(size - 2));
    ASSERT_EQ(0, endpoint.queueOutgoing(message.data(), message.size()));
    Bytes received;
    for (const auto& frame : stack.drain()) {
      EXPECT_EQ(3, frame.channel);
      EXPECT_TRUE(frame.flags & 0x08);
      if (frame.kind() == 1) {
        EXPECT_EQ(message.size(), frame.total);
      }
      // Payloads are decrypted in frame order, so the concatenation only matches if the writer
      // kept record order.
      Bytes plain = peer.decrypt(frame.payload);
      EXPECT_NE(plain, frame.payload);
      received.insert(received.end(), plain.begin(), plain.end());
    }
    EXPECT_EQ(message, received);
  }
}

TEST_F(EncryptedLink, IncomingFramesAreDecrypted) {
  std::vector<Bytes> sent;
  for (size_t size : {10u, 16128u, 40000u}) {
    // Seeding by size keeps the three messages distinct: the uint8_t casts give seeds 10, 0 and
    // 64.
    Bytes message = typed(0x8002, pattern(size - 2, static_cast<uint8_t>(size)));
    for (const auto& frame : phoneFrames(3, message)) ASSERT_EQ(0, stack.feed(frame));
    sent.push_back(message);
  }
  ASSERT_EQ(sent.size(), endpoint.messages.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(0x8002, endpoint.messages[i].type);
    EXPECT_EQ(sent[i], endpoint.messages[i].bytes);
  }
}

// Each 20002-byte message spans two frames in each direction, so the writer stops after kMessages
// * 2 frames. Incoming frames are fed from this thread while `sender` queues outgoing messages and
// `writer` drains them.
TEST_F(EncryptedLink, BothRoadsAtOnce) {
  // The phone's frames are made first; then the reader thread decrypts them
  // while the writer thread encrypts, on the one TLS object.
  const int kMessages = 40;
  std::vector<Bytes> incoming, outgoing;
  for (int i = 0; i < kMessages; ++i) {
    Bytes in = typed(0x8002, pattern(20000, static_cast<uint8_t>(i)));
    for (auto& frame : phoneFrames(3, in)) incoming.push_back(frame);
    outgoing.push_back(typed(0x8001, pattern(20000, static_cast<uint8_t>(i + 100))));
  }
  std::vector<WireFrame> sent;
  std::thread writer([&] {
    IoBuffer out;
    while (sent.size() < size_t(kMessages) * 2 && stack.manager.getEncodedFrame(&out)) {
      sent.push_back(parseWire(out));
    }
  });
  std::thread sender([&] {
    for (auto& message : outgoing) endpoint.queueOutgoing(message.data(), message.size());
  });
  int refused = 0;
  for (const auto& frame : incoming) refused += stack.feed(frame) != 0;
  sender.join();
  writer.join();

  EXPECT_EQ(0, refused);
  ASSERT_EQ(size_t(kMessages), endpoint.messages.size());
  for (int i = 0; i < kMessages; ++i) {
    // Incoming messages must be delivered whole and in the order the phone sent them.
    EXPECT_EQ(typed(0x8002, pattern(20000, static_cast<uint8_t>(i))), endpoint.messages[i].bytes);
  }
  Bytes received, expected;
  for (const auto& frame : sent) {
    Bytes plain = peer.decrypt(frame.payload);
    received.insert(received.end(), plain.begin(), plain.end());
  }
  for (const auto& message : outgoing) expected.insert(expected.end(), message.begin(), message.end());
  EXPECT_EQ(expected, received);
}

// One TLS record cut across a first and a last fragment: the first frame holds only 10 ciphertext
// bytes but declares the full message length. The endpoint must still receive exactly one whole
// message.
TEST_F(EncryptedLink, RecordSplitAcrossFragments) {
  Bytes message = typed(0x8003, pattern(998));
  Bytes cipher = peer.encrypt(message.data(), message.size());
  ASSERT_EQ(0, stack.feed(makeFrame(3, 0x01 | 0x08, Bytes(cipher.begin(), cipher.begin() + 10),
                                    static_cast<uint32_t>(message.size()))));
  ASSERT_EQ(0, stack.feed(makeFrame(3, 0x02 | 0x08, Bytes(cipher.begin() + 10, cipher.end()))));
  ASSERT_EQ(1u, endpoint.messages.size());
  EXPECT_EQ(message, endpoint.messages[0].bytes);
}

// After authentication, only channel-control frames are accepted without encryption.
TEST_F(EncryptedLink, PlainFramesAfterAuthentication) {
  // A channel-control frame is taken without encryption...
  ovra::ChannelCloseNotification close;
  EXPECT_EQ(0, stack.feed(StackHarness::controlFrame(3, ovra::MESSAGE_CHANNEL_CLOSE_NOTIFICATION,
                                                     close)));
  EXPECT_FALSE(endpoint.isChannelOpen());
  // ...but any other plain frame, on channel 0 too, is a framing error.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ovra::STATUS_FRAMING_ERROR,
            stack.feed(makeFrame(0, 0x03, typed(ovra::MESSAGE_PING_REQUEST))));
  testing::internal::GetCapturedStderr();
  // The framing error is also reported to service 0 through unrecoverableError.
  EXPECT_EQ(std::vector<int>{ovra::STATUS_FRAMING_ERROR}, stack.controller.errors);
}

TEST_F(EncryptedLink, TamperedRecordIsAFramingError) {
  Bytes message = typed(0x8002, pattern(100));
  std::vector<Bytes> frames = phoneFrames(3, message);
  // Flipping a bit of the frame's last byte, which lies inside the TLS record, makes the record
  // fail authentication when decrypted.
  frames[0].back() ^= 0x01;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ovra::STATUS_FRAMING_ERROR, stack.feed(frames[0]));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("Failed to dequeue from decryption pipeline!")) << log;
  EXPECT_TRUE(endpoint.messages.empty());
}

}  // namespace
}  // namespace stacktest
