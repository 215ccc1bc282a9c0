// The phone's side of the head unit's input channel, for end-to-end tests of
// keys, rotary steps and touches: opening the channel with its key
// bindings, and the input reports that arrive, as text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "PhonePeer.h"
#include "protos.pb.h"

namespace phonepeer {

// The id of the first input source service of the discovery, or -1.
int findInputService(const ovra::ServiceDiscoveryResponse& discovery);
// The id of the first video sink service of the discovery, or -1.
int findVideoService(const ovra::ServiceDiscoveryResponse& discovery);

// Opens `channel` for the input service and binds the key codes; false
// (with the reason in peer.lastError()) when the head unit refuses.
bool openInputChannel(PhonePeer& peer, uint8_t channel, int serviceId,
                      const std::vector<int>& keycodes);

// One input report as a line: "key 19 down", "key 19 up",
// "rotary 65536 -1", "touch DOWN 0 [0:(10,20)]",
// "touch POINTER_DOWN 1 [0:(1,2) 1:(3,4)]", "touchpad MOVED 0 [0:(5,6)]",
// "absolute 65541 1". Several events of one report
// are joined by "; ".
std::string describeInputReport(const ovra::InputReport& report);

// The next input report on the channel, described; nothing on timeout.
std::optional<std::string> readInputReport(PhonePeer& peer, uint8_t channel,
                                           Millis timeout = PhonePeer::kUseDefault);

// Every input report until none arrives for `quiet`, described.
std::vector<std::string> readInputReportsUntilQuiet(PhonePeer& peer, uint8_t channel,
                                                    Millis quiet);

}  // namespace phonepeer
