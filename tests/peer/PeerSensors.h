// Sensor-channel steps of the phone-side test peer: find the head unit's
// sensor service in its discovery response, open its channel, ask for
// sensor types and collect the batches the head unit sends.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "PhonePeer.h"
#include "protos.pb.h"

namespace phonepeer {

// The service id of the sensor source service; nothing when there is none.
std::optional<int32_t> sensorServiceId(const ovra::ServiceDiscoveryResponse& discovery);
// The sensor types the sensor source service offers, in its order.
std::vector<int> offeredSensorTypes(const ovra::ServiceDiscoveryResponse& discovery);

// Opens `channel` to the sensor service of the discovery response; the
// status of the open response, nothing on failure.
std::optional<int> openSensorChannel(PhonePeer& peer, uint8_t channel,
                                     const ovra::ServiceDiscoveryResponse& discovery);

// A SENSOR_MESSAGE_REQUEST for the type with the period (-1 stops it).
bool sendSensorRequest(PhonePeer& peer, uint8_t channel, ovra::SensorType type,
                       int64_t minUpdatePeriod = 0);
// The status of the next SENSOR_MESSAGE_RESPONSE on the channel.
std::optional<int> readSensorResponse(PhonePeer& peer, uint8_t channel,
                                      Millis timeout = PhonePeer::kUseDefault);
// Request and response in one step.
std::optional<int> requestSensor(PhonePeer& peer, uint8_t channel, ovra::SensorType type,
                                 int64_t minUpdatePeriod = 0,
                                 Millis timeout = PhonePeer::kUseDefault);
// The next SENSOR_MESSAGE_BATCH on the channel, fully parsed.
std::optional<ovra::SensorBatch> readSensorBatch(PhonePeer& peer, uint8_t channel,
                                                 Millis timeout = PhonePeer::kUseDefault);
// The next `count` batches; fewer when the timeout of one read passes.
std::vector<ovra::SensorBatch> collectSensorBatches(PhonePeer& peer, uint8_t channel,
                                                    size_t count,
                                                    Millis timeout = PhonePeer::kUseDefault);

}  // namespace phonepeer
