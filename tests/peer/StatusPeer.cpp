/*
 * Helpers that a status-services test runs on top of a PhonePeer. findStatusServices reads the
 * service ids out of a discovery response, and StatusPhone::openChannels opens one fixed channel
 * for each id it finds. The StatusPhone senders then write each status message to its service's
 * fixed channel through the shared peer, without checking that the channel was opened, so
 * openChannels comes first. makeCall builds a PhoneStatus call entry, and makePng renders a
 * solid-colour image into memory with libpng.
 */
#include "StatusPeer.h"

#include <png.h>

#include <vector>

namespace phonepeer {

// A service that carries several of the status kinds fills each of them. When two services
// announce the same kind, the later one's id wins, and kinds nobody announces stay nullopt.
StatusServices findStatusServices(const ovra::ServiceDiscoveryResponse& response) {
  StatusServices services;
  for (const ovra::Service& service : response.services()) {
    if (service.has_navigation_status_service()) services.navigation = service.id();
    if (service.has_phone_status_service()) services.phone = service.id();
    if (service.has_media_playback_service()) services.playback = service.id();
  }
  return services;
}

bool StatusPhone::openChannels(const StatusServices& services) {
  const struct {
    const std::optional<int32_t>& id;
    uint8_t channel;
  } channels[] = {{services.navigation, kNavigationChannel},
                  {services.phone, kPhoneChannel},
                  {services.playback, kPlaybackChannel}};
  // Channels open in the order navigation, phone, playback. A refusal or a missing answer (nullopt
  // also differs from optional 0) returns at once and leaves the later channels unopened.
  for (const auto& entry : channels) {
    if (!entry.id) continue;
    if (peer_.openChannel(entry.channel, *entry.id) != std::optional<int>(0)) return false;
  }
  return true;
}

bool StatusPhone::sendNavigationStatus(int status) {
  ovra::NavigationStatus message;
  // A value the schema does not declare travels as the raw number.
  if (ovra::NavigationStatus_NavigationStatusEnum_IsValid(status)) {
    message.set_status(static_cast<ovra::NavigationStatus_NavigationStatusEnum>(status));
    return peer_.sendMessage(kNavigationChannel, ovra::INSTRUMENT_CLUSTER_NAVIGATION_STATUS,
                             message);
  }
  // Hand-encodes field 1 as a varint so that numbers outside the enum still reach the wire. The
  // int is sign-extended to 64 bits and sent 7 bits at a time, low bits first, with the high bit
  // marking that more bytes follow: 300 gives 0xAC 0x02, and -1 gives nine 0xFF bytes then 0x01.
  std::string body;
  body.push_back(0x08);  // field 1, varint
  uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(status));
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    body.push_back(static_cast<char>(byte));
  } while (value != 0);
  return peer_.sendPayload(kNavigationChannel,
                           makePayload(ovra::INSTRUMENT_CLUSTER_NAVIGATION_STATUS, body));
}

bool StatusPhone::sendNextTurn(const ovra::NavigationNextTurnEvent& event) {
  return peer_.sendMessage(kNavigationChannel, ovra::INSTRUMENT_CLUSTER_NAVIGATION_TURN_EVENT,
                           event);
}

bool StatusPhone::sendTurnDistance(const ovra::NavigationNextTurnDistanceEvent& event) {
  return peer_.sendMessage(kNavigationChannel,
                           ovra::INSTRUMENT_CLUSTER_NAVIGATION_DISTANCE_EVENT, event);
}

bool StatusPhone::sendNavigationState(const ovra::NavigationState& state) {
  return peer_.sendMessage(kNavigationChannel, ovra::INSTRUMENT_CLUSTER_NAVIGATION_STATE, state);
}

bool StatusPhone::sendCurrentPosition(const ovra::NavigationCurrentPosition& position) {
  return peer_.sendMessage(kNavigationChannel,
                           ovra::INSTRUMENT_CLUSTER_NAVIGATION_CURRENT_POSITION, position);
}

bool StatusPhone::sendPhoneStatus(const ovra::PhoneStatus& status) {
  return peer_.sendMessage(kPhoneChannel, ovra::PHONE_STATUS, status);
}

bool StatusPhone::sendPlaybackStatus(const ovra::MediaPlaybackStatus& status) {
  return peer_.sendMessage(kPlaybackChannel, ovra::MEDIA_PLAYBACK_STATUS, status);
}

bool StatusPhone::sendPlaybackMetadata(const ovra::MediaPlaybackMetadata& metadata) {
  return peer_.sendMessage(kPlaybackChannel, ovra::MEDIA_PLAYBACK_METADATA, metadata);
}

ovra::PhoneStatus_Call makeCall(ovra::PhoneStatus_State state, uint32_t durationSeconds,
                                const std::string& number, const std::string& callerId,
                                const std::string& numberType) {
  ovra::PhoneStatus_Call call;
  call.set_phone_state(state);
  call.set_call_duration_seconds(durationSeconds);
  // Empty strings leave the field unset, so this helper cannot produce a call whose number, id or
  // type is set but empty.
  if (!number.empty()) call.set_caller_number(number);
  if (!callerId.empty()) call.set_caller_id(callerId);
  if (!numberType.empty()) call.set_caller_number_type(numberType);
  return call;
}

namespace {

// libpng write callback: the io pointer is the std::string that makePng registered, and each chunk
// of encoded bytes is appended to it.
void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data),
                                                         length);
}

// The output is a string in memory, so flushing has nothing to do.
void flushNothing(png_structp) {}

}  // namespace

std::string makePng(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // One row of packed RGB triplets, reused for every line because all pixels share the colour.
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (size_t i = 0; i < row.size(); i += 3) {
    row[i] = red;
    row[i + 1] = green;
    row[i + 2] = blue;
  }
  // libpng reports errors by a longjmp back to here; the write structs are then freed and an empty
  // string is returned instead of a partial image.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::string();
  }
  png_set_write_fn(png, &out, appendPngBytes, flushNothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace phonepeer
