// The phone's side of the media channels for end-to-end tests: finding the
// audio sinks and the microphone in a discovery response, setting an audio
// stream up, starting, streaming and stopping it, opening, reading and
// acknowledging the head unit's microphone, and the video focus requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PhonePeer.h"
#include "protos.pb.h"

namespace phonepeer {

// The service id of the audio sink of a stream type, or -1.
int findAudioSink(const ovra::ServiceDiscoveryResponse& response, int streamType);
// The service id of the microphone (the media source), or -1.
int findMicrophone(const ovra::ServiceDiscoveryResponse& response);

// Opens the channel to an audio sink, sends Setup with the codec and reads
// the Config that answers it.
std::optional<ovra::Config> setUpAudioSink(PhonePeer& peer, uint8_t channel, int serviceId,
                                           int codec = ovra::MEDIA_CODEC_AUDIO_PCM);
bool startMedia(PhonePeer& peer, uint8_t channel, int32_t session, uint32_t index);
bool stopMedia(PhonePeer& peer, uint8_t channel);
// One data payload: the type, the 64-bit timestamp and the bytes.
bool sendMediaData(PhonePeer& peer, uint8_t channel, uint64_t timestamp,
                   const std::string& bytes);

// One data payload from the head unit.
struct MediaData {
  uint64_t timestamp = 0;
  std::string bytes;
};

bool sendMicrophoneRequest(PhonePeer& peer, uint8_t channel, bool open, int32_t maxUnacked);
std::optional<ovra::MicrophoneResponse> readMicrophoneResponse(
    PhonePeer& peer, uint8_t channel, Millis timeout = PhonePeer::kUseDefault);
// The next data payload on the channel; other messages stay in the inbox.
std::optional<MediaData> readMediaData(PhonePeer& peer, uint8_t channel,
                                       Millis timeout = PhonePeer::kUseDefault);
// An Ack; without a count the field is left out.
bool sendMediaAck(PhonePeer& peer, uint8_t channel, int32_t session,
                  std::optional<uint32_t> count);

// The phone's video focus request on a video channel, and the head unit's
// next video focus notification there (its answer, or one of its own).
bool sendVideoFocusRequest(PhonePeer& peer, uint8_t channel, ovra::VideoFocusMode mode);
std::optional<ovra::VideoFocusNotification> readVideoFocusNotification(
    PhonePeer& peer, uint8_t channel, Millis timeout = PhonePeer::kUseDefault);

}  // namespace phonepeer
