// A scripted phone for end-to-end tests of the head unit. It speaks the wire
// protocol from the phone's side with its own codec and TLS server, over any
// PeerTransport, one step per call. Every read waits at most its timeout.
// Steps report failure by their result and describe it in lastError().
//
// Typical session:
//   auto listener = phonepeer::TcpListener::open();
//   ... let the head unit connect to listener->port() ...
//   auto peer = phonepeer::PhonePeer::accept(*listener);
//   ASSERT_TRUE(peer && peer->establish()) << (peer ? peer->lastError() : "");
//   auto discovery = peer->discover();
//   auto status = peer->openChannel(1, discovery->services(0).id());
#pragma once

#include "PeerCodec.h"
#include "PeerTls.h"
#include "PeerTransport.h"
#include "TestTime.h"

#include "protos.pb.h"

#include <chrono>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace phonepeer {

// How the payload of an outgoing frame is protected.
enum class Protection {
  Auto,       // encrypted once the TLS session is established, plain before
  Plain,      // encrypted bit clear, payload as is
  Encrypted,  // encrypted bit set, payload as TLS records (needs the session)
  FlagOnly,   // encrypted bit set, payload as is
};

// What the peer does with the head unit's own ping requests when it meets
// them while reading.
enum class PingPolicy {
  Keep,    // put them in the inbox like any other message
  Answer,  // answer each at once with its timestamp, keep nothing
  Drop,    // discard them unanswered
};

// One whole message from the head unit, reassembled and decrypted.
struct PeerMessage {
  uint8_t channel = 0;
  uint8_t flags = 0;       // flags of its first frame, as on the wire
  bool decrypted = false;  // it travelled as TLS records
  std::string payload;     // type + body (raw channels: the bare bytes)

  std::optional<uint16_t> type() const { return payloadType(payload); }
  std::string body() const { return payloadBody(payload); }
  bool control() const { return (flags & kFlagControl) != 0; }
  bool encryptedFlag() const { return (flags & kFlagEncrypted) != 0; }
  std::string describe() const;
};

struct PhonePeerOptions {
  TlsServerOptions tls;
  // Used by every call whose timeout is left at kUseDefault.
  Millis defaultTimeout = testsupport::deadline();
  PingPolicy headUnitPings = PingPolicy::Keep;
  // Refuse frames and messages from the head unit that break the wire rules
  // the phone relies on: reserved flag bits set, a fragment above the
  // fragment size, a fragmented channel-control message, and, once the TLS
  // session is established, a message other than the authentication result
  // or the framing-error notice that does not travel encrypted.
  bool strict = true;
  // When set, the peer goes on with this TLS session, established before
  // (and shared with whoever keeps it), instead of starting one of its own:
  // its frames are encrypted and the head unit's decrypted from the start.
  std::shared_ptr<PeerTls> session;
};

// The head unit's version response as the peer sends it.
struct VersionReply {
  uint16_t major = 1;
  uint16_t minor = 7;
  uint16_t status = 0;
  std::optional<ovra::VersionResponseOptions> options;
};

class PhonePeer {
 public:
  static constexpr Millis kUseDefault{-1};

  PhonePeer(std::unique_ptr<PeerTransport> transport, PhonePeerOptions options = {});
  ~PhonePeer();
  PhonePeer(const PhonePeer&) = delete;
  PhonePeer& operator=(const PhonePeer&) = delete;

  // A peer on the next connection the listener accepts; nothing on timeout.
  static std::unique_ptr<PhonePeer> accept(TcpListener& listener,
                                           PhonePeerOptions options = {},
                                           Millis timeout = testsupport::deadline());
  // A peer that connects to 127.0.0.1:port; nothing when that fails.
  static std::unique_ptr<PhonePeer> connect(uint16_t port, PhonePeerOptions options = {},
                                            Millis timeout = testsupport::deadline());

  PeerTransport& transport() { return *transport_; }
  PeerTls& tls() { return *tls_; }
  const PhonePeerOptions& options() const { return options_; }
  void setPingPolicy(PingPolicy policy) { options_.headUnitPings = policy; }
  // Whether frames with the encrypted bit are decrypted; switched on when the
  // handshake completes. A test that has the head unit send flagged frames
  // before its encryption is on (their payload is plain) can turn it off.
  void setDecryptIncoming(bool on) { decryptIncoming_ = on; }
  bool decryptIncoming() const { return decryptIncoming_; }

  // What went wrong in the last failed step.
  const std::string& lastError() const { return lastError_; }
  // The head unit's framing or encryption was wrong; reads fail from then on.
  bool brokenByHeadUnit() const { return !protocolError_.empty(); }
  const std::string& protocolError() const { return protocolError_; }
  // The head unit closed the stream (everything before was read).
  bool closed() const { return closed_; }

  // ---- Sending ----
  bool sendRaw(const std::string& bytes);
  // One frame; its payload is protected as asked and its length field set.
  bool sendFrame(WireFrame frame, Protection protection = Protection::Auto);
  bool sendFrames(const std::vector<WireFrame>& frames,
                  Protection protection = Protection::Auto);
  // A whole message, fragmented as needed. An empty payload sends nothing.
  bool sendPayload(uint8_t channel, const std::string& payload,
                   Protection protection = Protection::Auto, bool control = false);
  bool sendMessage(uint8_t channel, uint16_t type,
                   const google::protobuf::MessageLite& message,
                   Protection protection = Protection::Auto, bool control = false);
  bool sendControl(uint16_t type, const google::protobuf::MessageLite& message,
                   Protection protection = Protection::Auto);
  bool sendBrokenFrame(BrokenFrame kind, uint8_t channel,
                       Protection protection = Protection::Auto);

  // ---- Receiving ----
  // The next message in arrival order (the inbox first).
  std::optional<PeerMessage> nextMessage(Millis timeout = kUseDefault);
  // The next message on a channel; messages of other channels stay in the inbox.
  std::optional<PeerMessage> nextMessageOn(uint8_t channel, Millis timeout = kUseDefault);
  // The first message on the channel with the type; others stay in the inbox.
  std::optional<PeerMessage> expectMessage(uint8_t channel, uint16_t type,
                                           Millis timeout = kUseDefault);
  std::optional<PeerMessage> expectAnyOf(uint8_t channel,
                                         std::initializer_list<uint16_t> types,
                                         Millis timeout = kUseDefault);
  // expectMessage, then a full parse of the body (required fields checked).
  template <class Proto>
  std::optional<Proto> expectProto(uint8_t channel, uint16_t type,
                                   Millis timeout = kUseDefault) {
    auto message = expectMessage(channel, type, timeout);
    if (!message) return std::nullopt;
    Proto proto;
    if (!proto.ParseFromString(message->body())) {
      lastError_ = "cannot parse " + proto.GetTypeName() + " from " + message->describe();
      return std::nullopt;
    }
    return proto;
  }
  // True when the inbox is empty and no message arrives within the window
  // (a closed stream counts as silent).
  bool expectSilence(Millis window);
  // True once the head unit has closed the stream; what arrives before goes
  // to the inbox.
  bool waitForClose(Millis timeout = kUseDefault);
  const std::deque<PeerMessage>& inbox() const { return inbox_; }
  void clearInbox() { inbox_.clear(); }

  // ---- Session set-up ----
  // The head unit's version request (unencrypted, on channel 0).
  std::optional<VersionRequest> readVersionRequest(Millis timeout = kUseDefault);
  bool sendVersionResponse(const VersionReply& reply = VersionReply());
  bool sendVersionResponse(uint16_t status);
  // Plays the TLS server until its side of the handshake is complete: each
  // flight from the head unit comes in one ENCAPSULATED_SSL message, each
  // flight of the peer goes back in one.
  bool doHandshake(Millis timeout = kUseDefault);
  // The status of the head unit's AUTH_COMPLETE (which travels unencrypted).
  // After a failure status incoming frames are no longer decrypted.
  std::optional<int> readAuthResponse(Millis timeout = kUseDefault);
  // Version request, version response, handshake and AUTH_COMPLETE with
  // status 0; false at the first step that fails.
  bool establish(const VersionReply& reply = VersionReply(),
                 Millis timeout = kUseDefault);

  // ---- Service discovery ----
  bool sendServiceDiscoveryRequest(
      const ovra::ServiceDiscoveryRequest& request = ovra::ServiceDiscoveryRequest());
  std::optional<ovra::ServiceDiscoveryResponse> readServiceDiscoveryResponse(
      Millis timeout = kUseDefault);
  std::optional<ovra::ServiceDiscoveryResponse> discover(
      const ovra::ServiceDiscoveryRequest& request = ovra::ServiceDiscoveryRequest(),
      Millis timeout = kUseDefault);

  // ---- Channels ----
  // Channel-open request on the channel to open, with the channel-control bit.
  bool sendChannelOpenRequest(uint8_t channel, int32_t serviceId, int32_t priority = 0);
  // The status of the response on that channel (which must carry the
  // channel-control bit).
  std::optional<int> readChannelOpenResponse(uint8_t channel, Millis timeout = kUseDefault);
  std::optional<int> openChannel(uint8_t channel, int32_t serviceId, int32_t priority = 0,
                                 Millis timeout = kUseDefault);
  bool closeChannel(uint8_t channel);

  // ---- Pings ----
  std::optional<ovra::PingRequest> readPingRequest(Millis timeout = kUseDefault);
  // Answers with the request's timestamp (and its data, when it has some).
  bool answerPing(const ovra::PingRequest& request);
  std::optional<ovra::PingRequest> answerNextPing(Millis timeout = kUseDefault);
  bool sendPingResponse(int64_t timestamp,
                        const std::optional<std::string>& data = std::nullopt);
  bool sendPingRequest(int64_t timestamp, std::optional<bool> bugReport = std::nullopt,
                       const std::optional<std::string>& data = std::nullopt);
  std::optional<ovra::PingResponse> readPingResponse(Millis timeout = kUseDefault);

  // ---- Focus ----
  // Without a focus type the field is left out.
  bool sendNavFocusRequest(std::optional<ovra::NavFocusType> focus);
  std::optional<ovra::NavFocusNotification> readNavFocusNotification(
      Millis timeout = kUseDefault);
  bool sendAudioFocusRequest(ovra::AudioFocusRequestType request);
  std::optional<ovra::AudioFocusNotification> readAudioFocusNotification(
      Millis timeout = kUseDefault);

  // ---- Bye-bye ----
  bool sendByeByeRequest(ovra::ByeByeReason reason);
  bool sendByeByeResponse();
  std::optional<ovra::ByeByeRequest> readByeByeRequest(Millis timeout = kUseDefault);
  std::optional<ovra::ByeByeResponse> readByeByeResponse(Millis timeout = kUseDefault);

  // ---- Notices ----
  // The bare unexpected-message notice (type 255) on the channel.
  bool readUnexpectedMessage(uint8_t channel, Millis timeout = kUseDefault);
  // The bare framing-error notice (type 65535) on channel 0.
  bool readFramingError(Millis timeout = kUseDefault);

 private:
  using Clock = std::chrono::steady_clock;

  std::unique_ptr<PeerTransport> transport_;
  PhonePeerOptions options_;
  std::shared_ptr<PeerTls> tls_;
  FrameReader reader_;
  Reassembler reassembler_;
  uint8_t firstFlags_[256] = {};
  std::deque<PeerMessage> inbox_;
  bool decryptIncoming_ = false;
  bool closed_ = false;
  std::string lastError_;
  std::string protocolError_;

  Clock::time_point deadlineFor(Millis timeout) const;
  // Reads until at least one more message is in the inbox; false on
  // timeout, close or error (lastError_ says which).
  bool receiveMore(Clock::time_point deadline);
  // Handles one frame; false when the head unit broke a rule.
  bool takeFrame(WireFrame frame);
  bool takeMessage(PeerMessage message);
  void brokenBy(const std::string& what);
  std::string inboxSummary() const;
  Protection resolve(Protection protection) const;
  bool checkUnencrypted(const PeerMessage& message, const char* what);
};

}  // namespace phonepeer
