/*
 * Sends the microphone's audio to the phone and handles the phone's replies on that channel.
 * Incoming messages are parsed by type into calls on the callbacks object; an open or close
 * request is answered with a MicrophoneResponse built from the callback's return value. send
 * frames outgoing audio and queues it only while the channel is open. setConfig stores the single
 * configuration that discovery advertises, so it has to come before discovery.
 */
#include "AudioSource.h"

#include <cstring>
#include <vector>

#include "FrameCodec.h"
#include "MediaSinkBase.h"
#include "MessageRouter.h"
#include "StackLog.h"

AudioSource::AudioSource(unsigned char serviceId, MessageRouter* router)
    : ProtocolEndpointBase(serviceId, false, router) {}

AudioSource::~AudioSource() = default;

int AudioSource::routeMessage(unsigned char /*channel*/, unsigned short type,
                              const std::shared_ptr<IoBuffer>& message) {
  // A two-byte header is skipped and the protobuf starts after it, so message must hold at least
  // two bytes.
  const unsigned char* payload = message->begin() + 2;
  const int payloadLength = static_cast<int>(message->size() - 2);

  switch (type) {
    case ovra::MEDIA_MESSAGE_MICROPHONE_REQUEST: {
      ovra::MicrophoneRequest request;
      if (!request.ParseFromArray(payload, payloadLength)) {
        STACK_LOG_PARSE_FAILURE();
        return ovra::STATUS_UNEXPECTED_MESSAGE;
      }
      return handleMicrophoneRequest(request);
    }
    case ovra::MEDIA_MESSAGE_ACK: {
      ovra::Ack ack;
      if (!ack.ParseFromArray(payload, payloadLength)) {
        STACK_LOG_PARSE_FAILURE();
        return ovra::STATUS_UNEXPECTED_MESSAGE;
      }
      return handleAck(ack);
    }
    default:
      // Any other type is refused without being parsed.
      return ovra::STATUS_UNEXPECTED_MESSAGE;
  }
}

int AudioSource::handleMicrophoneRequest(const ovra::MicrophoneRequest& request) {
  int result = ovra::STATUS_INTERNAL_ERROR;
  if (mCallbacks) {
    // A close request passes false and zero and ignores any flags it carries.
    result = request.open()
                 ? mCallbacks->microphoneRequestCallback(true, request.anc_enabled(),
                                                         request.ec_enabled(),
                                                         request.max_unacked())
                 : mCallbacks->microphoneRequestCallback(false, false, false, 0);
  }
  // A negative result is sent as the response status with no session id. A non-negative result is
  // the session id sent back with success.
  if (result < 0) {
    microphoneResponse(result, 0);
    return ovra::STATUS_INTERNAL_ERROR;
  }
  microphoneResponse(ovra::STATUS_SUCCESS, result);
  return ovra::STATUS_SUCCESS;
}

int AudioSource::handleAck(const ovra::Ack& ack) {
  // Session id and count are passed through unchecked; with no callbacks object the ack is dropped
  // but still succeeds.
  if (mCallbacks) mCallbacks->ackCallback(ack.session_id(), ack.ack());
  return ovra::STATUS_SUCCESS;
}

void AudioSource::microphoneResponse(int status, int sessionId) {
  ovra::MicrophoneResponse response;
  response.set_status(status);
  if (status == ovra::STATUS_SUCCESS) response.set_session_id(sessionId);
  sendProto(ovra::MEDIA_MESSAGE_MICROPHONE_RESPONSE, response);
}

void AudioSource::setConfig(int samplingRate, int numberOfBits, int numberOfChannels) {
  mSamplingRate = samplingRate;
  mNumberOfBits = numberOfBits;
  mNumberOfChannels = numberOfChannels;
}

void AudioSource::send(uint64_t timestamp, const std::shared_ptr<IoBuffer>& buffer) {
  // While the channel is closed, the audio is dropped without notice.
  if (!isChannelOpen()) return;
  const size_t length = buffer ? buffer->size() : 0;
  // The type goes big-endian in the first two bytes and the timestamp big-endian in the next
  // eight, with the payload from kMediaDataHeaderSize on. A null or empty buffer sends the header
  // alone.
  std::vector<unsigned char> message(MediaSinkBase::kMediaDataHeaderSize + length);
  FrameCodec::writeBe16(message.data(), ovra::MEDIA_MESSAGE_DATA);
  FrameCodec::writeBe64(message.data() + 2, timestamp);
  if (length > 0) {
    std::memcpy(message.data() + MediaSinkBase::kMediaDataHeaderSize, buffer->begin(), length);
  }
  queueOutgoing(message.data(), message.size());
}

void AudioSource::addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) {
  ovra::Service* service = response->add_services();
  service->set_id(mServiceId);
  ovra::MediaSourceService* source = service->mutable_media_source_service();
  source->set_available_type(static_cast<ovra::MediaCodecType>(mCodecType));
  // Only one configuration is advertised: the values from the last setConfig.
  ovra::AudioConfiguration* config = source->mutable_audio_config();
  config->set_sampling_rate(static_cast<uint32_t>(mSamplingRate));
  config->set_number_of_bits(static_cast<uint32_t>(mNumberOfBits));
  config->set_number_of_channels(static_cast<uint32_t>(mNumberOfChannels));
}
