/*
 * Phone-side steps for media channels: service lookups in the discovery response, then the
 * exchanges that an audio stream, the microphone and video focus need. Audio setup runs open,
 * Setup and Config in that order, and startMedia, sendMediaData and stopMedia follow on the same
 * channel. The send helpers return the peer's send result, and the read helpers return nothing on
 * timeout.
 */
#include "PeerMedia.h"

namespace phonepeer {

int findAudioSink(const ovra::ServiceDiscoveryResponse& response, int streamType) {
  for (const auto& service : response.services()) {
    // has_audio_type is checked first so that a sink whose audio type is unset is not matched on
    // the field's default value.
    if (service.has_media_sink_service() && service.media_sink_service().has_audio_type() &&
        service.media_sink_service().audio_type() == streamType) {
      return service.id();
    }
  }
  return -1;
}

int findMicrophone(const ovra::ServiceDiscoveryResponse& response) {
  for (const auto& service : response.services()) {
    if (service.has_media_source_service()) return service.id();
  }
  return -1;
}

std::optional<ovra::Config> setUpAudioSink(PhonePeer& peer, uint8_t channel, int serviceId,
                                           int codec) {
  const auto status = peer.openChannel(channel, serviceId);
  // An empty or nonzero open status stops here, so Setup never goes to a channel that did not
  // open.
  if (!status || *status != 0) return std::nullopt;
  ovra::Setup setup;
  // The codec is taken as a plain int so callers can pass any codec number; it becomes the enum
  // only here.
  setup.set_type(static_cast<ovra::MediaCodecType>(codec));
  if (!peer.sendMessage(channel, ovra::MEDIA_MESSAGE_SETUP, setup)) return std::nullopt;
  return peer.expectProto<ovra::Config>(channel, ovra::MEDIA_MESSAGE_CONFIG);
}

bool startMedia(PhonePeer& peer, uint8_t channel, int32_t session, uint32_t index) {
  ovra::Start start;
  start.set_session_id(session);
  start.set_configuration_index(index);
  return peer.sendMessage(channel, ovra::MEDIA_MESSAGE_START, start);
}

bool stopMedia(PhonePeer& peer, uint8_t channel) {
  return peer.sendMessage(channel, ovra::MEDIA_MESSAGE_STOP, ovra::Stop());
}

bool sendMediaData(PhonePeer& peer, uint8_t channel, uint64_t timestamp,
                   const std::string& bytes) {
  std::string payload = makePayload(ovra::MEDIA_MESSAGE_DATA);
  // The payload is the header from makePayload, the 64-bit timestamp from appendU64, then the data
  // bytes unchanged.
  appendU64(&payload, timestamp);
  payload += bytes;
  return peer.sendPayload(channel, payload);
}

bool sendMicrophoneRequest(PhonePeer& peer, uint8_t channel, bool open, int32_t maxUnacked) {
  ovra::MicrophoneRequest request;
  request.set_open(open);
  // max_unacked is only sent when opening; a close request leaves the field out.
  if (open) request.set_max_unacked(maxUnacked);
  return peer.sendMessage(channel, ovra::MEDIA_MESSAGE_MICROPHONE_REQUEST, request);
}

std::optional<ovra::MicrophoneResponse> readMicrophoneResponse(PhonePeer& peer, uint8_t channel,
                                                               Millis timeout) {
  return peer.expectProto<ovra::MicrophoneResponse>(
      channel, ovra::MEDIA_MESSAGE_MICROPHONE_RESPONSE, timeout);
}

std::optional<MediaData> readMediaData(PhonePeer& peer, uint8_t channel, Millis timeout) {
  auto message = peer.expectMessage(channel, ovra::MEDIA_MESSAGE_DATA, timeout);
  // Ten bytes is the smallest usable payload: two bytes before the timestamp and eight of
  // timestamp; a shorter one is treated like no message.
  if (!message || message->payload.size() < 10) return std::nullopt;
  const auto* bytes = reinterpret_cast<const uint8_t*>(message->payload.data());
  MediaData data;
  // The timestamp is two 32-bit reads, high half at offset 2 and low half at offset 6; halves 1
  // and 2 give 4294967298.
  data.timestamp = (static_cast<uint64_t>(readU32(bytes + 2)) << 32) | readU32(bytes + 6);
  // With exactly ten bytes the data is empty.
  data.bytes = message->payload.substr(10);
  return data;
}

bool sendMediaAck(PhonePeer& peer, uint8_t channel, int32_t session,
                  std::optional<uint32_t> count) {
  ovra::Ack ack;
  ack.set_session_id(session);
  // Without a count the ack field stays unset instead of being sent as zero.
  if (count) ack.set_ack(*count);
  return peer.sendMessage(channel, ovra::MEDIA_MESSAGE_ACK, ack);
}

bool sendVideoFocusRequest(PhonePeer& peer, uint8_t channel, ovra::VideoFocusMode mode) {
  ovra::VideoFocusRequestNotification request;
  request.set_mode(mode);
  return peer.sendMessage(channel, ovra::MEDIA_MESSAGE_VIDEO_FOCUS_REQUEST, request);
}

std::optional<ovra::VideoFocusNotification> readVideoFocusNotification(PhonePeer& peer,
                                                                       uint8_t channel,
                                                                       Millis timeout) {
  return peer.expectProto<ovra::VideoFocusNotification>(
      channel, ovra::MEDIA_MESSAGE_VIDEO_FOCUS_NOTIFICATION, timeout);
}

}  // namespace phonepeer
