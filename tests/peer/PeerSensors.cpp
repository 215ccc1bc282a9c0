/*
 * Sensor channel steps for the phone-side peer. The discovery response gives the sensor service id
 * and its sensor types, openSensorChannel opens a channel to that service, and the request,
 * response and batch readers then run on that channel. Each read returns nothing when its timeout
 * passes.
 */
#include "PeerSensors.h"

namespace phonepeer {

std::optional<int32_t> sensorServiceId(const ovra::ServiceDiscoveryResponse& discovery) {
  for (const ovra::Service& service : discovery.services()) {
    if (service.has_sensor_source_service()) return service.id();
  }
  return std::nullopt;
}

std::vector<int> offeredSensorTypes(const ovra::ServiceDiscoveryResponse& discovery) {
  std::vector<int> types;
  for (const ovra::Service& service : discovery.services()) {
    // Types from every sensor source service are gathered, not only from the first one that
    // sensorServiceId picks.
    if (!service.has_sensor_source_service()) continue;
    for (const auto& sensor : service.sensor_source_service().sensors()) {
      types.push_back(sensor.sensor_type());
    }
  }
  return types;
}

std::optional<int> openSensorChannel(PhonePeer& peer, uint8_t channel,
                                     const ovra::ServiceDiscoveryResponse& discovery) {
  const std::optional<int32_t> service = sensorServiceId(discovery);
  // Without a sensor service no open request is sent.
  if (!service) return std::nullopt;
  // The open status is passed through as it is; callers decide whether a nonzero value is a
  // failure.
  return peer.openChannel(channel, *service);
}

bool sendSensorRequest(PhonePeer& peer, uint8_t channel, ovra::SensorType type,
                       int64_t minUpdatePeriod) {
  ovra::SensorRequest request;
  request.set_type(type);
  request.set_min_update_period(minUpdatePeriod);
  return peer.sendMessage(channel, ovra::SENSOR_MESSAGE_REQUEST, request);
}

std::optional<int> readSensorResponse(PhonePeer& peer, uint8_t channel, Millis timeout) {
  auto response =
      peer.expectProto<ovra::SensorResponse>(channel, ovra::SENSOR_MESSAGE_RESPONSE, timeout);
  if (!response) return std::nullopt;
  // Only the status is kept; the rest of the response is dropped.
  return response->status();
}

std::optional<int> requestSensor(PhonePeer& peer, uint8_t channel, ovra::SensorType type,
                                 int64_t minUpdatePeriod, Millis timeout) {
  // A failed send skips the read, so a later response is not taken as the answer to it.
  if (!sendSensorRequest(peer, channel, type, minUpdatePeriod)) return std::nullopt;
  return readSensorResponse(peer, channel, timeout);
}

std::optional<ovra::SensorBatch> readSensorBatch(PhonePeer& peer, uint8_t channel,
                                                 Millis timeout) {
  return peer.expectProto<ovra::SensorBatch>(channel, ovra::SENSOR_MESSAGE_BATCH, timeout);
}

std::vector<ovra::SensorBatch> collectSensorBatches(PhonePeer& peer, uint8_t channel,
                                                    size_t count, Millis timeout) {
  std::vector<ovra::SensorBatch> batches;
  // A count of zero returns an empty list without reading; otherwise the loop stops at the first
  // read that times out, each read getting the full timeout.
  while (batches.size() < count) {
    auto batch = readSensorBatch(peer, channel, timeout);
    if (!batch) break;
    batches.push_back(std::move(*batch));
  }
  return batches;
}

}  // namespace phonepeer
