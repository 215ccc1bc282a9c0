// What the vehicle-data console commands do with their argument string:
// parse it into values in everyday units, check the ranges where the
// command has any, and hand the values to the virtual car's sensor wrapper.
// Bad arguments are logged as errors and report nothing; a report the
// wrapper refuses (a value that is not finite or does not fit the
// protocol's range) is logged as the command's warning.
//
// Each returns true when the wrapper took the report.
#pragma once

#include <string>

class AccelerometerSensor;
class CompassSensor;
class FuelSensor;
class GyroscopeSensor;
class LocationSensor;
class OdometerSensor;
class SpeedSensor;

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
