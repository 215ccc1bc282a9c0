/*
 * Handles the media playback status service's channel. The phone's status and metadata messages
 * are parsed, copied field by field into plain records and handed to the callbacks. reportAction
 * sends a cluster control press the other way. The discovery entry announces the service under its
 * id.
 */
#include "MediaPlaybackStatusEndpoint.h"

#include <utility>

#include "MessageRouter.h"
#include "StackLog.h"

MediaPlaybackStatusEndpoint::MediaPlaybackStatusEndpoint(
    unsigned char serviceId, MessageRouter* router,
    std::shared_ptr<IMediaPlaybackStatusCallbacks> callbacks)
    : ProtocolEndpointBase(serviceId, false, router), mCallbacks(std::move(callbacks)) {}

MediaPlaybackStatusEndpoint::~MediaPlaybackStatusEndpoint() = default;

int MediaPlaybackStatusEndpoint::routeMessage(unsigned char /*channel*/, unsigned short type,
                                              const std::shared_ptr<IoBuffer>& message) {
  // The router has already refused a message shorter than its two-byte type, so the subtraction
  // cannot wrap. An empty body (size 2) parses as a message with every field unset.
  const unsigned char* payload = message->begin() + 2;
  const int payloadLength = static_cast<int>(message->size() - 2);

  switch (type) {
    case ovra::MEDIA_PLAYBACK_STATUS: {
      ovra::MediaPlaybackStatus status;
      if (!status.ParseFromArray(payload, payloadLength)) {
        STACK_LOG_PARSE_FAILURE();
        // Returning STATUS_UNEXPECTED_MESSAGE makes the router answer the phone with an
        // unexpected-message notice.
        return ovra::STATUS_UNEXPECTED_MESSAGE;
      }
      handleMediaPlaybackStatus(status);
      return ovra::STATUS_SUCCESS;
    }
    case ovra::MEDIA_PLAYBACK_METADATA: {
      ovra::MediaPlaybackMetadata metadata;
      if (!metadata.ParseFromArray(payload, payloadLength)) {
        STACK_LOG_PARSE_FAILURE();
        return ovra::STATUS_UNEXPECTED_MESSAGE;
      }
      handleMediaPlaybackMetadata(metadata);
      return ovra::STATUS_SUCCESS;
    }
    default:
      return ovra::STATUS_UNEXPECTED_MESSAGE;
  }
}

void MediaPlaybackStatusEndpoint::handleMediaPlaybackStatus(
    const ovra::MediaPlaybackStatus& status) {
  // Without callbacks the parsed message is dropped, yet routeMessage still returns
  // STATUS_SUCCESS.
  if (!mCallbacks) return;
  MediaPlaybackStatusStruct record;
  record.state = status.state();
  record.mediaSource = status.media_source();
  record.playbackSeconds = status.playback_seconds();
  record.shuffle = status.shuffle();
  record.repeat = status.repeat();
  record.repeatOne = status.repeat_one();
  mCallbacks->mediaPlaybackStatusCallback(record);
}

void MediaPlaybackStatusEndpoint::handleMediaPlaybackMetadata(
    const ovra::MediaPlaybackMetadata& metadata) {
  if (!mCallbacks) return;
  MediaPlaybackMetadataStruct record;
  record.song = metadata.song();
  record.album = metadata.album();
  record.artist = metadata.artist();
  record.albumArt = metadata.album_art();
  record.playlist = metadata.playlist();
  record.durationSeconds = metadata.duration_seconds();
  record.rating = metadata.rating();
  mCallbacks->mediaPlaybackMetadataCallback(record);
}

int MediaPlaybackStatusEndpoint::reportAction(uint32_t action) {
  // The range test comes first, so the cast to int never sees a value above INT32_MAX. For
  // example, 0x80000000 is refused instead of turning negative.
  if (action > static_cast<uint32_t>(INT32_MAX) ||
      !ovra::InstrumentClusterInput_InstrumentClusterAction_IsValid(static_cast<int>(action))) {
    return ovra::STATUS_INVALID_INPUT;
  }
  ovra::InstrumentClusterInput input;
  input.set_action(static_cast<ovra::InstrumentClusterInput_InstrumentClusterAction>(action));
  // sendProto's status is not checked, so a send that goes nowhere still reports success.
  sendProto(ovra::MEDIA_PLAYBACK_INPUT, input);
  return ovra::STATUS_SUCCESS;
}

void MediaPlaybackStatusEndpoint::addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) {
  ovra::Service* service = response->add_services();
  service->set_id(mServiceId);
  // Creating the empty sub-message is what marks the entry as a media playback service; it carries
  // no options.
  service->mutable_media_playback_service();
}
