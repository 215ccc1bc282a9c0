/*
 * Turns the media channel's messages into calls on the concrete sink. Data and codec-config bytes
 * go straight through, while control messages are parsed first. Start and Stop are handled here,
 * so the session id of the last Start is what Stop and the playback calls see. Replies go out as
 * Config, built from the allowed-configuration list, and as Ack.
 */
#include "MediaSinkBase.h"

#include <climits>

#include "FrameCodec.h"
#include "MessageRouter.h"
#include "StackLog.h"

namespace {

// Parses a message's payload (the bytes after its type); a payload that does
// not parse is logged.
template <class Proto>
bool parsePayload(const unsigned char* payload, int length, Proto* proto) {
  // ParseFromArray fails on malformed bytes and on missing required fields. The caller then
  // returns STATUS_UNEXPECTED_MESSAGE, so the router answers with an unexpected-message notice.
  if (proto->ParseFromArray(payload, length)) return true;
  STACK_LOG_PARSE_FAILURE();
  return false;
}

}  // namespace

MediaSinkBase::MediaSinkBase(unsigned char serviceId, MessageRouter* router)
    : ProtocolEndpointBase(serviceId, false, router) {}

MediaSinkBase::~MediaSinkBase() = default;

int MediaSinkBase::routeMessage(unsigned char /*channel*/, unsigned short type,
                                const std::shared_ptr<IoBuffer>& message) {
  // The router guarantees at least the two type bytes, so payloadLength cannot wrap. parseLength
  // narrows it to the int the protobuf parser takes.
  const size_t messageLength = message->size();
  unsigned char* payload = message->begin() + 2;
  const size_t payloadLength = messageLength - 2;
  const int parseLength = static_cast<int>(payloadLength);

  switch (type) {
    case ovra::MEDIA_MESSAGE_DATA: {
      // A data message too short to hold its timestamp is refused rather
      // than read past its end.
      if (messageLength < kMediaDataHeaderSize) {
        stackLog("Failed to dispatch message of type %d size=%zu", type, messageLength);
        return ovra::STATUS_UNEXPECTED_MESSAGE;
      }
      // The timestamp is read as the 64-bit value right after the type. The sink gets the whole
      // buffer and the offset 10, so a 1010-byte message carries 1000 media bytes.
      handleDataAvailable(FrameCodec::readBe64(payload), message, kMediaDataHeaderSize);
      return ovra::STATUS_SUCCESS;
    }
    case ovra::MEDIA_MESSAGE_CODEC_CONFIG:
      // Codec-config bytes are passed unparsed and the sink's result is dropped, so this case
      // always reports success.
      handleCodecConfig(payload, payloadLength);
      return ovra::STATUS_SUCCESS;
    case ovra::MEDIA_MESSAGE_SETUP: {
      ovra::Setup setup;
      if (!parsePayload(payload, parseLength, &setup)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      return handleSetup(setup.type());
    }
    case ovra::MEDIA_MESSAGE_START: {
      ovra::Start start;
      if (!parsePayload(payload, parseLength, &start)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      return handleStart(start);
    }
    case ovra::MEDIA_MESSAGE_STOP: {
      ovra::Stop stop;
      if (!parsePayload(payload, parseLength, &stop)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      return handleStop(stop);
    }
    case ovra::MEDIA_MESSAGE_VIDEO_FOCUS_REQUEST: {
      ovra::VideoFocusRequestNotification request;
      if (!parsePayload(payload, parseLength, &request)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      // A false from the sink becomes STATUS_UNEXPECTED_MESSAGE, which the router turns into a
      // notice to the phone.
      return handleVideoFocusRequest(request) ? ovra::STATUS_SUCCESS
                                              : ovra::STATUS_UNEXPECTED_MESSAGE;
    }
    case ovra::MEDIA_MESSAGE_UPDATE_UI_CONFIG_REPLY: {
      ovra::UpdateUiConfigReply reply;
      if (!parsePayload(payload, parseLength, &reply)) return ovra::STATUS_UNEXPECTED_MESSAGE;
      return handleUpdateUiConfigReply(reply) ? ovra::STATUS_SUCCESS
                                              : ovra::STATUS_UNEXPECTED_MESSAGE;
    }
    default:
      stackLog("Failed to dispatch message of type %d size=%zu", type, messageLength);
      return ovra::STATUS_UNEXPECTED_MESSAGE;
  }
}

int MediaSinkBase::handleStart(const ovra::Start& start) {
  // The session id is taken before the index is judged, so a refused Start
  // still replaces it.
  mSessionId = start.session_id();
  // An index beyond the int range can name no configuration; it is passed
  // on as -1 so that it is refused like any other index out of range.
  const uint32_t wanted = start.configuration_index();
  // For example, configuration_index 0x80000000 becomes -1, while 2 is passed as 2.
  const int index = wanted > static_cast<uint32_t>(INT_MAX) ? -1 : static_cast<int>(wanted);
  const int status = handleMediaConfiguration(index);
  if (status != ovra::STATUS_SUCCESS) return status;
  // Playback starts only after the sink accepts the configuration. A refusal returns its status
  // without calling playbackStart.
  playbackStart(mSessionId);
  return ovra::STATUS_SUCCESS;
}

int MediaSinkBase::handleStop(const ovra::Stop& /*stop*/) {
  // Uses the id of the last Start, or -1 if none came, whatever the Stop itself carries.
  playbackStop(mSessionId);
  return ovra::STATUS_SUCCESS;
}

void MediaSinkBase::sendConfig(int status) {
  ovra::Config config;
  config.set_status(static_cast<ovra::Config_Status>(status));
  config.set_max_unacked(static_cast<uint32_t>(mMaxUnacked));
  // A list set by resetAllowedConfigurations takes precedence. With an empty list, a sink
  // reporting 3 configurations offers 0, 1 and 2.
  if (!mAllowedConfigurations.empty()) {
    for (uint32_t index : mAllowedConfigurations) config.add_configuration_indices(index);
  } else {
    const int count = getNumberOfConfigurations();
    for (int index = 0; index < count; ++index) {
      config.add_configuration_indices(static_cast<uint32_t>(index));
    }
  }
  sendProto(ovra::MEDIA_MESSAGE_CONFIG, config);
}

bool MediaSinkBase::resetAllowedConfigurations(uint32_t* indices, uint32_t count) {
  const uint32_t available = static_cast<uint32_t>(getNumberOfConfigurations());
  // This check runs before the indices are examined. So when there are no configurations, any
  // non-empty list is refused here and available - 1 below never wraps.
  if (count > available) return false;
  if (count == 0) {
    mAllowedConfigurations.clear();
    return true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    // With 3 configurations, {0, 2} is accepted and {3} refused. Repeated indices pass the check.
    if (indices[i] > available - 1) return false;
  }
  mAllowedConfigurations.assign(indices, indices + count);
  return true;
}

bool MediaSinkBase::ackFrames(int sessionId, uint32_t count) {
  ovra::Ack ack;
  ack.set_session_id(sessionId);
  ack.set_ack(count);
  return sendProto(ovra::MEDIA_MESSAGE_ACK, ack) == ovra::STATUS_SUCCESS;
}

bool MediaSinkBase::ackFrames(int sessionId, const std::vector<uint64_t>& receiveTimestampsNs) {
  ovra::Ack ack;
  ack.set_session_id(sessionId);
  // The ack count is the number of timestamps, one per frame.
  ack.set_ack(static_cast<uint32_t>(receiveTimestampsNs.size()));
  for (uint64_t timestamp : receiveTimestampsNs) ack.add_receive_timestamp_ns(timestamp);
  return sendProto(ovra::MEDIA_MESSAGE_ACK, ack) == ovra::STATUS_SUCCESS;
}
