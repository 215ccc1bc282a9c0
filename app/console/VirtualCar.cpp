#include "VirtualCar.h"

#include "Configuration.h"

VirtualCar::VirtualCar(const Configuration& configuration, SensorSource* source,
                       Microphone* microphone)
    : mNightMode(NightModeSensor::Create(configuration.IsNightModeInitially(), source)),
      mDrivingStatus(DrivingStatusSensor::Create(source)),
      mLocation(LocationSensor::Create(source)),
      mSpeed(SpeedSensor::Create(source)),
      mCompass(CompassSensor::Create(source)),
      mTollCard(TollCardSensor::Create(source)),
      mFuel(FuelSensor::Create(source)),
      mAccelerometer(AccelerometerSensor::Create(source)),
      mGyroscope(GyroscopeSensor::Create(source)),
      mOdometer(OdometerSensor::Create(source)),
      mMicrophone(microphone) {}

// The members go in the reverse order of their declaration, which is the
// reverse order of creation.
VirtualCar::~VirtualCar() = default;
