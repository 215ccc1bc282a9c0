// The vehicle-data console commands (groups "Day/Night Sensor", "Toll Card
// Sensor", "Driving Restrictions", "Fuel" and "Miscellaneous Sensors").
// Each holds one sensor wrapper of the virtual car, not owned.
//
// What the commands with arguments do with their argument string:
// parse it into values in everyday units, check the ranges where the
// command has any, and hand the values to the virtual car's sensor wrapper.
// Bad arguments are logged as errors and report nothing; a report the
// wrapper refuses (a value that is not finite or does not fit the
// protocol's range) is logged as the command's warning.
//
// Each returns true when the wrapper took the report.
#pragma once

#include <cstdint>
#include <string>

#include "Command.h"

class AccelerometerSensor;
class CommandManager;
class CompassSensor;
class DrivingStatusSensor;
class FuelSensor;
class GyroscopeSensor;
class LocationSensor;
class NightModeSensor;
class OdometerSensor;
class SpeedSensor;
class TollCardSensor;
class VirtualCar;

namespace vehicle_commands {

// "fuel [fuel percent]" and "range [range in km]": one integer, or nothing
// to make the value absent.
bool Fuel(FuelSensor* sensor, const std::string& args);
bool Range(FuelSensor* sensor, const std::string& args);
// "lowfuel on|off", or nothing to make the warning absent.
bool LowFuel(FuelSensor* sensor, const std::string& args);
// "accel [x] [y] [z]" and "gyro [x] [y] [z]"; nan skips a value.
bool Accelerometer(AccelerometerSensor* sensor, const std::string& args);
bool Gyroscope(GyroscopeSensor* sensor, const std::string& args);
// "compass bearing [pitch] [roll]".
bool Compass(CompassSensor* sensor, const std::string& args);
// "location lat long [accuracy] [altitude] [speed] [bearing]".
bool Location(LocationSensor* sensor, const std::string& args);
// "odometer kms [trip_kms]".
bool Odometer(OdometerSensor* sensor, const std::string& args);
// "speed [speed(m/s)]"; nothing means 0.
bool Speed(SpeedSensor* sensor, const std::string& args);

}  // namespace vehicle_commands

// ---- Commands ----

class Night : public Command {
 public:
  explicit Night(NightModeSensor* sensor) : mSensor(sensor) {}
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;

 private:
  NightModeSensor* mSensor;
};

class Day : public Command {
 public:
  explicit Day(NightModeSensor* sensor) : mSensor(sensor) {}
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;

 private:
  NightModeSensor* mSensor;
};

class DayNightToggle : public Command {
 public:
  explicit DayNightToggle(NightModeSensor* sensor) : mSensor(sensor) {}
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;

 private:
  NightModeSensor* mSensor;
};

class TollCardInserted : public Command {
 public:
  explicit TollCardInserted(TollCardSensor* sensor) : mSensor(sensor) {}
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;

 private:
  TollCardSensor* mSensor;
};

class TollCardRemoved : public Command {
 public:
  explicit TollCardRemoved(TollCardSensor* sensor) : mSensor(sensor) {}
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;

 private:
  TollCardSensor* mSensor;
};

class SetDrivingRestrictionCommand : public Command {
 public:
  SetDrivingRestrictionCommand(DrivingStatusSensor* sensor, int32_t mask)
      : mSensor(sensor), mMask(mask) {}
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;

 private:
  DrivingStatusSensor* mSensor;
  int32_t mMask;
};

// The commands with arguments: execute runs the function of the same
// purpose above.
#define OLVANE_SENSOR_COMMAND(ClassName, SensorClass)                   \
  class ClassName : public Command {                                    \
   public:                                                              \
    explicit ClassName(SensorClass* sensor) : mSensor(sensor) {}        \
    void execute(Screen* screen, const std::string& args) override;     \
    void printDetails() const override;                                 \
    std::string getUsage(const std::string& name) const override;       \
                                                                        \
   private:                                                             \
    SensorClass* mSensor;                                               \
  }

OLVANE_SENSOR_COMMAND(FuelLevelCommand, FuelSensor);
OLVANE_SENSOR_COMMAND(RangeCommand, FuelSensor);
OLVANE_SENSOR_COMMAND(LowFuelCommand, FuelSensor);
OLVANE_SENSOR_COMMAND(AccelerometerCommand, AccelerometerSensor);
OLVANE_SENSOR_COMMAND(CompassCommand, CompassSensor);
OLVANE_SENSOR_COMMAND(GyroscopeCommand, GyroscopeSensor);
OLVANE_SENSOR_COMMAND(LocationCommand, LocationSensor);
OLVANE_SENSOR_COMMAND(OdometerCommand, OdometerSensor);
OLVANE_SENSOR_COMMAND(SpeedCommand, SpeedSensor);

#undef OLVANE_SENSOR_COMMAND

// Registration with the command manager, each group in its place of the
// registration order. Without a virtual car nothing is registered.
void registerDayNightCommands(CommandManager* manager, VirtualCar* car);
void registerTollCardCommands(CommandManager* manager, VirtualCar* car);
void registerDrivingRestrictionCommands(CommandManager* manager, VirtualCar* car);
void registerFuelCommands(CommandManager* manager, VirtualCar* car);
void registerMiscellaneousSensorCommands(CommandManager* manager, VirtualCar* car);
