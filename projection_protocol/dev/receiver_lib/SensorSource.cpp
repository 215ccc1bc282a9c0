/*
 * Carries vehicle readings from the head unit to the phone and answers the phone's sensor
 * requests. Each report method builds one typed data message and hands it to sendOrCache. Under
 * mMutex, sendOrCache either sends the message at once in a SensorBatch of its own, or parks it in
 * mCachedBatch and sets the type's bit in mPendingTypes; mUpdatePeriods decides which.
 * routeMessage parses an incoming request, and handleSensorRequest records its period and moves
 * any parked report into a batch sent right after the response. Sending happens only after the
 * lock is released.
 */
#include "SensorSource.h"

#include "MessageRouter.h"
#include "StackLog.h"

namespace {

// The repeated field of a batch that carries readings of sensor type t.
const google::protobuf::FieldDescriptor* batchField(int type) {
  // Relies on SensorBatch numbering its fields by sensor type, so type 3 maps to the field
  // numbered 3.
  return ovra::SensorBatch::descriptor()->FindFieldByNumber(type);
}

// Fills in layers: number_in_use always, number_in_view only when flagged, and per-satellite
// entries only when prns, snrsE3 and usedInFix are all given, each of those arrays being read for
// numberInView entries. For example, numberInView 3 with all five arrays adds three satellites
// with positions, while a null azimuthsE3 adds three satellites without azimuth or elevation.
void fillGpsSatellites(ovra::GpsSatelliteData* data, int numberInUse, bool hasNumberInView,
                       int numberInView, const int* prns, const int* snrsE3,
                       const bool* usedInFix, const int* azimuthsE3, const int* elevationsE3) {
  data->set_number_in_use(numberInUse);
  if (!hasNumberInView) return;
  data->set_number_in_view(numberInView);
  if (prns == nullptr || snrsE3 == nullptr || usedInFix == nullptr) return;
  // Azimuth and elevation are written as a pair or not at all.
  const bool hasPosition = azimuthsE3 != nullptr && elevationsE3 != nullptr;
  for (int i = 0; i < numberInView; ++i) {
    ovra::GpsSatellite* satellite = data->add_satellites();
    satellite->set_prn(prns[i]);
    satellite->set_snr_e3(snrsE3[i]);
    satellite->set_used_in_fix(usedInFix[i]);
    if (hasPosition) {
      satellite->set_azimuth_e3(azimuthsE3[i]);
      satellite->set_elevation_e3(elevationsE3[i]);
    }
  }
}

}  // namespace

SensorSource::SensorSource(unsigned char serviceId, MessageRouter* router,
                           uint32_t locationCharacterization,
                           const std::set<ovra::FuelType>& fuelTypes,
                           const std::vector<ovra::EvConnectorType>& evConnectorTypes)
    : ProtocolEndpointBase(serviceId, false, router),
      mLocationCharacterization(locationCharacterization),
      mFuelTypes(fuelTypes),
      mEvConnectorTypes(evConnectorTypes) {
  // Every type starts as not asked (-1), so reports made before the phone's first request for
  // their type are cached rather than sent.
  for (int64_t& period : mUpdatePeriods) period = -1;
}

SensorSource::~SensorSource() = default;

int SensorSource::routeMessage(unsigned char /*channel*/, unsigned short type,
                               const std::shared_ptr<IoBuffer>& message) {
  // Only sensor requests are accepted here; any other type, like a body that fails to parse,
  // returns an error without sending a response.
  if (type != ovra::SENSOR_MESSAGE_REQUEST) return ovra::STATUS_UNEXPECTED_MESSAGE;
  ovra::SensorRequest request;
  // The request body starts two bytes into the buffer, so parsing begins there and covers the
  // rest.
  if (!request.ParseFromArray(message->begin() + 2, static_cast<int>(message->size() - 2))) {
    STACK_LOG_PARSE_FAILURE();
    return ovra::STATUS_UNEXPECTED_MESSAGE;
  }
  return handleSensorRequest(request);
}

int SensorSource::handleSensorRequest(const ovra::SensorRequest& request) {
  const int type = request.type();
  // A type must be offered in mSensorTypes and lie in 1..kSensorTypeCount before it may index
  // mUpdatePeriods or shift into mPendingTypes; a rejected type still gets a response, carrying
  // STATUS_INVALID_SENSOR.
  if (mSensorTypes.count(type) == 0 || type < 1 || type > kSensorTypeCount) {
    sendSensorResponse(ovra::STATUS_INVALID_SENSOR);
    return ovra::STATUS_INVALID_SENSOR;
  }
  ovra::SensorBatch released;
  bool hasReleased = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The stored period decides what sendOrCache does next for this type: -1 puts the type back
    // into caching, and any other value makes later reports go out at once.
    mUpdatePeriods[type - 1] = request.min_update_period();
    // Example: a request for type 3 with period 0 while bit 3 is set moves the parked report out
    // and clears bit 3; a second request for type 3 finds the bit clear and releases nothing, so
    // the same report is not sent again.
    if (request.min_update_period() != -1 && (mPendingTypes & (1ULL << type)) != 0) {
      // The pending report moves into the outgoing batch; an empty entry
      // stays behind in the cache.
      const google::protobuf::FieldDescriptor* field = batchField(type);
      const google::protobuf::Reflection* reflection = mCachedBatch.GetReflection();
      // Index 0 is the only entry sendOrCache creates for a field, so it holds the pending report.
      google::protobuf::Message* cached = reflection->MutableRepeatedMessage(&mCachedBatch, field, 0);
      google::protobuf::Message* out = released.GetReflection()->AddMessage(&released, field);
      out->GetReflection()->Swap(out, cached);
      mPendingTypes &= ~(1ULL << type);
      hasReleased = true;
    }
  }
  // The response goes out before the released batch, so the phone sees the acceptance first; both
  // sends happen outside the lock.
  sendSensorResponse(ovra::STATUS_SUCCESS);
  if (hasReleased) sendSensorBatch(released);
  return ovra::STATUS_SUCCESS;
}

void SensorSource::sendSensorResponse(int status) {
  ovra::SensorResponse response;
  response.set_status(static_cast<ovra::MessageStatus>(status));
  sendProto(ovra::SENSOR_MESSAGE_RESPONSE, response);
}

void SensorSource::sendSensorBatch(const ovra::SensorBatch& batch) {
  sendProto(ovra::SENSOR_MESSAGE_BATCH, batch);
}

int SensorSource::reportSensorError(int sensorType, int errorType) {
  ovra::SensorError error;
  error.set_sensor_type(static_cast<ovra::SensorType>(sensorType));
  error.set_sensor_error_type(static_cast<ovra::SensorErrorType>(errorType));
  sendProto(ovra::SENSOR_MESSAGE_ERROR, error);
  return ovra::STATUS_SUCCESS;
}

// Does nothing; this class keeps no time-driven work.
void SensorSource::tick(uint64_t /*time*/) {}

// Precondition: type lies in 1..kSensorTypeCount, since it indexes mUpdatePeriods and shifts a
// 64-bit mask; the report methods pass fixed sensor-type constants. Whether the type is offered in
// mSensorTypes is not checked on this path.
int SensorSource::sendOrCache(int type, google::protobuf::Message* reading) {
  // The field lookup needs no lock; only the period, cache and pending bits are guarded.
  const google::protobuf::FieldDescriptor* field = batchField(type);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mUpdatePeriods[type - 1] == -1) {
      const google::protobuf::Reflection* reflection = mCachedBatch.GetReflection();
      // Reuses the existing entry when there is one, so the field never grows past one element.
      google::protobuf::Message* cached =
          reflection->FieldSize(mCachedBatch, field) == 0
              ? reflection->AddMessage(&mCachedBatch, field)
              : reflection->MutableRepeatedMessage(&mCachedBatch, field, 0);
      // The new report replaces the earlier one whole.
      cached->Clear();
      // Swap rather than copy: the reading's contents move into the cache, and the caller's
      // message is left holding the cleared entry's empty contents.
      cached->GetReflection()->Swap(cached, reading);
      // Setting an already-set bit changes nothing: two speed reports before any request leave
      // only the later one pending.
      mPendingTypes |= 1ULL << type;
      return ovra::STATUS_SUCCESS;
    }
  }
  // Requested type: the report goes out alone in a fresh batch, built and sent after the lock is
  // released.
  ovra::SensorBatch batch;
  google::protobuf::Message* entry = batch.GetReflection()->AddMessage(&batch, field);
  entry->GetReflection()->Swap(entry, reading);
  sendSensorBatch(batch);
  return ovra::STATUS_SUCCESS;
}

int SensorSource::reportLocationData(uint64_t /*timestamp*/, int latitudeE7, int longitudeE7,
                                     bool hasAccuracy, int accuracyE3, bool hasAltitude,
                                     int altitudeE2, bool hasSpeed, int speedE3, bool hasBearing,
                                     int bearingE6) {
  ovra::LocationData data;
  // The stored timestamp is always 0; the timestamp argument is not read.
  data.set_timestamp(0);
  data.set_latitude_e7(latitudeE7);
  data.set_longitude_e7(longitudeE7);
  // Each optional field is set only when its flag is true and stays absent from the message
  // otherwise.
  if (hasAccuracy) data.set_accuracy_e3(static_cast<uint32_t>(accuracyE3));
  if (hasAltitude) data.set_altitude_e2(altitudeE2);
  if (hasSpeed) data.set_speed_e3(speedE3);
  if (hasBearing) data.set_bearing_e6(bearingE6);
  return sendOrCache(ovra::SENSOR_LOCATION, &data);
}

int SensorSource::reportCompassData(int bearingE6) {
  // A plain compass report is the 3D form with pitch and roll absent.
  return reportCompassData3D(bearingE6, false, 0, false, 0);
}

int SensorSource::reportCompassData3D(int bearingE6, bool hasPitch, int pitchE6, bool hasRoll,
                                      int rollE6) {
  ovra::CompassData data;
  data.set_bearing_e6(bearingE6);
  if (hasPitch) data.set_pitch_e6(pitchE6);
  if (hasRoll) data.set_roll_e6(rollE6);
  return sendOrCache(ovra::SENSOR_COMPASS, &data);
}

int SensorSource::reportSpeedData(int speedE3, bool hasCruiseEngaged, bool cruiseEngaged,
                                  bool hasCruiseSetSpeed, int cruiseSetSpeed) {
  ovra::SpeedData data;
  data.set_speed_e3(speedE3);
  if (hasCruiseEngaged) data.set_cruise_engaged(cruiseEngaged);
  if (hasCruiseSetSpeed) data.set_cruise_set_speed(cruiseSetSpeed);
  return sendOrCache(ovra::SENSOR_SPEED, &data);
}

int SensorSource::reportRpmData(int rpmE3) {
  ovra::RpmData data;
  data.set_rpm_e3(rpmE3);
  return sendOrCache(ovra::SENSOR_RPM, &data);
}

int SensorSource::reportOdometerData(int kmsE1, bool hasTripKms, int tripKmsE1) {
  ovra::OdometerData data;
  data.set_kms_e1(kmsE1);
  if (hasTripKms) data.set_trip_kms_e1(tripKmsE1);
  return sendOrCache(ovra::SENSOR_ODOMETER, &data);
}

void SensorSource::populateFuelData(ovra::FuelData* data, bool hasFuelLevel, int fuelLevel,
                                    bool hasRange, int range, bool hasLowFuelWarning,
                                    bool lowFuelWarning) {
  if (hasFuelLevel) data->set_fuel_level(fuelLevel);
  if (hasRange) data->set_range(range);
  if (hasLowFuelWarning) data->set_low_fuel_warning(lowFuelWarning);
}

int SensorSource::reportFuelData(bool hasFuelLevel, int fuelLevel, bool hasRange, int range,
                                 bool hasLowFuelWarning, bool lowFuelWarning) {
  ovra::FuelData data;
  populateFuelData(&data, hasFuelLevel, fuelLevel, hasRange, range, hasLowFuelWarning,
                   lowFuelWarning);
  return sendOrCache(ovra::SENSOR_FUEL, &data);
}

int SensorSource::reportParkingBrakeData(bool parkingBrake) {
  ovra::ParkingBrakeData data;
  data.set_parking_brake(parkingBrake);
  return sendOrCache(ovra::SENSOR_PARKING_BRAKE, &data);
}

int SensorSource::reportGearData(int gear) {
  ovra::GearData data;
  data.set_gear(static_cast<ovra::Gear>(gear));
  return sendOrCache(ovra::SENSOR_GEAR, &data);
}

int SensorSource::reportDiagnosticsData(const uint8_t* data, size_t length) {
  ovra::DiagnosticsData diagnostics;
  // With a null pointer the dtc field stays unset, but the report is still sent or cached.
  if (data != nullptr) diagnostics.set_dtc(data, length);
  return sendOrCache(ovra::SENSOR_OBDII_DIAGNOSTIC_CODE, &diagnostics);
}

int SensorSource::reportNightModeData(bool nightMode) {
  ovra::NightModeData data;
  data.set_night_mode(nightMode);
  return sendOrCache(ovra::SENSOR_NIGHT_MODE, &data);
}

int SensorSource::reportEnvironmentData(bool hasTemperature, int temperatureE3, bool hasPressure,
                                        int pressureE3, bool hasRain, int rain) {
  ovra::EnvironmentData data;
  if (hasTemperature) data.set_temperature_e3(temperatureE3);
  if (hasPressure) data.set_pressure_e3(pressureE3);
  if (hasRain) data.set_rain(rain);
  return sendOrCache(ovra::SENSOR_ENVIRONMENT_DATA, &data);
}

int SensorSource::reportHvacData(bool hasTargetTemperature, int targetTemperatureE3,
                                 bool hasCurrentTemperature, int currentTemperatureE3) {
  ovra::HvacData data;
  if (hasTargetTemperature) data.set_target_temperature_e3(targetTemperatureE3);
  if (hasCurrentTemperature) data.set_current_temperature_e3(currentTemperatureE3);
  return sendOrCache(ovra::SENSOR_HVAC_DATA, &data);
}

int SensorSource::reportDrivingStatusData(int status) {
  ovra::DrivingStatusData data;
  data.set_status(status);
  return sendOrCache(ovra::SENSOR_DRIVING_STATUS_DATA, &data);
}

int SensorSource::reportDeadReckoningData(bool hasSteeringAngle, int steeringAngleE1,
                                          const int* wheelSpeedsE3, int count) {
  ovra::DeadReckoningData data;
  if (hasSteeringAngle) data.set_steering_angle_e1(steeringAngleE1);
  if (wheelSpeedsE3 != nullptr) {
    // count entries are read from the array; a null array gives a report with no wheel speeds.
    for (int i = 0; i < count; ++i) data.add_wheel_speed_e3(wheelSpeedsE3[i]);
  }
  return sendOrCache(ovra::SENSOR_DEAD_RECKONING_DATA, &data);
}

int SensorSource::reportPassengerData(bool passengerPresent) {
  ovra::PassengerData data;
  data.set_passenger_present(passengerPresent);
  return sendOrCache(ovra::SENSOR_PASSENGER_DATA, &data);
}

int SensorSource::reportDoorData(bool hasHoodOpen, bool hoodOpen, bool hasTrunkOpen,
                                 bool trunkOpen, const bool* doorOpen, int count) {
  ovra::DoorData data;
  if (hasHoodOpen) data.set_hood_open(hoodOpen);
  if (hasTrunkOpen) data.set_trunk_open(trunkOpen);
  if (doorOpen != nullptr) {
    // Door states are appended in array order, count of them.
    for (int i = 0; i < count; ++i) data.add_door_open(doorOpen[i]);
  }
  return sendOrCache(ovra::SENSOR_DOOR_DATA, &data);
}

int SensorSource::reportLightData(bool hasHeadLightState, int headLightState,
                                  bool hasTurnIndicatorState, int turnIndicatorState,
                                  bool hasHazardLights, bool hazardLightsOn) {
  ovra::LightData data;
  // The ints are cast to the enum types as given; no range check is made here.
  if (hasHeadLightState) data.set_head_light_state(static_cast<ovra::HeadLightState>(headLightState));
  if (hasTurnIndicatorState) {
    data.set_turn_indicator_state(static_cast<ovra::TurnIndicatorState>(turnIndicatorState));
  }
  if (hasHazardLights) data.set_hazard_lights_on(hazardLightsOn);
  return sendOrCache(ovra::SENSOR_LIGHT_DATA, &data);
}

int SensorSource::reportTirePressureData(const int* pressuresE2, int count) {
  ovra::TirePressureData data;
  if (pressuresE2 != nullptr) {
    for (int i = 0; i < count; ++i) data.add_tire_pressures_e2(pressuresE2[i]);
  }
  return sendOrCache(ovra::SENSOR_TIRE_PRESSURE_DATA, &data);
}

int SensorSource::reportAccelerometerData(bool hasX, int xE3, bool hasY, int yE3, bool hasZ,
                                          int zE3) {
  ovra::AccelerometerData data;
  if (hasX) data.set_acceleration_x_e3(xE3);
  if (hasY) data.set_acceleration_y_e3(yE3);
  if (hasZ) data.set_acceleration_z_e3(zE3);
  return sendOrCache(ovra::SENSOR_ACCELEROMETER_DATA, &data);
}

int SensorSource::reportGyroscopeData(bool hasX, int xE3, bool hasY, int yE3, bool hasZ,
                                      int zE3) {
  ovra::GyroscopeData data;
  if (hasX) data.set_rotation_speed_x_e3(xE3);
  if (hasY) data.set_rotation_speed_y_e3(yE3);
  if (hasZ) data.set_rotation_speed_z_e3(zE3);
  return sendOrCache(ovra::SENSOR_GYROSCOPE_DATA, &data);
}

int SensorSource::reportGpsSatelliteData(int numberInUse, bool hasNumberInView, int numberInView,
                                         const int* prns, const int* snrsE3,
                                         const bool* usedInFix, const int* azimuthsE3,
                                         const int* elevationsE3) {
  ovra::GpsSatelliteData data;
  // Delegates to fillGpsSatellites, which decides how much of each array is read.
  fillGpsSatellites(&data, numberInUse, hasNumberInView, numberInView, prns, snrsE3, usedInFix,
                    azimuthsE3, elevationsE3);
  return sendOrCache(ovra::SENSOR_GPS_SATELLITE_DATA, &data);
}

int SensorSource::reportTollCardData(bool cardPresent) {
  ovra::TollCardData data;
  data.set_is_card_present(cardPresent);
  return sendOrCache(ovra::SENSOR_TOLL_CARD, &data);
}

// Appends one service entry with this endpoint's id. Sensor and fuel types come out in ascending
// order because both are std::set, while EV connector types keep their vector order, duplicates
// included.
void SensorSource::addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) {
  ovra::Service* service = response->add_services();
  service->set_id(mServiceId);
  ovra::SensorSourceService* sensors = service->mutable_sensor_source_service();
  for (int32_t type : mSensorTypes) {
    sensors->add_sensors()->set_sensor_type(static_cast<ovra::SensorType>(type));
  }
  sensors->set_location_characterization(mLocationCharacterization);
  for (ovra::FuelType fuel : mFuelTypes) sensors->add_supported_fuel_types(fuel);
  for (ovra::EvConnectorType connector : mEvConnectorTypes) {
    sensors->add_supported_ev_connector_types(connector);
  }
}
