/*
 * Turns console argument strings into sensor reports for the virtual car and defines the commands
 * that carry them. Each argument command's execute passes its string to one function in
 * vehicle_commands. That function splits the string with pieces, reads numbers through readNumber
 * and optionalValue, checks ranges, and calls the matching Report method of the sensor wrapper it
 * holds; warnUnless turns a refused report into a logged warning. The registration functions at
 * the end wrap the VirtualCar's sensor wrappers in commands and hand them to the CommandManager
 * under names and group titles, doing nothing when there is no car.
 */
#include "VehicleDataCommands.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <memory>

#include "CommandManager.h"
#include "Log.h"
#include "SdlApp.h"
#include "Sensors.h"
#include "SystemCommands.h"
#include "VirtualCar.h"
#include "util.h"

namespace vehicle_commands {
namespace {

// A piece of a number list: leading white space skipped, trailing text
// ignored, no number reads as 0, nan (any case) as not-a-number.
double readNumber(const std::string& piece) { return std::strtod(piece.c_str(), nullptr); }

// The argument string split at single spaces, empty pieces kept.
std::vector<std::string> pieces(const std::string& args) {
  // Because the separator is a single space and empty pieces are kept, two spaces in a row give an
  // empty piece that readNumber reads as 0, so "accel 1  2" sets x=1, y=0 and z=2.
  std::vector<std::string> result;
  util::split(args, ' ', &result);
  return result;
}

// Optional value i of the list: present when the piece exists and is a number.
bool optionalValue(const std::vector<std::string>& list, size_t i, double* value) {
  *value = 0;
  // A position past the end of the list means absent, with *value left at 0, so callers get a
  // defined number even when the flag is false.
  if (i >= list.size()) return false;
  const double number = readNumber(list[i]);
  // NaN is the only way to skip a middle value: "gyro nan 2" gives hasX false with x 0, and hasY
  // true with y 2. A piece that is not a number at all, such as "abc", reads as 0 and counts as
  // present.
  if (std::isnan(number)) return false;
  *value = number;
  return true;
}

// "fuel" and "range": an integer, or nothing for an absent value.
bool integerCommand(const std::string& args, const char* error, bool* present, int* value) {
  *present = false;
  *value = -1;
  // No argument is a valid request to make the value absent: present stays false and -1 is the
  // value that gets reported.
  if (args.empty()) return true;
  // Anything non-empty must parse as a number field; on failure the caller's error text is logged
  // and the wrapper is never called.
  if (!SdlApp::parseNumberField(args, value)) {
    utils::Log::E("%s", error);
    return false;
  }
  *present = true;
  return true;
}

// Three optional values x, y, z: "accel" and "gyro".
struct Xyz {
  double x, y, z;
  bool hasX, hasY, hasZ;
};

// Each of the three positions is read on its own, so "accel 1" sets only x and leaves hasY and
// hasZ false with y and z at 0.
Xyz readXyz(const std::string& args) {
  const std::vector<std::string> list = pieces(args);
  Xyz v;
  v.hasX = optionalValue(list, 0, &v.x);
  v.hasY = optionalValue(list, 1, &v.y);
  v.hasZ = optionalValue(list, 2, &v.z);
  return v;
}

// Passes the wrapper's answer through unchanged so the command functions can return it. Only a
// refusal logs, and at warning level, which keeps refused reports apart from parse errors, logged
// as errors.
bool warnUnless(bool reported, const char* warning) {
  if (!reported) utils::Log::W("%s", warning);
  return reported;
}

}  // namespace

bool Fuel(FuelSensor* sensor, const std::string& args) {
  bool present;
  int level;
  if (!integerCommand(args, "Invalid fuel percent (must be an integer).", &present, &level)) {
    return false;
  }
  // With no argument, present is false and level is -1, so the report marks the fuel level absent;
  // a parsed integer goes through the same call with present true.
  return warnUnless(sensor->ReportFuelLevel(present, level), "Error setting fuel level.");
}

bool Range(FuelSensor* sensor, const std::string& args) {
  bool present;
  int range;
  if (!integerCommand(args, "Invalid range (must be an integer).", &present, &range)) {
    return false;
  }
  return warnUnless(sensor->ReportRange(present, range), "Error setting range.");
}

bool LowFuel(FuelSensor* sensor, const std::string& args) {
  bool present = false;
  bool warning = false;
  // Only the exact words match, so "On" is rejected as invalid input.
  if (args == "on") {
    present = warning = true;
  } else if (args == "off") {
    // "off" reports a present sensor whose warning is false, unlike no argument, which reports the
    // sensor as absent.
    present = true;
  } else if (!args.empty()) {
    utils::Log::E("Invalid low fuel warning input. (must be on|off).");
    return false;
  }
  return warnUnless(sensor->ReportLowFuelWarning(present, warning),
                    "Error setting low fuel warning.");
}

bool Accelerometer(AccelerometerSensor* sensor, const std::string& args) {
  const Xyz v = readXyz(args);
  return warnUnless(sensor->ReportAccelerometer(v.hasX, v.x, v.hasY, v.y, v.hasZ, v.z),
                    "Error setting accelerometer data.");
}

bool Gyroscope(GyroscopeSensor* sensor, const std::string& args) {
  const Xyz v = readXyz(args);
  return warnUnless(sensor->ReportGyroscope(v.hasX, v.x, v.hasY, v.y, v.hasZ, v.z),
                    "Error setting gyroscope data.");
}

bool Compass(CompassSensor* sensor, const std::string& args) {
  const std::vector<std::string> list = pieces(args);
  // The bearing is the one required value, so an empty list stops here before list[0] is read.
  if (list.empty()) {
    utils::Log::E("Usage: compass bearing [pitch] [roll]");
    return false;
  }
  // readNumber gives 0 for a non-number, so "compass abc" passes as bearing 0.
  const double bearing = readNumber(list[0]);
  // Written so that not-a-number fails too.
  if (!(bearing >= 0 && bearing < 360)) {
    // A bearing of 360 fails the half-open check and lands here, while 359.9 passes.
    utils::Log::E("Bearing has to be within [0, 360)");
    return false;
  }
  double pitch, roll;
  const bool hasPitch = optionalValue(list, 1, &pitch);
  // A NaN pitch never reaches this check because optionalValue reports it absent; the bounds are
  // closed, so -90 and 90 are accepted.
  if (hasPitch && !(pitch >= -90 && pitch <= 90)) {
    utils::Log::E("Pitch has to be within [-90, 90]");
    return false;
  }
  const bool hasRoll = optionalValue(list, 2, &roll);
  if (hasRoll && !(roll >= -180 && roll <= 180)) {
    utils::Log::E("roll has to be within [-180, 180]");
    return false;
  }
  // An absent pitch or roll still passes 0 in its value slot, with its flag false.
  return warnUnless(sensor->ReportCompass(bearing, hasPitch, pitch, hasRoll, roll),
                    "Error setting compass data.");
}

bool Location(LocationSensor* sensor, const std::string& args) {
  const std::vector<std::string> list = pieces(args);
  // Latitude and longitude are both required, so at least two pieces must exist. They get no range
  // check here, and a NaN in either is handed to the wrapper as is.
  if (list.size() < 2) {
    utils::Log::E("Usage: location latitude longitude [accuracy] [altitude] [speed] [bearing]");
    return false;
  }
  const double latitude = readNumber(list[0]);
  const double longitude = readNumber(list[1]);
  double accuracy, altitude, speed, bearing;
  // The four optional values are positional: to set speed without accuracy or altitude, write
  // "location 10 20 nan nan 5".
  const bool hasAccuracy = optionalValue(list, 2, &accuracy);
  const bool hasAltitude = optionalValue(list, 3, &altitude);
  const bool hasSpeed = optionalValue(list, 4, &speed);
  const bool hasBearing = optionalValue(list, 5, &bearing);
  return warnUnless(sensor->ReportLocation(latitude, longitude, hasAccuracy, accuracy,
                                           hasAltitude, altitude, hasSpeed, speed, hasBearing,
                                           bearing),
                    "Error setting location data.");
}

bool Odometer(OdometerSensor* sensor, const std::string& args) {
  const std::vector<std::string> list = pieces(args);
  if (list.empty()) {
    utils::Log::E("Usage: odometer kms [trip_kms]");
    return false;
  }
  // The total is required and read without a NaN check, unlike the optional trip value.
  const double kms = readNumber(list[0]);
  double tripKms;
  const bool hasTripKms = optionalValue(list, 1, &tripKms);
  return warnUnless(sensor->ReportOdometer(kms, hasTripKms, tripKms),
                    "Error setting odometer data.");
}

bool Speed(SpeedSensor* sensor, const std::string& args) {
  // The whole argument string is read as one number: an empty string gives 0, and "5 6" gives 5
  // because trailing text is ignored.
  return warnUnless(sensor->ReportSpeed(readNumber(args)), "Error setting vehicle speed.");
}

}  // namespace vehicle_commands

// ---- Commands ----

void Night::execute(Screen* /*screen*/, const std::string& /*args*/) { mSensor->ForceNightMode(); }
void Night::printDetails() const { utils::Log::IO("Force night mode."); }

void Day::execute(Screen* /*screen*/, const std::string& /*args*/) { mSensor->ForceDayMode(); }
void Day::printDetails() const { utils::Log::IO("Force day mode."); }

void DayNightToggle::execute(Screen* /*screen*/, const std::string& /*args*/) {
  mSensor->ToggleDayNightMode();
}
void DayNightToggle::printDetails() const { utils::Log::IO("Toggle day/night mode."); }

void TollCardInserted::execute(Screen* /*screen*/, const std::string& /*args*/) {
  mSensor->InsertTollCard();
}
void TollCardInserted::printDetails() const { utils::Log::IO("Toll card inserted."); }

void TollCardRemoved::execute(Screen* /*screen*/, const std::string& /*args*/) {
  mSensor->RemoveTollCard();
}
void TollCardRemoved::printDetails() const { utils::Log::IO("Toll card removed."); }

void SetDrivingRestrictionCommand::execute(Screen* /*screen*/, const std::string& /*args*/) {
  // The mask fixed at registration is sent as the whole bitmask; any arguments are ignored.
  mSensor->SetDrivingStatusBitmask(mMask);
}
void SetDrivingRestrictionCommand::printDetails() const {
  utils::Log::IO("Set %sdriving restriction.",
                 DrivingStatusSensor::DrivingStatusBitmaskToString(mMask).c_str());
}

// Expands to the three method bodies of one argument command. execute discards the bool result,
// since errors and refusals are already logged inside the function. getUsage appends the usage
// text to the registered name, so "fuel" gives "fuel [fuel percent]".
#define OLVANE_SENSOR_COMMAND_BODY(ClassName, function, usage, details)              \
  void ClassName::execute(Screen* /*screen*/, const std::string& args) {             \
    vehicle_commands::function(mSensor, args);                                        \
  }                                                                                   \
  void ClassName::printDetails() const { utils::Log::IO("%s", details); }             \
  std::string ClassName::getUsage(const std::string& name) const { return name + usage; }

OLVANE_SENSOR_COMMAND_BODY(FuelLevelCommand, Fuel, " [fuel percent]",
                           "Set the fuel level to the specified percent, or do not pass in a "
                           "value to disable fuel level.")
OLVANE_SENSOR_COMMAND_BODY(RangeCommand, Range, " [range in km]",
                           "Set the range to the specified kilometers, or do not pass in a value "
                           "to disable range data.")
OLVANE_SENSOR_COMMAND_BODY(LowFuelCommand, LowFuel, " on|off",
                           "Set the low fuel warning sensor, or do not pass in a value to disable "
                           "the sensor.")
OLVANE_SENSOR_COMMAND_BODY(AccelerometerCommand, Accelerometer, " [x] [y] [z]",
                           "Set the accelerometer to the specified x, y, z values(m/s^2), or do "
                           "not pass in parameters to unset the accelerometer data. Pass in NAN "
                           "to skip optional parameters if needed.")
OLVANE_SENSOR_COMMAND_BODY(CompassCommand, Compass,
                           " bearing(0,359) [pitch(-90,90)] [roll(-180,180)]",
                           "Set the compass to the specified bearing, pitch, and roll values. "
                           "Pass in NAN to skip optional parameters if needed.")
OLVANE_SENSOR_COMMAND_BODY(GyroscopeCommand, Gyroscope, " [x] [y] [z]",
                           "Set the gyroscope to the specified x,y,z rotation speed(rad/s), or do "
                           "not pass in parameters to unset the gyroscope data. Pass in NAN to "
                           "skip optional parameters if needed.")
OLVANE_SENSOR_COMMAND_BODY(LocationCommand, Location,
                           " lat long [accuracy(m)] [altitude(m)] [speed(m/s)] [bearing(degree)]",
                           "Set the location to the specified lat long values along with the "
                           "optional accuracy, altitude, speed and bearing. Pass in NAN to skip "
                           "optional parameters if needed.")
OLVANE_SENSOR_COMMAND_BODY(OdometerCommand, Odometer, " kms [current_trip_kms]",
                           "Set the odometer to the specified kilometers along with an optional "
                           "current trip km value.")
OLVANE_SENSOR_COMMAND_BODY(SpeedCommand, Speed, " [speed(m/s)]",
                           "Set the vehicle speed to the specified value (m/s).")

#undef OLVANE_SENSOR_COMMAND_BODY

// ---- Registration ----

void registerDayNightCommands(CommandManager* manager, VirtualCar* car) {
  // A missing car leaves these commands unregistered; every later line dereferences car.
  if (car == nullptr) return;
  const char* group = "Day/Night Sensor";
  NightModeSensor* sensor = car->mNightMode.get();
  manager->RegisterCommand(std::make_unique<Night>(sensor), "night", group);
  manager->RegisterCommand(std::make_unique<Day>(sensor), "day", group);
  auto toggle = std::make_unique<DayNightToggle>(sensor);
  // The raw pointer is taken before the move, because RegisterCommand takes the unique_ptr and
  // leaves toggle empty. The "nightday" alias then points at the command the manager holds, and it
  // is valid only while that command exists.
  Command* target = toggle.get();
  manager->RegisterCommand(std::move(toggle), "daynight", group);
  manager->RegisterCommand(std::make_unique<Alias>(target), "nightday", group);
}

void registerTollCardCommands(CommandManager* manager, VirtualCar* car) {
  if (car == nullptr) return;
  const char* group = "Toll Card Sensor";
  TollCardSensor* sensor = car->mTollCard.get();
  manager->RegisterCommand(std::make_unique<TollCardInserted>(sensor), "tollcard insert", group);
  manager->RegisterCommand(std::make_unique<TollCardRemoved>(sensor), "tollcard remove", group);
}

void registerDrivingRestrictionCommands(CommandManager* manager, VirtualCar* car) {
  if (car == nullptr) return;
  const char* group = "Driving Restrictions";
  DrivingStatusSensor* sensor = car->mDrivingStatus.get();
  // Every bit of ovra::DrivingStatus.
  constexpr int32_t kAllRestrictions = 31;
  // Only two fixed masks get a command: "restrict none" sends 0 and "restrict all" sends
  // kAllRestrictions.
  manager->RegisterCommand(std::make_unique<SetDrivingRestrictionCommand>(sensor, 0),
                           "restrict none", group);
  manager->RegisterCommand(
      std::make_unique<SetDrivingRestrictionCommand>(sensor, kAllRestrictions), "restrict all",
      group);
}

void registerFuelCommands(CommandManager* manager, VirtualCar* car) {
  if (car == nullptr) return;
  const char* group = "Fuel";
  FuelSensor* sensor = car->mFuel.get();
  // All three fuel commands share the one FuelSensor wrapper, so fuel, range and low fuel go to
  // the same sensor.
  manager->RegisterCommand(std::make_unique<FuelLevelCommand>(sensor), "fuel", group);
  manager->RegisterCommand(std::make_unique<RangeCommand>(sensor), "range", group);
  manager->RegisterCommand(std::make_unique<LowFuelCommand>(sensor), "lowfuel", group);
}

void registerMiscellaneousSensorCommands(CommandManager* manager, VirtualCar* car) {
  if (car == nullptr) return;
  const char* group = "Miscellaneous Sensors";
  // Each command gets its sensor's wrapper from the car, which keeps ownership; the car must
  // outlive any use of these commands.
  manager->RegisterCommand(std::make_unique<AccelerometerCommand>(car->mAccelerometer.get()),
                           "accel", group);
  manager->RegisterCommand(std::make_unique<CompassCommand>(car->mCompass.get()), "compass",
                           group);
  manager->RegisterCommand(std::make_unique<GyroscopeCommand>(car->mGyroscope.get()), "gyro",
                           group);
  manager->RegisterCommand(std::make_unique<LocationCommand>(car->mLocation.get()), "location",
                           group);
  manager->RegisterCommand(std::make_unique<OdometerCommand>(car->mOdometer.get()), "odometer",
                           group);
  manager->RegisterCommand(std::make_unique<SpeedCommand>(car->mSpeed.get()), "speed", group);
}
