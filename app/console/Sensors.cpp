/*
 * Implements the sensor wrappers. Each Report call scales its values with sensors::scale or
 * scaleOptional and refuses the whole report if any present value fails. Otherwise it makes one
 * call into the SensorSource and returns whether the status was success. The wrappers that keep
 * state (night mode, driving status, toll card, fuel) hold their mutex across both the state
 * change and the report. Their Create functions call Init, so the source hears the starting state
 * before the sensor is handed out.
 */
#include "Sensors.h"

#include <cstdint>

#include "SensorSource.h"
#include "protos.pb.h"
#include "util.h"

namespace sensors {

// Example: scale(47.6, 7) gives 476000000, which fits; scale(300, 7) gives 3000000000, above
// INT32_MAX, so it returns false and leaves out untouched.
bool scale(double value, int places, int32_t* out) {
  long long scaled = 0;
  // The range test runs on the 64-bit result, so a value too large for 32 bits is caught before
  // the narrowing cast.
  if (!util::scaleDecimal(value, places, &scaled) || scaled < INT32_MIN || scaled > INT32_MAX) {
    return false;
  }
  *out = static_cast<int32_t>(scaled);
  return true;
}

}  // namespace sensors

namespace {

// Decimal places kept by the protocol's fields.
constexpr int kDegreesE7 = 7;
// Latitude and longitude keep seven places; bearing, pitch and roll keep six.
constexpr int kDegreesE6 = 6;
// Three places turn metres into millimetres, metres per second into mm/s and the motion axes into
// thousandths; altitude uses two places and kilometres use one.
constexpr int kE3 = 3;
constexpr int kE2 = 2;
constexpr int kE1 = 1;

// One optional value: scaled when present, 0 when absent. false when a
// present value cannot be scaled.
bool scaleOptional(bool present, double value, int places, int32_t* out) {
  *out = 0;
  // out is zeroed first, so an absent value is reported as 0 rather than whatever the caller's
  // variable held; when present is false the scale call is skipped by short-circuit.
  return !present || sensors::scale(value, places, out);
}

// Reduces the source's status code to the bool that the Report methods return.
bool succeeded(int status) { return status == ovra::STATUS_SUCCESS; }

}  // namespace

// ---- Night mode ----

NightModeSensor::NightModeSensor(bool nightMode, SensorSource* source)
    : mSource(source), mNightMode(nightMode) {}
NightModeSensor::~NightModeSensor() = default;

std::unique_ptr<NightModeSensor> NightModeSensor::Create(bool nightMode, SensorSource* source) {
  auto sensor = std::make_unique<NightModeSensor>(nightMode, source);
  sensor->Init();
  return sensor;
}

void NightModeSensor::ForceNightMode() {
  std::lock_guard<std::mutex> lock(mLock);
  // The report and the field change both happen under one lock, so IsNightMode, which takes the
  // same lock, never returns a state that has not yet been reported.
  mSource->reportNightModeData(true);
  mNightMode = true;
}

void NightModeSensor::ForceDayMode() {
  std::lock_guard<std::mutex> lock(mLock);
  mSource->reportNightModeData(false);
  mNightMode = false;
}

void NightModeSensor::ToggleDayNightMode() {
  std::lock_guard<std::mutex> lock(mLock);
  // The value is flipped before the report, so the new state is sent; because the lock is held
  // throughout, two concurrent toggles cannot both start from the same old value.
  mNightMode = !mNightMode;
  mSource->reportNightModeData(mNightMode);
}

void NightModeSensor::Init() {
  std::lock_guard<std::mutex> lock(mLock);
  // Sends the current state again without changing it; Create calls this so the source hears the
  // value given to the constructor.
  mSource->reportNightModeData(mNightMode);
}

bool NightModeSensor::IsNightMode() {
  std::lock_guard<std::mutex> lock(mLock);
  return mNightMode;
}

// ---- Driving status ----

DrivingStatusSensor::DrivingStatusSensor(SensorSource* source) : mSource(source) {}
DrivingStatusSensor::~DrivingStatusSensor() = default;

std::unique_ptr<DrivingStatusSensor> DrivingStatusSensor::Create(SensorSource* source) {
  auto sensor = std::make_unique<DrivingStatusSensor>(source);
  sensor->Init();
  return sensor;
}

void DrivingStatusSensor::SetDrivingStatusBitmask(int mask) {
  std::lock_guard<std::mutex> lock(mLock);
  mMask = mask;
  mSource->reportDrivingStatusData(mMask);
}

void DrivingStatusSensor::ToggleDrivingStatusBitmask(int bits) {
  std::lock_guard<std::mutex> lock(mLock);
  // XOR flips only the given bits: mask 0b0101 toggled with 0b0001 becomes 0b0100, and a second
  // toggle restores it.
  mMask ^= bits;
  mSource->reportDrivingStatusData(mMask);
}

void DrivingStatusSensor::Init() {
  std::lock_guard<std::mutex> lock(mLock);
  mSource->reportDrivingStatusData(mMask);
}

int DrivingStatusSensor::GetDrivingStatusBitmask() {
  std::lock_guard<std::mutex> lock(mLock);
  return mMask;
}

std::string DrivingStatusSensor::DrivingStatusBitmaskToString(int mask) {
  // Zero gets its own word because no set bit would add one.
  if (mask == 0) return "UNRESTRICTED ";
  static const struct {
    int bit;
    const char* word;
  } kWords[] = {
      {ovra::DRIVE_STATUS_NO_VIDEO, "NO_VIDEO "},
      {ovra::DRIVE_STATUS_NO_KEYBOARD_INPUT, "NO_KEYBOARD "},
      {ovra::DRIVE_STATUS_NO_VOICE_INPUT, "NO_VOICE_INPUT "},
      {ovra::DRIVE_STATUS_NO_CONFIG, "NO_CONFIG "},
      {ovra::DRIVE_STATUS_LIMIT_MESSAGE_LEN, "LIMIT_MESSAGE_LEN "},
  };
  std::string text;
  for (const auto& entry : kWords) {
    // Bits without an entry in the table add nothing, so a mask holding only unknown bits yields
    // an empty string.
    if ((mask & entry.bit) != 0) text += entry.word;
  }
  return text;
}

// ---- Location ----

LocationSensor::LocationSensor(SensorSource* source) : mSource(source) {}
LocationSensor::~LocationSensor() = default;

std::unique_ptr<LocationSensor> LocationSensor::Create(SensorSource* source) {
  return std::make_unique<LocationSensor>(source);
}

bool LocationSensor::ReportLocation(double latitude, double longitude, bool hasAccuracy,
                                    double accuracy, bool hasAltitude, double altitude,
                                    bool hasSpeed, double speed, bool hasBearing,
                                    double bearing) {
  int32_t latitudeE7, longitudeE7, accuracyE3, altitudeE2, speedE3, bearingE6;
  // The chain stops at the first failure, so one bad value refuses the whole report. The accuracy
  // < 0 test reads a value scaleOptional has just written; an absent accuracy is 0 and passes.
  if (!sensors::scale(latitude, kDegreesE7, &latitudeE7) ||
      !sensors::scale(longitude, kDegreesE7, &longitudeE7) ||
      !scaleOptional(hasAccuracy, accuracy, kE3, &accuracyE3) || accuracyE3 < 0 ||
      !scaleOptional(hasAltitude, altitude, kE2, &altitudeE2) ||
      !scaleOptional(hasSpeed, speed, kE3, &speedE3) ||
      !scaleOptional(hasBearing, bearing, kDegreesE6, &bearingE6)) {
    return false;
  }
  // Each presence flag travels beside its scaled value, so the source can tell an absent 0 from a
  // real 0.
  return succeeded(mSource->reportLocationData(0, latitudeE7, longitudeE7, hasAccuracy,
                                               accuracyE3, hasAltitude, altitudeE2, hasSpeed,
                                               speedE3, hasBearing, bearingE6));
}

// ---- Speed ----

SpeedSensor::SpeedSensor(SensorSource* source) : mSource(source) {}
SpeedSensor::~SpeedSensor() = default;

std::unique_ptr<SpeedSensor> SpeedSensor::Create(SensorSource* source) {
  return std::make_unique<SpeedSensor>(source);
}

bool SpeedSensor::ReportSpeed(double speed) {
  int32_t speedE3;
  if (!sensors::scale(speed, kE3, &speedE3)) return false;
  // Only the speed comes from the caller; the remaining arguments are always false, false, false
  // and 0.
  return succeeded(mSource->reportSpeedData(speedE3, false, false, false, 0));
}

// ---- Compass ----

CompassSensor::CompassSensor(SensorSource* source) : mSource(source) {}
CompassSensor::~CompassSensor() = default;

std::unique_ptr<CompassSensor> CompassSensor::Create(SensorSource* source) {
  return std::make_unique<CompassSensor>(source);
}

bool CompassSensor::ReportCompass(double bearing) {
  int32_t bearingE6;
  if (!sensors::scale(bearing, kDegreesE6, &bearingE6)) return false;
  // The one-value form uses the plain compass report; the form below uses the 3D report, with
  // pitch and roll sent as 0 when absent.
  return succeeded(mSource->reportCompassData(bearingE6));
}

bool CompassSensor::ReportCompass(double bearing, bool hasPitch, double pitch, bool hasRoll,
                                  double roll) {
  int32_t bearingE6, pitchE6, rollE6;
  if (!sensors::scale(bearing, kDegreesE6, &bearingE6) ||
      !scaleOptional(hasPitch, pitch, kDegreesE6, &pitchE6) ||
      !scaleOptional(hasRoll, roll, kDegreesE6, &rollE6)) {
    return false;
  }
  return succeeded(mSource->reportCompassData3D(bearingE6, hasPitch, pitchE6, hasRoll, rollE6));
}

// ---- Toll card ----

TollCardSensor::TollCardSensor(SensorSource* source) : mSource(source) {}
TollCardSensor::~TollCardSensor() = default;

std::unique_ptr<TollCardSensor> TollCardSensor::Create(SensorSource* source) {
  auto sensor = std::make_unique<TollCardSensor>(source);
  sensor->Init();
  return sensor;
}

void TollCardSensor::InsertTollCard() {
  std::lock_guard<std::mutex> lock(mLock);
  mSource->reportTollCardData(true);
  // As with night mode, the source is told first and the field follows, both under the lock.
  mCardInserted = true;
}

void TollCardSensor::RemoveTollCard() {
  std::lock_guard<std::mutex> lock(mLock);
  mSource->reportTollCardData(false);
  mCardInserted = false;
}

void TollCardSensor::Init() {
  std::lock_guard<std::mutex> lock(mLock);
  // Always reports false and leaves mCardInserted as it is; Create calls this on a new sensor,
  // whose field is already false.
  mSource->reportTollCardData(false);
}

bool TollCardSensor::IsCardInserted() {
  std::lock_guard<std::mutex> lock(mLock);
  return mCardInserted;
}

// ---- Fuel ----

FuelSensor::FuelSensor(SensorSource* source) : mSource(source) {}
FuelSensor::~FuelSensor() = default;

std::unique_ptr<FuelSensor> FuelSensor::Create(SensorSource* source) {
  return std::make_unique<FuelSensor>(source);
}

bool FuelSensor::ReportFuelLevel(bool present, int level) {
  std::lock_guard<std::mutex> lock(mLock);
  // Only this value and its presence change; the other two keep their stored values and go out
  // again in the same report. After ReportRange(true, 350), ReportFuelLevel(true, 40) sends level
  // 40 and range 350 together.
  mHasFuelLevel = present;
  mFuelLevel = level;
  return reportLocked();
}

bool FuelSensor::ReportRange(bool present, int range) {
  std::lock_guard<std::mutex> lock(mLock);
  mHasRange = present;
  mRange = range;
  return reportLocked();
}

bool FuelSensor::ReportLowFuelWarning(bool present, bool warning) {
  std::lock_guard<std::mutex> lock(mLock);
  mHasLowFuelWarning = present;
  mLowFuelWarning = warning;
  return reportLocked();
}

// Sends the stored values again unchanged; before any setter, that is -1, -1 and false, each
// marked absent.
bool FuelSensor::Report() {
  std::lock_guard<std::mutex> lock(mLock);
  return reportLocked();
}

// Takes no lock itself; every caller already holds mLock, so the six values are read as one
// consistent set.
bool FuelSensor::reportLocked() {
  return succeeded(mSource->reportFuelData(mHasFuelLevel, mFuelLevel, mHasRange, mRange,
                                           mHasLowFuelWarning, mLowFuelWarning));
}

// ---- Accelerometer and gyroscope ----

namespace {

// The three axes of a motion sensor, scaled by 1000.
bool scaleAxes(bool hasX, double x, bool hasY, double y, bool hasZ, double z, int32_t out[3]) {
  // Stops at the first axis that cannot be scaled; each absent axis is 0.
  return scaleOptional(hasX, x, kE3, &out[0]) && scaleOptional(hasY, y, kE3, &out[1]) &&
         scaleOptional(hasZ, z, kE3, &out[2]);
}

}  // namespace

AccelerometerSensor::AccelerometerSensor(SensorSource* source) : mSource(source) {}
AccelerometerSensor::~AccelerometerSensor() = default;

std::unique_ptr<AccelerometerSensor> AccelerometerSensor::Create(SensorSource* source) {
  return std::make_unique<AccelerometerSensor>(source);
}

bool AccelerometerSensor::ReportAccelerometer(bool hasX, double x, bool hasY, double y, bool hasZ,
                                              double z) {
  int32_t axes[3];
  // Example: x of 9.81 with y and z absent sends 9810, 0 and 0, with hasY and hasZ false.
  if (!scaleAxes(hasX, x, hasY, y, hasZ, z, axes)) return false;
  return succeeded(
      mSource->reportAccelerometerData(hasX, axes[0], hasY, axes[1], hasZ, axes[2]));
}

GyroscopeSensor::GyroscopeSensor(SensorSource* source) : mSource(source) {}
GyroscopeSensor::~GyroscopeSensor() = default;

std::unique_ptr<GyroscopeSensor> GyroscopeSensor::Create(SensorSource* source) {
  return std::make_unique<GyroscopeSensor>(source);
}

bool GyroscopeSensor::ReportGyroscope(bool hasX, double x, bool hasY, double y, bool hasZ,
                                      double z) {
  int32_t axes[3];
  if (!scaleAxes(hasX, x, hasY, y, hasZ, z, axes)) return false;
  return succeeded(mSource->reportGyroscopeData(hasX, axes[0], hasY, axes[1], hasZ, axes[2]));
}

// ---- Odometer ----

OdometerSensor::OdometerSensor(SensorSource* source) : mSource(source) {}
OdometerSensor::~OdometerSensor() = default;

std::unique_ptr<OdometerSensor> OdometerSensor::Create(SensorSource* source) {
  return std::make_unique<OdometerSensor>(source);
}

bool OdometerSensor::ReportOdometer(double kms, bool hasTripKms, double tripKms) {
  int32_t kmsE1, tripKmsE1;
  // Example: 12345.67 km becomes 123456 tenths, truncated toward zero; totals above about
  // 214748364 km do not fit an int32 in tenths and are refused.
  if (!sensors::scale(kms, kE1, &kmsE1) || !scaleOptional(hasTripKms, tripKms, kE1, &tripKmsE1)) {
    return false;
  }
  return succeeded(mSource->reportOdometerData(kmsE1, hasTripKms, tripKmsE1));
}
