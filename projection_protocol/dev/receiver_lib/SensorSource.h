// The endpoint through which the head unit delivers vehicle data to the
// phone. It advertises the sensor types the car offers with its location
// characterization, fuel types and EV connector types. The phone asks for
// each type it wants with a sensor request; from then on every report of
// that type goes out at once in a batch of its own. A report made before the
// phone asked for its type is kept as the type's pending report (a later one
// replacing it) and goes out right after the response to the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "ProtocolEndpointBase.h"
#include "protos.pb.h"

class MessageRouter;

class SensorSource : public ProtocolEndpointBase {
 public:
  static constexpr int kSensorTypeCount = 22;

  SensorSource(unsigned char serviceId, MessageRouter* router, uint32_t locationCharacterization,
               const std::set<ovra::FuelType>& fuelTypes,
               const std::vector<ovra::EvConnectorType>& evConnectorTypes);
  ~SensorSource() override;

  int routeMessage(unsigned char channel, unsigned short type,
                   const std::shared_ptr<IoBuffer>& message) override;
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override;

  // Answers a request: STATUS_INVALID_SENSOR for a type the car does not
  // offer, otherwise STATUS_SUCCESS followed by the type's pending report.
  int handleSensorRequest(const ovra::SensorRequest& request);
  void sendSensorResponse(int status);
  void sendSensorBatch(const ovra::SensorBatch& batch);
  // Sends a sensor error at once, whatever the type's state.
  int reportSensorError(int sensorType, int errorType);
  void tick(uint64_t time);

  // Report operations. Values are already in the unit of the field they
  // fill; a bool before a value says whether that value is present. Each
  // report is sent at once when the phone has asked for its type and kept
  // as the type's pending report otherwise. Every one returns
  // STATUS_SUCCESS (also when the channel is closed and the report is
  // dropped). Callable from any thread.
  int reportLocationData(uint64_t timestamp, int latitudeE7, int longitudeE7, bool hasAccuracy,
                         int accuracyE3, bool hasAltitude, int altitudeE2, bool hasSpeed,
                         int speedE3, bool hasBearing, int bearingE6);
  int reportCompassData(int bearingE6);
  int reportCompassData3D(int bearingE6, bool hasPitch, int pitchE6, bool hasRoll, int rollE6);
  int reportSpeedData(int speedE3, bool hasCruiseEngaged, bool cruiseEngaged,
                      bool hasCruiseSetSpeed, int cruiseSetSpeed);
  int reportRpmData(int rpmE3);
  int reportOdometerData(int kmsE1, bool hasTripKms, int tripKmsE1);
  int reportFuelData(bool hasFuelLevel, int fuelLevel, bool hasRange, int range,
                     bool hasLowFuelWarning, bool lowFuelWarning);
  int reportParkingBrakeData(bool parkingBrake);
  int reportGearData(int gear);
  int reportDiagnosticsData(const uint8_t* data, size_t length);
  int reportNightModeData(bool nightMode);
  int reportEnvironmentData(bool hasTemperature, int temperatureE3, bool hasPressure,
                            int pressureE3, bool hasRain, int rain);
  int reportHvacData(bool hasTargetTemperature, int targetTemperatureE3,
                     bool hasCurrentTemperature, int currentTemperatureE3);
  int reportDrivingStatusData(int status);
  int reportDeadReckoningData(bool hasSteeringAngle, int steeringAngleE1,
                              const int* wheelSpeedsE3, int count);
  int reportPassengerData(bool passengerPresent);
  int reportDoorData(bool hasHoodOpen, bool hoodOpen, bool hasTrunkOpen, bool trunkOpen,
                     const bool* doorOpen, int count);
  int reportLightData(bool hasHeadLightState, int headLightState, bool hasTurnIndicatorState,
                      int turnIndicatorState, bool hasHazardLights, bool hazardLightsOn);
  int reportTirePressureData(const int* pressuresE2, int count);
  int reportAccelerometerData(bool hasX, int xE3, bool hasY, int yE3, bool hasZ, int zE3);
  int reportGyroscopeData(bool hasX, int xE3, bool hasY, int yE3, bool hasZ, int zE3);
  // The arrays hold numberInView entries each; azimuths and elevations are
  // used only when both are given.
  int reportGpsSatelliteData(int numberInUse, bool hasNumberInView, int numberInView,
                             const int* prns, const int* snrsE3, const bool* usedInFix,
                             const int* azimuthsE3, const int* elevationsE3);
  int reportTollCardData(bool cardPresent);

  // Fills a FuelData as reportFuelData does.
  void populateFuelData(ovra::FuelData* data, bool hasFuelLevel, int fuelLevel, bool hasRange,
                        int range, bool hasLowFuelWarning, bool lowFuelWarning);

  // The description, written by the application before registration: the
  // sensor types offered (ovra::SensorType values).
  std::set<int32_t> mSensorTypes;
  const uint32_t mLocationCharacterization;
  const std::set<ovra::FuelType> mFuelTypes;
  const std::vector<ovra::EvConnectorType> mEvConnectorTypes;

 private:
  // Sends `reading` (the data message of sensor type `type`) in a batch of
  // its own when the phone asked for the type, or keeps it as the type's
  // pending report. `reading` is left empty.
  int sendOrCache(int type, google::protobuf::Message* reading);

  // Guards mUpdatePeriods, mCachedBatch and mPendingTypes; never held while
  // a message is serialised or queued.
  std::mutex mMutex;
  // The last min_update_period per type (index type - 1); -1 = not asked.
  int64_t mUpdatePeriods[kSensorTypeCount];
  // At most one pending report per type, in the type's field.
  ovra::SensorBatch mCachedBatch;
  // Bit t set: the cached report of type t has not been delivered.
  uint64_t mPendingTypes = 0;
};
