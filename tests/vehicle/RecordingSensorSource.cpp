/*
 * Decodes each outgoing message by its type into a text line, kept under a mutex until take()
 * swaps the list out, and wraps a sensor source wired to that router with its channel already
 * open.
 */
#include "RecordingSensorSource.h"

namespace vehicletest {

int RecordingRouter::queueOutgoing(unsigned char /*channel*/, void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const unsigned short type = MessageRouter::extractType(bytes);
  std::string text;
  if (type == ovra::SENSOR_MESSAGE_BATCH) {
    ovra::SensorBatch batch;
    // The first two bytes hold the type, so the protobuf body starts at offset 2 and is length
    // minus 2 bytes long.
    batch.ParseFromArray(bytes + 2, static_cast<int>(length - 2));
    text = "Batch {" + batch.ShortDebugString() + "}";
  } else if (type == ovra::SENSOR_MESSAGE_RESPONSE) {
    ovra::SensorResponse response;
    response.ParseFromArray(bytes + 2, static_cast<int>(length - 2));
    text = "Response {" + response.ShortDebugString() + "}";
  } else {
    text = "type " + std::to_string(type);
  }
  std::lock_guard<std::mutex> lock(mLock);
  mSent.push_back(text);
  return ovra::STATUS_SUCCESS;
}

std::vector<std::string> RecordingRouter::take() {
  std::lock_guard<std::mutex> lock(mLock);
  std::vector<std::string> sent;
  sent.swap(mSent);
  return sent;
}

RecordingSensorSource::RecordingSensorSource()
    : source(1, &router, ovra::RAW_GPS_ONLY, {ovra::FUEL_TYPE_UNLEADED}, {}) {
  // Writes the source's set directly, offering every type from 1 to kSensorTypeCount.
  for (int type = 1; type <= SensorSource::kSensorTypeCount; ++type) {
    source.mSensorTypes.insert(type);
  }
  // Opening the channel before any request lets the source send at once; the router ignores the
  // channel number.
  source.onChannelOpened(3);
}

void RecordingSensorSource::request(ovra::SensorType type, int64_t period) {
  ovra::SensorRequest message;
  message.set_type(type);
  message.set_min_update_period(period);
  source.handleSensorRequest(message);
}

}  // namespace vehicletest
