// The vehicle-data commands as typed: a table of command lines run through
// the command manager, with the batch each one makes the sensor endpoint
// send (every sensor type asked for) and the error or warning it logs;
// their help texts; and sequences whose state carries over.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CommandManager.h"
#include "Configuration.h"
#include "RecordingSensorSource.h"
#include "SdlApp.h"
#include "VirtualCar.h"

namespace vehicletest {
namespace {

using Strings = std::vector<std::string>;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Holds the whole console path with no phone link: the application, the virtual car reporting into
// the recording source, and the command manager driving both. The members are destroyed in reverse
// order of declaration, so the manager goes first, then the car and the application, and the
// recording source outlives the car that points into it.
struct ConsoleFixture {
  ConsoleFixture() {
    app = std::make_unique<SdlApp>("olvane", true, configuration);
    // The car keeps a pointer to recording.source, which is declared before the car and is
    // therefore destroyed after it.
    car = std::make_unique<VirtualCar>(configuration, &recording.source, nullptr);
    // The manager is built on raw pointers to the car and the application, and is declared last so
    // it is destroyed before either.
    manager = CommandManager::Create(car.get(), app.get());
    // Asks for each of types 1 to 22 so that later reports are sent at once. The creation reports
    // held until now (night mode, driving status, toll card) are released together with a response
    // for each request.
    for (int type = 1; type <= 22; ++type) recording.request(static_cast<ovra::SensorType>(type));
    // Drops the responses and released reports, so a test sees only what its own lines send.
    recording.router.take();
  }

  ~ConsoleFixture() {
    // The application destroys its displays in shutdown.
    app->shutdown();
  }

  // Runs the lines; returns what was sent, and the log in *log.
  Strings run(const Strings& lines, std::string* log = nullptr) {
    // One capture covers all the lines, so the log holds every line's messages in order, each
    // ending in a newline.
    CaptureStderr();
    for (const std::string& line : lines) manager->ProcessCommand(line);
    // Called even when log is null, so the capture started above is always ended.
    const std::string err = GetCapturedStderr();
    if (log != nullptr) *log = err;
    // Returns only the batches recorded since the constructor's take.
    return recording.router.take();
  }

  Configuration configuration;
  RecordingSensorSource recording;
  std::unique_ptr<SdlApp> app;
  std::unique_ptr<VirtualCar> car;
  std::unique_ptr<CommandManager> manager;
};

// One typed line with its expected batch body and stderr message. The name becomes the test's
// suffix, so it must be unique and made only of letters, digits and underscores.
struct LineCase {
  const char* name;
  std::string line;
  std::string batch;  // what the line sends; empty for nothing
  std::string log;    // a log line it writes; empty for none
};

// Each case runs on a fresh fixture, so stored state starts from creation; "daynight" from day
// therefore sends true. Per the rows, fuel and range take a leading integer and ignore trailing
// text ("50%" gives 50, "5.5" gives 5) but refuse one that does not fit ("9999999999"). For the
// other commands "nan" skips a value, and an empty field between two spaces reads as 0. Scaling
// truncates the decimal as typed: "speed 2.01" gives 2010, although 2.01 * 1000 in binary is
// 2009.99.
std::vector<LineCase> lineCases() {
  return {
      {"Night", "night", "night_mode_data { night_mode: true }", ""},
      {"Day", "day", "night_mode_data { night_mode: false }", ""},
      {"DayNightFromDay", "daynight", "night_mode_data { night_mode: true }", ""},
      {"NightDayAlias", "nightday", "night_mode_data { night_mode: true }", ""},
      {"TollCardInsert", "tollcard insert", "toll_card_data { is_card_present: true }", ""},
      {"TollCardRemove", "tollcard remove", "toll_card_data { is_card_present: false }", ""},
      {"RestrictAll", "restrict all", "driving_status_data { status: 31 }", ""},
      {"RestrictNone", "restrict none", "driving_status_data { status: 0 }", ""},
      {"Fuel", "fuel 40", "fuel_data { fuel_level: 40 }", ""},
      {"FuelAloneClearsTheLevel", "fuel", "fuel_data { }", ""},
      {"FuelUnclamped", "fuel 101", "fuel_data { fuel_level: 101 }", ""},
      {"FuelNegative", "fuel -5", "fuel_data { fuel_level: -5 }", ""},
      {"FuelTrailingTextIgnored", "fuel 50%", "fuel_data { fuel_level: 50 }", ""},
      {"FuelFractionTruncated", "fuel 5.5", "fuel_data { fuel_level: 5 }", ""},
      {"FuelNotANumber", "fuel abc", "", "[E]: Invalid fuel percent (must be an integer)."},
      {"FuelTooLarge", "fuel 9999999999", "", "[E]: Invalid fuel percent (must be an integer)."},
      {"FuelNan", "fuel nan", "", "[E]: Invalid fuel percent (must be an integer)."},
      {"Range", "range 250", "fuel_data { range: 250 }", ""},
      {"RangeNotANumber", "range abc", "", "[E]: Invalid range (must be an integer)."},
      {"LowFuelOn", "lowfuel on", "fuel_data { low_fuel_warning: true }", ""},
      {"LowFuelOff", "lowfuel off", "fuel_data { low_fuel_warning: false }", ""},
      {"LowFuelAlone", "lowfuel", "fuel_data { }", ""},
      {"LowFuelMaybe", "lowfuel maybe", "",
       "[E]: Invalid low fuel warning input. (must be on|off)."},
      {"Accel", "accel 1 nan 3",
       "accelerometer_data { acceleration_x_e3: 1000 acceleration_z_e3: 3000 }", ""},
      {"AccelAloneUnsets", "accel", "accelerometer_data { }", ""},
      {"AccelTwoSpacesReadAsZero", "accel 1  2",
       "accelerometer_data { acceleration_x_e3: 1000 acceleration_y_e3: 0 acceleration_z_e3: "
       "2000 }",
       ""},
      {"AccelInfinite", "accel inf", "", "[W]: Error setting accelerometer data."},
      {"Gyro", "gyro nan -0.5", "gyroscope_data { rotation_speed_y_e3: -500 }", ""},
      {"GyroTooLarge", "gyro 1 1 1e7", "", "[W]: Error setting gyroscope data."},
      {"CompassAll", "compass 0 90 -180",
       "compass_data { bearing_e6: 0 pitch_e6: 90000000 roll_e6: -180000000 }", ""},
      {"CompassSkippedPitch", "compass 10 nan 5",
       "compass_data { bearing_e6: 10000000 roll_e6: 5000000 }", ""},
      {"CompassNoArgument", "compass", "", "[E]: Usage: compass bearing [pitch] [roll]"},
      {"Compass360", "compass 360", "", "[E]: Bearing has to be within [0, 360)"},
      {"CompassNan", "compass nan", "", "[E]: Bearing has to be within [0, 360)"},
      {"CompassNegative", "compass -1", "", "[E]: Bearing has to be within [0, 360)"},
      {"CompassPitch91", "compass 10 91", "", "[E]: Pitch has to be within [-90, 90]"},
      {"CompassPitchInfinite", "compass 10 -inf", "", "[E]: Pitch has to be within [-90, 90]"},
      {"CompassRoll181", "compass 10 0 181", "", "[E]: roll has to be within [-180, 180]"},
      {"Location", "location 37.422 -122.084",
       "location_data { timestamp: 0 latitude_e7: 374220000 longitude_e7: -1220840000 }", ""},
      {"LocationAltitudeOnly", "location 37.422 -122.084 nan 30",
       "location_data { timestamp: 0 latitude_e7: 374220000 longitude_e7: -1220840000 "
       "altitude_e2: 3000 }",
       ""},
      {"LocationEveryValue", "location 1 2 3 4 5 6 extra",
       "location_data { timestamp: 0 latitude_e7: 10000000 longitude_e7: 20000000 accuracy_e3: "
       "3000 altitude_e2: 400 speed_e3: 5000 bearing_e6: 6000000 }",
       ""},
      {"LocationOneValue", "location 37.422", "",
       "[E]: Usage: location latitude longitude [accuracy] [altitude] [speed] [bearing]"},
      {"LocationLatitudeNan", "location nan 1", "", "[W]: Error setting location data."},
      {"LocationLatitudeInTheMillions", "location 3000000 1", "",
       "[W]: Error setting location data."},
      {"LocationSpeedInfinite", "location 1 1 nan nan inf", "",
       "[W]: Error setting location data."},
      {"Odometer", "odometer 12345.6 nan", "odometer_data { kms_e1: 123456 }", ""},
      {"OdometerWithTrip", "odometer 10 2.25", "odometer_data { kms_e1: 100 trip_kms_e1: 22 }",
       ""},
      {"OdometerAlone", "odometer", "", "[E]: Usage: odometer kms [trip_kms]"},
      {"OdometerBeyondTheRange", "odometer 1e9", "", "[W]: Error setting odometer data."},
      {"Speed", "speed 13.9", "speed_data { speed_e3: 13900 }", ""},
      {"SpeedWithUnit", "speed 2.5m/s", "speed_data { speed_e3: 2500 }", ""},
      {"SpeedAloneIsStanding", "speed", "speed_data { speed_e3: 0 }", ""},
      {"SpeedNan", "speed nan", "", "[W]: Error setting vehicle speed."},
      {"SpeedInfinite", "speed inf", "", "[W]: Error setting vehicle speed."},
      // The decimal as typed is truncated, not its binary approximation
      // (2.01 * 1000 is 2009.99...).
      {"SpeedDecimalKeepsItsUnit", "speed 2.01", "speed_data { speed_e3: 2010 }", ""},
      {"SpeedNegativeDecimal", "speed -2.01", "speed_data { speed_e3: -2010 }", ""},
      {"LocationDecimals", "location 0.0407385 -0.0407385 4.35 0.29 1.15 33.3",
       "location_data { timestamp: 0 latitude_e7: 407385 longitude_e7: -407385 accuracy_e3: "
       "4350 altitude_e2: 29 speed_e3: 1150 bearing_e6: 33300000 }",
       ""},
      {"AccelDigitsBeyondTheScale", "accel 0.1239 8.2 -0.1239",
       "accelerometer_data { acceleration_x_e3: 123 acceleration_y_e3: 8200 "
       "acceleration_z_e3: -123 }",
       ""},
      {"GyroDecimals", "gyro -2.01 1.005 0.57",
       "gyroscope_data { rotation_speed_x_e3: -2010 rotation_speed_y_e3: 1005 "
       "rotation_speed_z_e3: 570 }",
       ""},
      {"CompassDecimals", "compass 33.3 -33.3 0.000001",
       "compass_data { bearing_e6: 33300000 pitch_e6: -33300000 roll_e6: 1 }", ""},
      {"OdometerDecimals", "odometer 2.01 -0.29", "odometer_data { kms_e1: 20 trip_kms_e1: -2 }",
       ""},
  };
}

class CommandLineTable : public ::testing::TestWithParam<LineCase> {};

// Runs one case and checks both outputs: at most one batch, and stderr holding exactly the case's
// message or nothing.
TEST_P(CommandLineTable, SendsItsBatchOrRefuses) {
  const LineCase& c = GetParam();
  ConsoleFixture f;
  std::string log;
  const Strings sent = f.run({c.line}, &log);
  // An empty batch field means no batch at all. A line such as "fuel" still sends a batch, even
  // though its body "fuel_data { }" is empty inside.
  EXPECT_EQ(sent, c.batch.empty() ? Strings{} : Strings{"Batch {" + c.batch + "}"});
  if (c.log.empty()) {
    EXPECT_EQ(log, "");
  } else {
    // The message must be the only thing on stderr, followed by a single newline.
    EXPECT_EQ(log, c.log + "\n");
  }
}

// The test names come from each case's name field rather than from its index.
INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTable, ::testing::ValuesIn(lineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Level, range and warning are stored together, and each accepted line resends all three. "fuel"
// alone clears only the level, "lowfuel" alone clears only the warning, and the refused "range
// abc" sends nothing, so six lines give five batches.
TEST(VehicleCommands, FuelCommandsResendTheOtherValues) {
  ConsoleFixture f;
  EXPECT_EQ(f.run({"fuel 40", "range 250", "lowfuel on", "fuel", "lowfuel", "range abc"}),
            (Strings{"Batch {fuel_data { fuel_level: 40 }}",
                     "Batch {fuel_data { fuel_level: 40 range: 250 }}",
                     "Batch {fuel_data { fuel_level: 40 range: 250 low_fuel_warning: true }}",
                     "Batch {fuel_data { range: 250 low_fuel_warning: true }}",
                     "Batch {fuel_data { range: 250 }}"}));
}

// Both "daynight" and "nightday" flip the last value sent, whether it came from "night", "day" or
// an earlier toggle: true, false, true, then "day" sets false and the toggle gives true.
TEST(VehicleCommands, DayNightTogglesTheLastValue) {
  ConsoleFixture f;
  EXPECT_EQ(f.run({"night", "daynight", "nightday", "day", "nightday"}),
            (Strings{"Batch {night_mode_data { night_mode: true }}",
                     "Batch {night_mode_data { night_mode: false }}",
                     "Batch {night_mode_data { night_mode: true }}",
                     "Batch {night_mode_data { night_mode: false }}",
                     "Batch {night_mode_data { night_mode: true }}"}));
}

TEST(VehicleCommands, HelpTexts) {
  ConsoleFixture f;
  // Stdout is captured across every lookup, so the texts are compared as one string in call order.
  CaptureStdout();
  for (const char* name : {"restrict all", "restrict none", "nightday", "fuel", "compass",
                           "location", "tollcard remove"}) {
    // Lookup is by the line as typed ("restrict all", "tollcard remove"), but the header prints
    // the usage form, so "fuel" shows "fuel [fuel percent]". Only some commands print a
    // keyboard-shortcut line.
    EXPECT_TRUE(f.manager->PrintCommandDetails(name)) << name;
  }
  EXPECT_EQ(GetCapturedStdout(),
            "Command: \"restrict all\"\nKeyboard shortcut: \"shift+U\"\n"
            "Set NO_VIDEO NO_KEYBOARD NO_VOICE_INPUT NO_CONFIG LIMIT_MESSAGE_LEN driving "
            "restriction.\n"
            "Command: \"restrict none\"\nKeyboard shortcut: \"U\"\n"
            "Set UNRESTRICTED driving restriction.\n"
            "Command: \"nightday\"\nToggle day/night mode.\n"
            "Command: \"fuel [fuel percent]\"\n"
            "Set the fuel level to the specified percent, or do not pass in a value to disable "
            "fuel level.\n"
            "Command: \"compass bearing(0,359) [pitch(-90,90)] [roll(-180,180)]\"\n"
            "Set the compass to the specified bearing, pitch, and roll values. Pass in NAN to "
            "skip optional parameters if needed.\n"
            "Command: \"location lat long [accuracy(m)] [altitude(m)] [speed(m/s)] "
            "[bearing(degree)]\"\n"
            "Set the location to the specified lat long values along with the optional "
            "accuracy, altitude, speed and bearing. Pass in NAN to skip optional parameters if "
            "needed.\n"
            "Command: \"tollcard remove\"\nToll card removed.\n");
}

// Each group block is searched for as a substring: a tabbed heading, then a tabbed line of the
// group's names in listing order, each quoted and followed by a space. The order is the listing's
// own; "restrict none" comes before "restrict all".
TEST(VehicleCommands, GroupsInTheHelpListing) {
  ConsoleFixture f;
  CaptureStdout();
  f.manager->PrintListOfCommands();
  const std::string listing = GetCapturedStdout();
  for (const char* group :
       {"\tDay/Night Sensor:\n\t\t\"night\" \"day\" \"daynight\" \"nightday\" \n",
        "\tDriving Restrictions:\n\t\t\"restrict none\" \"restrict all\" \n",
        "\tFuel:\n\t\t\"fuel\" \"range\" \"lowfuel\" \n",
        "\tMiscellaneous Sensors:\n\t\t\"accel\" \"compass\" \"gyro\" \"location\" \"odometer\" "
        "\"speed\" \n",
        "\tToll Card Sensor:\n\t\t\"tollcard insert\" \"tollcard remove\" \n"}) {
    // On failure, prints the missing block and the whole listing.
    EXPECT_NE(listing.find(group), std::string::npos) << group << "\nin\n" << listing;
  }
}

TEST(VehicleCommands, RestrictionCommandsPrintNothing) {
  ConsoleFixture f;
  CaptureStdout();
  // run captures stderr only, so the stdout capture started above sees everything these lines
  // print.
  f.run({"restrict all", "restrict none", "night", "tollcard insert"});
  EXPECT_EQ(GetCapturedStdout(), "");
}

}  // namespace
}  // namespace vehicletest
