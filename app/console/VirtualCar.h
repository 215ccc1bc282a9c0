// The emulated car: one sensor wrapper per simulated sensor, all reporting
// to the application's sensor endpoint, and the microphone that the
// microphone commands use. Creating the car reports the initial night mode,
// an unrestricted driving status and no toll card; the sensor endpoint keeps
// those until the phone asks for them.
#pragma once

#include <memory>

#include "Sensors.h"

class Configuration;
class Microphone;
class SensorSource;

class VirtualCar {
 public:
  VirtualCar(const Configuration& configuration, SensorSource* source, Microphone* microphone);
  ~VirtualCar();
  VirtualCar(const VirtualCar&) = delete;
  VirtualCar& operator=(const VirtualCar&) = delete;

  // Created in this order and destroyed in the reverse order. The commands
  // hold the wrappers without owning them.
  std::unique_ptr<NightModeSensor> mNightMode;
  std::unique_ptr<DrivingStatusSensor> mDrivingStatus;
  std::unique_ptr<LocationSensor> mLocation;
  std::unique_ptr<SpeedSensor> mSpeed;
  std::unique_ptr<CompassSensor> mCompass;
  std::unique_ptr<TollCardSensor> mTollCard;
  std::unique_ptr<FuelSensor> mFuel;
  std::unique_ptr<AccelerometerSensor> mAccelerometer;
  std::unique_ptr<GyroscopeSensor> mGyroscope;
  std::unique_ptr<OdometerSensor> mOdometer;
  // Not owned; may be null.
  Microphone* const mMicrophone;
};
