/*
 * Plays the phone side of the protocol against a head unit under test. Outgoing messages become
 * payloads that are split into frames, optionally encrypted with the PeerTls session, encoded and
 * written to the transport. Incoming bytes are read in chunks into reader_, cut into frames,
 * decrypted once decryptIncoming_ is set, reassembled per channel and queued in inbox_. The expect
 * and next methods take a matching message from inbox_, calling receiveMore until one arrives or
 * the deadline passes. In strict mode a rule violation is stored once in protocolError_ and ends
 * all later receiving. Session set-up runs in order: version exchange, TLS handshake over
 * encapsulated records, then AUTH_COMPLETE.
 */
#include "PhonePeer.h"

#include <cstdio>

namespace phonepeer {

namespace {

// Converts the enum to the 16-bit wire number that message types are compared against.
constexpr uint16_t type(ovra::ControlMessageType value) {
  return static_cast<uint16_t>(value);
}

constexpr uint16_t kVersionRequest = type(ovra::MESSAGE_VERSION_REQUEST);
constexpr uint16_t kEncapsulatedSsl = type(ovra::MESSAGE_ENCAPSULATED_SSL);
constexpr uint16_t kAuthComplete = type(ovra::MESSAGE_AUTH_COMPLETE);
constexpr uint16_t kDiscoveryRequest = type(ovra::MESSAGE_SERVICE_DISCOVERY_REQUEST);
constexpr uint16_t kDiscoveryResponse = type(ovra::MESSAGE_SERVICE_DISCOVERY_RESPONSE);
constexpr uint16_t kChannelOpenRequest = type(ovra::MESSAGE_CHANNEL_OPEN_REQUEST);
constexpr uint16_t kChannelOpenResponse = type(ovra::MESSAGE_CHANNEL_OPEN_RESPONSE);
constexpr uint16_t kChannelClose = type(ovra::MESSAGE_CHANNEL_CLOSE_NOTIFICATION);
constexpr uint16_t kPingRequest = type(ovra::MESSAGE_PING_REQUEST);
constexpr uint16_t kPingResponse = type(ovra::MESSAGE_PING_RESPONSE);
constexpr uint16_t kNavFocusRequest = type(ovra::MESSAGE_NAV_FOCUS_REQUEST);
constexpr uint16_t kNavFocusNotification = type(ovra::MESSAGE_NAV_FOCUS_NOTIFICATION);
constexpr uint16_t kByeByeRequest = type(ovra::MESSAGE_BYEBYE_REQUEST);
constexpr uint16_t kByeByeResponse = type(ovra::MESSAGE_BYEBYE_RESPONSE);
constexpr uint16_t kAudioFocusRequest = type(ovra::MESSAGE_AUDIO_FOCUS_REQUEST);
constexpr uint16_t kAudioFocusNotification = type(ovra::MESSAGE_AUDIO_FOCUS_NOTIFICATION);
constexpr uint16_t kUnexpectedMessage = type(ovra::MESSAGE_UNEXPECTED_MESSAGE);
constexpr uint16_t kFramingError = type(ovra::MESSAGE_FRAMING_ERROR);

// Bytes asked for per transport read. The buffer lives on the stack in receiveMore.
constexpr size_t kReadChunk = 64 * 1024;

// Formats as two lowercase hex digits with a prefix; for example, 11 gives "0x0b".
std::string hexByte(uint8_t value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", value);
  return buf;
}

}  // namespace

std::string PeerMessage::describe() const {
  std::string text = "channel " + std::to_string(channel);
  // A message whose payload yields no type is shown as "no type" instead of a number.
  if (auto t = type()) {
    text += " type " + std::to_string(*t);
  } else {
    text += " no type";
  }
  text += " flags " + hexByte(flags) + ", " + std::to_string(payload.size()) + " bytes";
  if (decrypted) text += ", decrypted";
  return text;
}

// The initializer of tls_ reads options_, so it relies on options_ being initialized first. A
// session passed in options is shared instead of creating a new one. If that session is already
// established, decryption is on from the first frame.
PhonePeer::PhonePeer(std::unique_ptr<PeerTransport> transport, PhonePeerOptions options)
    : transport_(std::move(transport)),
      options_(std::move(options)),
      tls_(options_.session ? options_.session : std::make_shared<PeerTls>(options_.tls)),
      decryptIncoming_(tls_->established()) {
  // A failed TLS setup does not fail construction. It is recorded here, and doHandshake checks it
  // again.
  if (!tls_->ready()) lastError_ = "TLS server not ready: " + tls_->error();
}

PhonePeer::~PhonePeer() {
  if (transport_) transport_->close();
}

std::unique_ptr<PhonePeer> PhonePeer::accept(TcpListener& listener,
                                             PhonePeerOptions options, Millis timeout) {
  auto transport = listener.accept(timeout);
  if (!transport) return nullptr;
  return std::make_unique<PhonePeer>(std::move(transport), std::move(options));
}

std::unique_ptr<PhonePeer> PhonePeer::connect(uint16_t port, PhonePeerOptions options,
                                              Millis timeout) {
  auto transport = TcpTransport::connect(port, timeout);
  if (!transport) return nullptr;
  return std::make_unique<PhonePeer>(std::move(transport), std::move(options));
}

// ---- Sending ----

Protection PhonePeer::resolve(Protection protection) const {
  if (protection != Protection::Auto) return protection;
  return tls_->established() ? Protection::Encrypted : Protection::Plain;
}

bool PhonePeer::sendRaw(const std::string& bytes) {
  if (transport_->write(bytes)) return true;
  lastError_ = "cannot write to the head unit";
  return false;
}

// Plain clears the encrypted flag. FlagOnly sets the flag but leaves the payload as plaintext.
// Encrypted replaces the payload with ciphertext. Auto cannot reach the switch because resolve
// replaced it.
bool PhonePeer::sendFrame(WireFrame frame, Protection protection) {
  switch (resolve(protection)) {
    case Protection::Plain:
      frame.flags &= static_cast<uint8_t>(~kFlagEncrypted);
      break;
    case Protection::FlagOnly:
      frame.flags |= kFlagEncrypted;
      break;
    case Protection::Encrypted: {
      if (!tls_->established()) {
        lastError_ = "cannot encrypt: no TLS session";
        return false;
      }
      std::string ciphertext;
      if (!tls_->encrypt(frame.payload, &ciphertext)) {
        lastError_ = "cannot encrypt: " + tls_->error();
        return false;
      }
      frame.payload = std::move(ciphertext);
      frame.flags |= kFlagEncrypted;
      break;
    }
    case Protection::Auto:
      break;
  }
  const std::string bytes = encodeFrame(frame);
  // An empty encoding means the payload is too large for one frame.
  if (bytes.empty()) {
    lastError_ = "payload of " + std::to_string(frame.payload.size()) +
                 " bytes does not fit a frame";
    return false;
  }
  return sendRaw(bytes);
}

bool PhonePeer::sendFrames(const std::vector<WireFrame>& frames, Protection protection) {
  // The protection is resolved once, so every fragment of the message gets the same choice.
  // Sending stops at the first failure, after earlier fragments were already written.
  const Protection resolved = resolve(protection);
  for (const WireFrame& frame : frames) {
    if (!sendFrame(frame, resolved)) return false;
  }
  return true;
}

bool PhonePeer::sendPayload(uint8_t channel, const std::string& payload,
                            Protection protection, bool control) {
  // With control set, every fragment carries the channel-control bit.
  return sendFrames(fragmentMessage(channel, payload, control ? kFlagControl : 0),
                    protection);
}

bool PhonePeer::sendMessage(uint8_t channel, uint16_t messageType,
                            const google::protobuf::MessageLite& message,
                            Protection protection, bool control) {
  return sendPayload(channel, makePayload(messageType, message), protection, control);
}

bool PhonePeer::sendControl(uint16_t messageType,
                            const google::protobuf::MessageLite& message,
                            Protection protection) {
  return sendMessage(0, messageType, message, protection, false);
}

bool PhonePeer::sendBrokenFrame(BrokenFrame kind, uint8_t channel, Protection protection) {
  return sendFrames(makeBrokenFrames(kind, channel), protection);
}

// ---- Receiving ----

PhonePeer::Clock::time_point PhonePeer::deadlineFor(Millis timeout) const {
  // A negative timeout means "use the default"; for example, -1 gives options_.defaultTimeout.
  // Zero gives a deadline that has already passed, yet receiveMore still makes one read.
  if (timeout.count() < 0) timeout = options_.defaultTimeout;
  return Clock::now() + timeout;
}

void PhonePeer::brokenBy(const std::string& what) {
  // Only the first violation is kept, because receiveMore checks protocolError_ and refuses to
  // continue once it is set.
  if (protocolError_.empty()) protocolError_ = what;
  lastError_ = "head unit broke the protocol: " + what;
}

// Returns true as soon as inbox_ has grown since entry. It returns false on a protocol error, a
// timeout, a close or a transport failure, and lastError_ says which.
bool PhonePeer::receiveMore(Clock::time_point deadline) {
  const size_t before = inbox_.size();
  bool triedRead = false;
  for (;;) {
    if (!protocolError_.empty()) {
      lastError_ = "head unit broke the protocol: " + protocolError_;
      return false;
    }
    WireFrame frame;
    std::string error;
    switch (reader_.next(&frame, &error)) {
      case FrameReader::Result::Frame:
        // takeFrame can succeed without queuing anything, for example on a partial fragment or an
        // answered ping. Then the next buffered frame is tried before any new read.
        if (!takeFrame(std::move(frame))) return false;
        if (inbox_.size() > before) return true;
        continue;
      case FrameReader::Result::Error:
        brokenBy(error);
        return false;
      case FrameReader::Result::NeedMore:
        break;
    }
    // Frames already buffered are drained before the close is reported, so messages sent just
    // before closing still reach inbox_.
    if (closed_) {
      lastError_ = "the head unit closed the connection";
      if (reader_.buffered() > 0) {
        lastError_ += " in the middle of a frame (" +
                      std::to_string(reader_.buffered()) + " bytes left over)";
      }
      return false;
    }
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    // Even with the deadline passed on entry, one zero-wait read is made so bytes that already
    // arrived are seen. Only a later pass counts as a timeout.
    if (left.count() <= 0) {
      if (triedRead) {
        lastError_ = "timed out";
        return false;
      }
      left = Millis(0);
    }
    triedRead = true;
    char chunk[kReadChunk];
    size_t got = 0;
    switch (transport_->read(chunk, sizeof chunk, &got, left)) {
      case ReadStatus::Data:
        reader_.feed(chunk, got);
        break;
      case ReadStatus::Timeout:
        // A read can time out before the deadline; the loop then retries with the remaining time.
        if (Clock::now() >= deadline) {
          lastError_ = "timed out";
          return false;
        }
        break;
      case ReadStatus::Closed:
        // The loop goes on so that frames still in reader_ are handled before the close is
        // reported.
        closed_ = true;
        break;
      case ReadStatus::Error:
        closed_ = true;
        lastError_ = "the connection failed";
        return false;
    }
  }
}

// Checks run in this order: reserved flags, decryption, then the size limit. The size limit
// therefore applies to the decrypted payload.
bool PhonePeer::takeFrame(WireFrame frame) {
  const uint8_t channel = frame.channel;
  if (options_.strict && (frame.flags & kReservedFlagsMask)) {
    brokenBy("reserved flag bits set (" + hexByte(frame.flags) + ") on channel " +
             std::to_string(channel));
    return false;
  }
  bool decrypted = false;
  if (frame.encrypted() && decryptIncoming_) {
    std::string plaintext;
    if (!tls_->decrypt(frame.payload, &plaintext)) {
      brokenBy("cannot decrypt a frame on channel " + std::to_string(channel) + ": " +
               tls_->error());
      return false;
    }
    frame.payload = std::move(plaintext);
    decrypted = true;
  }
  if (options_.strict && frame.payload.size() > kMaxFragmentSize) {
    brokenBy("fragment of " + std::to_string(frame.payload.size()) +
             " bytes on channel " + std::to_string(channel) + " exceeds " +
             std::to_string(kMaxFragmentSize));
    return false;
  }

  PeerMessage message;
  message.channel = channel;
  // Channel-control frames skip reassembly. In strict mode they must be whole.
  if (frame.control()) {
    if (options_.strict && frame.kind() != FragKind::Unfragmented) {
      brokenBy("fragmented channel-control frame on channel " + std::to_string(channel));
      return false;
    }
    message.flags = frame.flags;
    message.decrypted = decrypted;
    message.payload = std::move(frame.payload);
    return takeMessage(std::move(message));
  }

  if (frame.kind() == FragKind::First || frame.kind() == FragKind::Unfragmented) {
    // The message's flags come from its first fragment, because later fragments carry different
    // fragment bits.
    firstFlags_[channel] = frame.flags;
  }
  std::string whole;
  std::string error;
  switch (reassembler_.add(frame, &whole, &error)) {
    case Reassembler::Status::Incomplete:
      // The fragment was accepted, but inbox_ is unchanged until the last fragment arrives.
      return true;
    case Reassembler::Status::Error:
      brokenBy(error);
      return false;
    case Reassembler::Status::Complete:
      break;
  }
  message.flags = firstFlags_[channel];
  // decrypted here reflects the fragment that completed the message, combined with the first
  // fragment's encrypted flag.
  message.decrypted = (message.flags & kFlagEncrypted) && decrypted;
  message.payload = std::move(whole);
  return takeMessage(std::move(message));
}

bool PhonePeer::takeMessage(PeerMessage message) {
  const auto messageType = message.type();
  // Once decryption is on, strict mode lets only AUTH_COMPLETE and FRAMING_ERROR on channel 0
  // arrive in plaintext.
  if (options_.strict && decryptIncoming_ && !message.decrypted) {
    const bool plainAllowed = message.channel == 0 && messageType &&
                              (*messageType == kAuthComplete || *messageType == kFramingError);
    if (!plainAllowed) {
      brokenBy(message.describe() + " arrived unencrypted after the TLS session was "
               "established");
      return false;
    }
  }
  // Under any policy other than Keep, pings never reach inbox_. Answer replies to them, and any
  // other policy drops them. readPingRequest can therefore only see pings when the policy is Keep.
  if (message.channel == 0 && messageType == kPingRequest &&
      options_.headUnitPings != PingPolicy::Keep) {
    if (options_.headUnitPings == PingPolicy::Answer) {
      ovra::PingRequest request;
      if (!request.ParseFromString(message.body())) {
        brokenBy("unparsable ping request: " + toHex(message.payload));
        return false;
      }
      if (!answerPing(request)) return false;
    }
    return true;
  }
  inbox_.push_back(std::move(message));
  return true;
}

// Lists at most 8 messages; with 10 queued it shows 8 bracketed entries and then "...".
std::string PhonePeer::inboxSummary() const {
  if (inbox_.empty()) return "inbox empty";
  std::string text = "inbox holds " + std::to_string(inbox_.size()) + ":";
  size_t shown = 0;
  for (const PeerMessage& message : inbox_) {
    if (++shown > 8) {
      text += " ...";
      break;
    }
    text += " [" + message.describe() + "]";
  }
  return text;
}

std::optional<PeerMessage> PhonePeer::nextMessage(Millis timeout) {
  // receiveMore runs only when nothing is queued. The oldest message on any channel is returned.
  if (inbox_.empty() && !receiveMore(deadlineFor(timeout))) {
    lastError_ = "waiting for any message: " + lastError_;
    return std::nullopt;
  }
  PeerMessage message = std::move(inbox_.front());
  inbox_.pop_front();
  return message;
}

std::optional<PeerMessage> PhonePeer::nextMessageOn(uint8_t channel, Millis timeout) {
  const auto deadline = deadlineFor(timeout);
  size_t scanned = 0;
  for (;;) {
    // scanned persists across rounds, so entries already checked are not examined again.
    // receiveMore only appends at the back. Erasing the match keeps the order of the other
    // messages.
    for (; scanned < inbox_.size(); ++scanned) {
      if (inbox_[scanned].channel == channel) {
        PeerMessage message = std::move(inbox_[scanned]);
        inbox_.erase(inbox_.begin() + static_cast<std::ptrdiff_t>(scanned));
        return message;
      }
    }
    if (!receiveMore(deadline)) {
      lastError_ = "waiting for a message on channel " + std::to_string(channel) + ": " +
                   lastError_ + "; " + inboxSummary();
      return std::nullopt;
    }
  }
}

std::optional<PeerMessage> PhonePeer::expectAnyOf(uint8_t channel,
                                                  std::initializer_list<uint16_t> types,
                                                  Millis timeout) {
  const auto deadline = deadlineFor(timeout);
  size_t scanned = 0;
  for (;;) {
    for (; scanned < inbox_.size(); ++scanned) {
      const PeerMessage& candidate = inbox_[scanned];
      const auto candidateType = candidate.type();
      // Messages without a type never match and stay queued.
      if (candidate.channel != channel || !candidateType) continue;
      for (uint16_t wanted : types) {
        if (*candidateType == wanted) {
          PeerMessage message = std::move(inbox_[scanned]);
          inbox_.erase(inbox_.begin() + static_cast<std::ptrdiff_t>(scanned));
          return message;
        }
      }
    }
    if (!receiveMore(deadline)) {
      std::string wanted;
      // Joins the wanted types with slashes; for example, types 3 and 5 give "3/5".
      for (uint16_t t : types) wanted += (wanted.empty() ? "" : "/") + std::to_string(t);
      lastError_ = "waiting for type " + wanted + " on channel " + std::to_string(channel) +
                   ": " + lastError_ + "; " + inboxSummary();
      return std::nullopt;
    }
  }
}

std::optional<PeerMessage> PhonePeer::expectMessage(uint8_t channel, uint16_t messageType,
                                                    Millis timeout) {
  return expectAnyOf(channel, {messageType}, timeout);
}

bool PhonePeer::expectSilence(Millis window) {
  if (!inbox_.empty()) {
    lastError_ = "not silent: " + inboxSummary();
    return false;
  }
  // receiveMore returns true only when a message arrived. A false result counts as silence unless
  // brokenByHeadUnit reports a violation.
  if (receiveMore(Clock::now() + window)) {
    lastError_ = "not silent: " + inboxSummary();
    return false;
  }
  return !brokenByHeadUnit();
}

bool PhonePeer::waitForClose(Millis timeout) {
  const auto deadline = deadlineFor(timeout);
  // Messages that arrive meanwhile are queued and waiting goes on. A read failure also sets
  // closed_, so it ends the wait with true.
  while (!closed_) {
    if (!receiveMore(deadline) && !closed_) {
      lastError_ = "waiting for the head unit to close: " + lastError_;
      return false;
    }
  }
  return true;
}

bool PhonePeer::checkUnencrypted(const PeerMessage& message, const char* what) {
  // In strict mode the message must have neither the encrypted flag nor the channel-control bit.
  if (!options_.strict) return true;
  if (message.encryptedFlag() || message.control()) {
    lastError_ = std::string(what) + " must travel unencrypted without the "
                 "channel-control bit: " + message.describe();
    return false;
  }
  return true;
}

// ---- Session set-up ----

std::optional<VersionRequest> PhonePeer::readVersionRequest(Millis timeout) {
  auto message = expectMessage(0, kVersionRequest, timeout);
  if (!message || !checkUnencrypted(*message, "the version request")) return std::nullopt;
  auto request = parseVersionRequest(message->payload);
  // An empty result from parseVersionRequest is taken as a payload too short to hold a version
  // request.
  if (!request) lastError_ = "version request too short: " + toHex(message->payload);
  return request;
}

bool PhonePeer::sendVersionResponse(const VersionReply& reply) {
  std::string options;
  // Partial serialization accepts options with missing required fields. The response is always
  // plain because it comes before TLS.
  if (reply.options) reply.options->SerializePartialToString(&options);
  return sendPayload(0, makeVersionResponse(reply.major, reply.minor, reply.status, options),
                     Protection::Plain);
}

bool PhonePeer::sendVersionResponse(uint16_t status) {
  VersionReply reply;
  reply.status = status;
  return sendVersionResponse(reply);
}

bool PhonePeer::doHandshake(Millis timeout) {
  if (!tls_->ready()) {
    lastError_ = "TLS server not ready: " + tls_->error();
    return false;
  }
  const auto deadline = deadlineFor(timeout);
  // Each round feeds the body of one encapsulated record to tls_ and sends back whatever it
  // produced. The remaining time is recomputed each round and clamped at 0, which still allows one
  // read.
  while (!tls_->established()) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    auto message = expectAnyOf(0, {kEncapsulatedSsl, kAuthComplete},
                               left.count() > 0 ? left : Millis(0));
    if (!message) return false;
    if (message->type() == kAuthComplete) {
      const std::string text = message->describe();
      // The early AUTH_COMPLETE is put back at the front of inbox_, so a later readAuthResponse
      // can still read it.
      inbox_.push_front(std::move(*message));
      lastError_ = "the head unit ended the handshake with AUTH_COMPLETE (" + text + ")";
      return false;
    }
    if (!checkUnencrypted(*message, "a handshake message")) return false;
    std::string flight;
    const PeerTls::Step step = tls_->handshake(message->body(), &flight);
    // Output is sent even when the step failed, so any final TLS output still reaches the head
    // unit.
    if (!flight.empty() &&
        !sendPayload(0, makePayload(kEncapsulatedSsl, flight), Protection::Plain)) {
      return false;
    }
    if (step == PeerTls::Step::Failed) {
      lastError_ = "TLS: " + tls_->error();
      return false;
    }
  }
  // Decryption of incoming frames is switched on only after the session is established.
  decryptIncoming_ = true;
  return true;
}

std::optional<int> PhonePeer::readAuthResponse(Millis timeout) {
  auto message = expectMessage(0, kAuthComplete, timeout);
  if (!message || !checkUnencrypted(*message, "AUTH_COMPLETE")) return std::nullopt;
  ovra::AuthResponse response;
  if (!response.ParseFromString(message->body())) {
    lastError_ = "cannot parse AuthResponse: " + toHex(message->payload);
    return std::nullopt;
  }
  // The head unit turns its encryption on only with a successful result;
  // after a failure whatever it still sends is plain.
  if (response.status() != 0) decryptIncoming_ = false;
  return response.status();
}

bool PhonePeer::establish(const VersionReply& reply, Millis timeout) {
  // Each step gets the full timeout, so the whole exchange can take up to three times that long.
  if (!readVersionRequest(timeout)) return false;
  if (!sendVersionResponse(reply)) return false;
  if (!doHandshake(timeout)) return false;
  auto status = readAuthResponse(timeout);
  if (!status) return false;
  if (*status != 0) {
    lastError_ = "AUTH_COMPLETE status " + std::to_string(*status);
    return false;
  }
  return true;
}

// ---- Service discovery ----

bool PhonePeer::sendServiceDiscoveryRequest(const ovra::ServiceDiscoveryRequest& request) {
  return sendControl(kDiscoveryRequest, request);
}

std::optional<ovra::ServiceDiscoveryResponse> PhonePeer::readServiceDiscoveryResponse(
    Millis timeout) {
  return expectProto<ovra::ServiceDiscoveryResponse>(0, kDiscoveryResponse, timeout);
}

std::optional<ovra::ServiceDiscoveryResponse> PhonePeer::discover(
    const ovra::ServiceDiscoveryRequest& request, Millis timeout) {
  if (!sendServiceDiscoveryRequest(request)) return std::nullopt;
  return readServiceDiscoveryResponse(timeout);
}

// ---- Channels ----

bool PhonePeer::sendChannelOpenRequest(uint8_t channel, int32_t serviceId,
                                       int32_t priority) {
  ovra::ChannelOpenRequest request;
  request.set_priority(priority);
  request.set_service_id(serviceId);
  // The request goes on the channel being opened, with the channel-control bit set and Auto
  // protection.
  return sendMessage(channel, kChannelOpenRequest, request, Protection::Auto, true);
}

std::optional<int> PhonePeer::readChannelOpenResponse(uint8_t channel, Millis timeout) {
  auto message = expectMessage(channel, kChannelOpenResponse, timeout);
  if (!message) return std::nullopt;
  // In strict mode the response must carry the channel-control bit.
  if (options_.strict && !message->control()) {
    lastError_ = "channel-open response without the channel-control bit: " +
                 message->describe();
    return std::nullopt;
  }
  ovra::ChannelOpenResponse response;
  if (!response.ParseFromString(message->body())) {
    lastError_ = "cannot parse ChannelOpenResponse: " + toHex(message->payload);
    return std::nullopt;
  }
  return static_cast<int>(response.status());
}

std::optional<int> PhonePeer::openChannel(uint8_t channel, int32_t serviceId,
                                          int32_t priority, Millis timeout) {
  if (!sendChannelOpenRequest(channel, serviceId, priority)) return std::nullopt;
  return readChannelOpenResponse(channel, timeout);
}

bool PhonePeer::closeChannel(uint8_t channel) {
  // Only a notification is sent; no reply is awaited.
  return sendMessage(channel, kChannelClose, ovra::ChannelCloseNotification(),
                     Protection::Auto, true);
}

// ---- Pings ----

std::optional<ovra::PingRequest> PhonePeer::readPingRequest(Millis timeout) {
  return expectProto<ovra::PingRequest>(0, kPingRequest, timeout);
}

bool PhonePeer::answerPing(const ovra::PingRequest& request) {
  std::optional<std::string> data;
  // Data is echoed only when the request had it, so an absent field stays absent instead of
  // becoming an empty string.
  if (request.has_data()) data = request.data();
  return sendPingResponse(request.timestamp(), data);
}

std::optional<ovra::PingRequest> PhonePeer::answerNextPing(Millis timeout) {
  auto request = readPingRequest(timeout);
  // Returns the request only after the reply was written.
  if (!request || !answerPing(*request)) return std::nullopt;
  return request;
}

bool PhonePeer::sendPingResponse(int64_t timestamp, const std::optional<std::string>& data) {
  ovra::PingResponse response;
  response.set_timestamp(timestamp);
  if (data) response.set_data(*data);
  return sendControl(kPingResponse, response);
}

bool PhonePeer::sendPingRequest(int64_t timestamp, std::optional<bool> bugReport,
                                const std::optional<std::string>& data) {
  ovra::PingRequest request;
  request.set_timestamp(timestamp);
  // Optional fields are set only when given, so a test can leave them out entirely.
  if (bugReport) request.set_bug_report(*bugReport);
  if (data) request.set_data(*data);
  return sendControl(kPingRequest, request);
}

std::optional<ovra::PingResponse> PhonePeer::readPingResponse(Millis timeout) {
  return expectProto<ovra::PingResponse>(0, kPingResponse, timeout);
}

// ---- Focus ----

bool PhonePeer::sendNavFocusRequest(std::optional<ovra::NavFocusType> focus) {
  ovra::NavFocusRequestNotification request;
  // Without a value, the request is sent with focus_type left unset.
  if (focus) request.set_focus_type(*focus);
  return sendControl(kNavFocusRequest, request);
}

std::optional<ovra::NavFocusNotification> PhonePeer::readNavFocusNotification(
    Millis timeout) {
  return expectProto<ovra::NavFocusNotification>(0, kNavFocusNotification, timeout);
}

bool PhonePeer::sendAudioFocusRequest(ovra::AudioFocusRequestType request) {
  ovra::AudioFocusRequestNotification notification;
  notification.set_request(request);
  return sendControl(kAudioFocusRequest, notification);
}

std::optional<ovra::AudioFocusNotification> PhonePeer::readAudioFocusNotification(
    Millis timeout) {
  return expectProto<ovra::AudioFocusNotification>(0, kAudioFocusNotification, timeout);
}

// ---- Bye-bye ----

bool PhonePeer::sendByeByeRequest(ovra::ByeByeReason reason) {
  ovra::ByeByeRequest request;
  request.set_reason(reason);
  return sendControl(kByeByeRequest, request);
}

bool PhonePeer::sendByeByeResponse() {
  return sendControl(kByeByeResponse, ovra::ByeByeResponse());
}

std::optional<ovra::ByeByeRequest> PhonePeer::readByeByeRequest(Millis timeout) {
  return expectProto<ovra::ByeByeRequest>(0, kByeByeRequest, timeout);
}

std::optional<ovra::ByeByeResponse> PhonePeer::readByeByeResponse(Millis timeout) {
  return expectProto<ovra::ByeByeResponse>(0, kByeByeResponse, timeout);
}

// ---- Notices ----

bool PhonePeer::readUnexpectedMessage(uint8_t channel, Millis timeout) {
  auto message = expectMessage(channel, kUnexpectedMessage, timeout);
  if (!message) return false;
  // A payload of exactly two bytes is the message type with no body. Anything longer counts as an
  // unwanted body.
  if (message->payload.size() != 2) {
    lastError_ = "unexpected-message notice with a body: " + message->describe();
    return false;
  }
  return true;
}

bool PhonePeer::readFramingError(Millis timeout) {
  auto message = expectMessage(0, kFramingError, timeout);
  if (!message) return false;
  // Same rule as for unexpected-message notices. The framing-error notice is only looked for on
  // channel 0.
  if (message->payload.size() != 2) {
    lastError_ = "framing-error notice with a body: " + message->describe();
    return false;
  }
  return true;
}

}  // namespace phonepeer
