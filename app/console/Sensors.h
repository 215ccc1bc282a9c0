// The virtual car's sensor wrappers. Each turns values in everyday units
// (degrees, metres, metres per second, kilometres) into the scaled integers
// of the protocol and reports them to the sensor endpoint, which sends them
// or keeps them until the phone asks for that sensor.
//
// Scaling shifts the decimal point of the value as written by the field's
// power of ten and truncates toward zero into a 32-bit signed integer
// (speed 2.01 m/s is 2010 mm/s, not the 2009 of the binary product). A present value that is not finite, or that
// does not fit after scaling, is never converted: the whole report is
// refused (nothing is reported and the operation returns false). Absent
// values are passed as 0.
//
// The wrappers are called from the console thread (typed commands) and the
// main thread (keyboard shortcuts). Those that keep state serialise every
// call with their own lock, so a toggle or a fuel report never interleaves
// with another call into the same wrapper.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class SensorSource;

namespace sensors {

// value * 10^places truncated toward zero (util::scaleDecimal), when value
// is finite and the result fits an int32; false (out untouched) otherwise.
bool scale(double value, int places, int32_t* out);

}  // namespace sensors

class NightModeSensor {
 public:
  NightModeSensor(bool nightMode, SensorSource* source);
  virtual ~NightModeSensor();
  virtual void ForceNightMode();
  virtual void ForceDayMode();
  virtual void ToggleDayNightMode();
  virtual void Init();
  bool IsNightMode();
  // Reports the initial state at once.
  static std::unique_ptr<NightModeSensor> Create(bool nightMode, SensorSource* source);

 private:
  SensorSource* const mSource;  // not owned
  std::mutex mLock;             // guards mNightMode, held across each report
  bool mNightMode;
};

class DrivingStatusSensor {
 public:
  explicit DrivingStatusSensor(SensorSource* source);
  virtual ~DrivingStatusSensor();
  virtual void SetDrivingStatusBitmask(int mask);
  virtual void ToggleDrivingStatusBitmask(int bits);
  void Init();
  int GetDrivingStatusBitmask();
  // The words of the set bits, each followed by a space; "UNRESTRICTED "
  // for 0.
  static std::string DrivingStatusBitmaskToString(int mask);
  // Reports the mask 0 at once.
  static std::unique_ptr<DrivingStatusSensor> Create(SensorSource* source);

 private:
  SensorSource* const mSource;  // not owned
  std::mutex mLock;             // guards mMask, held across each report
  int32_t mMask = 0;
};

class LocationSensor {
 public:
  explicit LocationSensor(SensorSource* source);
  virtual ~LocationSensor();
  // Degrees, degrees, metres, metres, metres per second, degrees. The
  // protocol's accuracy is unsigned: a negative one is refused.
  virtual bool ReportLocation(double latitude, double longitude, bool hasAccuracy,
                              double accuracy, bool hasAltitude, double altitude, bool hasSpeed,
                              double speed, bool hasBearing, double bearing);
  static std::unique_ptr<LocationSensor> Create(SensorSource* source);

 private:
  SensorSource* const mSource;  // not owned
};

class SpeedSensor {
 public:
  explicit SpeedSensor(SensorSource* source);
  virtual ~SpeedSensor();
  // Metres per second.
  virtual bool ReportSpeed(double speed);
  static std::unique_ptr<SpeedSensor> Create(SensorSource* source);

 private:
  SensorSource* const mSource;  // not owned
};

class CompassSensor {
 public:
  explicit CompassSensor(SensorSource* source);
  virtual ~CompassSensor();
  // Degrees.
  virtual bool ReportCompass(double bearing);
  virtual bool ReportCompass(double bearing, bool hasPitch, double pitch, bool hasRoll,
                             double roll);
  static std::unique_ptr<CompassSensor> Create(SensorSource* source);

 private:
  SensorSource* const mSource;  // not owned
};

class TollCardSensor {
 public:
  explicit TollCardSensor(SensorSource* source);
  virtual ~TollCardSensor();
  virtual void InsertTollCard();
  virtual void RemoveTollCard();
  virtual void Init();
  bool IsCardInserted();
  // Reports that no card is inserted at once.
  static std::unique_ptr<TollCardSensor> Create(SensorSource* source);

 private:
  SensorSource* const mSource;  // not owned
  std::mutex mLock;             // guards mCardInserted, held across each report
  bool mCardInserted = false;
};

// The three fuel values travel together: each operation stores its own
// value and then reports all three with their presence.
class FuelSensor {
 public:
  explicit FuelSensor(SensorSource* source);
  virtual ~FuelSensor();
  // Percent, kilometres; passed unchanged.
  virtual bool ReportFuelLevel(bool present, int level);
  virtual bool ReportRange(bool present, int range);
  virtual bool ReportLowFuelWarning(bool present, bool warning);
  bool Report();
  static std::unique_ptr<FuelSensor> Create(SensorSource* source);

 private:
  bool reportLocked();

  SensorSource* const mSource;  // not owned
  std::mutex mLock;             // guards the six values below, held across each report
  int32_t mFuelLevel = -1;
  int32_t mRange = -1;
  bool mHasFuelLevel = false;
  bool mHasRange = false;
  bool mHasLowFuelWarning = false;
  bool mLowFuelWarning = false;
};

class AccelerometerSensor {
 public:
  explicit AccelerometerSensor(SensorSource* source);
  virtual ~AccelerometerSensor();
  // Metres per second squared.
  virtual bool ReportAccelerometer(bool hasX, double x, bool hasY, double y, bool hasZ, double z);
  static std::unique_ptr<AccelerometerSensor> Create(SensorSource* source);

 private:
  SensorSource* const mSource;  // not owned
};

class GyroscopeSensor {
 public:
  explicit GyroscopeSensor(SensorSource* source);
  virtual ~GyroscopeSensor();
  // Radians per second.
  virtual bool ReportGyroscope(bool hasX, double x, bool hasY, double y, bool hasZ, double z);
  static std::unique_ptr<GyroscopeSensor> Create(SensorSource* source);

 private:
  SensorSource* const mSource;  // not owned
};

class OdometerSensor {
 public:
  explicit OdometerSensor(SensorSource* source);
  virtual ~OdometerSensor();
  // Kilometres.
  virtual bool ReportOdometer(double kms, bool hasTripKms, double tripKms);
  static std::unique_ptr<OdometerSensor> Create(SensorSource* source);

 private:
  SensorSource* const mSource;  // not owned
};
