/*
 * Phone-side helpers for the head unit's input service. Discovery lookups give service ids,
 * openInputChannel opens a channel and completes the key binding exchange, and the read helpers
 * turn each InputReport on that channel into one line of text through describeInputReport.
 */
#include "PeerInput.h"

#include <sstream>

namespace phonepeer {

int findInputService(const ovra::ServiceDiscoveryResponse& discovery) {
  for (const auto& service : discovery.services()) {
    if (service.has_input_source_service()) return service.id();
  }
  return -1;
}

int findVideoService(const ovra::ServiceDiscoveryResponse& discovery) {
  for (const auto& service : discovery.services()) {
    // A video sink is a media sink with at least one video config, so media sinks without any,
    // such as audio sinks, are skipped.
    if (service.has_media_sink_service() && service.media_sink_service().video_configs_size() > 0) {
      return service.id();
    }
  }
  return -1;
}

bool openInputChannel(PhonePeer& peer, uint8_t channel, int serviceId,
                      const std::vector<int>& keycodes) {
  auto status = peer.openChannel(channel, serviceId);
  // No answer or a nonzero open status both count as refusal, and the binding request is then
  // never sent.
  if (!status || *status != 0) return false;
  ovra::KeyBindingRequest request;
  for (int keycode : keycodes) request.add_keycodes(keycode);
  if (!peer.sendMessage(channel, ovra::INPUT_MESSAGE_KEY_BINDING_REQUEST, request)) return false;
  auto response =
      peer.expectProto<ovra::KeyBindingResponse>(channel, ovra::INPUT_MESSAGE_KEY_BINDING_RESPONSE);
  // Only status 0 counts as bound; a missing response also yields false.
  return response && response->status() == 0;
}

std::string describeInputReport(const ovra::InputReport& report) {
  std::ostringstream out;
  // The separator starts empty so the first event has no prefix; every event of any kind then sets
  // it to "; " for the next.
  const char* separator = "";
  for (const auto& key : report.key_event().keys()) {
    out << separator << "key " << key.keycode() << (key.down() ? " down" : " up");
    if (key.longpress()) out << " long";
    separator = "; ";
  }
  for (const auto& rel : report.relative_event().data()) {
    out << separator << "rotary " << rel.keycode() << " " << rel.delta();
    separator = "; ";
  }
  for (const auto& abs : report.absolute_event().data()) {
    out << separator << "absolute " << abs.keycode() << " " << abs.value();
    separator = "; ";
  }
  auto describeTouch = [&](const char* what, const ovra::TouchEvent& touch) {
    std::string action = ovra::PointerAction_Name(touch.action());
    // Strips a leading "ACTION_" (seven characters) from the enum name, so ACTION_DOWN prints as
    // DOWN; names without that prefix stay whole.
    if (action.rfind("ACTION_", 0) == 0) action = action.substr(7);
    out << separator << what << " " << action << " " << touch.action_index() << " [";
    const char* space = "";
    for (const auto& pointer : touch.pointer_data()) {
      out << space << pointer.pointer_id() << ":(" << pointer.x() << "," << pointer.y() << ")";
      space = " ";
    }
    out << "]";
    separator = "; ";
  };
  if (report.has_touch_event()) describeTouch("touch", report.touch_event());
  if (report.has_touchpad_event()) describeTouch("touchpad", report.touchpad_event());
  return out.str();
}

std::optional<std::string> readInputReport(PhonePeer& peer, uint8_t channel, Millis timeout) {
  auto report =
      peer.expectProto<ovra::InputReport>(channel, ovra::INPUT_MESSAGE_INPUT_REPORT, timeout);
  if (!report) return std::nullopt;
  return describeInputReport(*report);
}

std::vector<std::string> readInputReportsUntilQuiet(PhonePeer& peer, uint8_t channel,
                                                    Millis quiet) {
  std::vector<std::string> reports;
  while (auto report = readInputReport(peer, channel, quiet)) reports.push_back(*report);
  return reports;
}

}  // namespace phonepeer
