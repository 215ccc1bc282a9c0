// The virtual car and its sensor wrappers: the reports made at creation,
// scaling to protocol units with truncation toward zero, values that cannot
// be converted refused alike by every wrapper, the fuel values travelling
// together, the driving-restriction words, and calls from two threads.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Configuration.h"
#include "RecordingSensorSource.h"
#include "Sensors.h"
#include "VirtualCar.h"

namespace vehicletest {
namespace {

using Strings = std::vector<std::string>;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only the car and its recording source, with no application or command manager. The night-mode
// flag is written before the car reads the configuration.
struct CarFixture {
  explicit CarFixture(bool nightModeStart = false) {
    if (nightModeStart) configuration.SetContent("sensors", "nightmodestart", "true");
    car = std::make_unique<VirtualCar>(configuration, &recording.source, nullptr);
  }
  // Asks for every type so that reports go out at once; drops what the
  // requests release.
  void requestAll() {
    // Same 22 types as the console fixture. The responses and held creation reports are dropped.
    for (int type = 1; type <= 22; ++type) recording.request(static_cast<ovra::SensorType>(type));
    recording.router.take();
  }

  Configuration configuration;
  RecordingSensorSource recording;
  std::unique_ptr<VirtualCar> car;
};

// ---- creation ----

TEST(VirtualCar, CreationReportsNightModeDrivingStatusAndTollCardForLater) {
  // Runs once for each configured start mode. Nothing is sent until a type is asked for. Each
  // request gets a success response, followed by the report held from creation for night mode,
  // driving status and toll card. Fuel and location have no held report, so they get only the
  // response.
  for (bool night : {false, true}) {
    CarFixture f(night);
    EXPECT_EQ(f.recording.router.take(), Strings{}) << "nothing is asked for yet";
    for (ovra::SensorType type : {ovra::SENSOR_NIGHT_MODE, ovra::SENSOR_DRIVING_STATUS_DATA,
                                  ovra::SENSOR_TOLL_CARD, ovra::SENSOR_FUEL,
                                  ovra::SENSOR_LOCATION}) {
      f.recording.request(type);
    }
    EXPECT_EQ(f.recording.router.take(),
              (Strings{"Response {status: STATUS_SUCCESS}",
                       std::string("Batch {night_mode_data { night_mode: ") +
                           (night ? "true" : "false") + " }}",
                       "Response {status: STATUS_SUCCESS}",
                       "Batch {driving_status_data { status: 0 }}",
                       "Response {status: STATUS_SUCCESS}",
                       "Batch {toll_card_data { is_card_present: false }}",
                       "Response {status: STATUS_SUCCESS}", "Response {status: STATUS_SUCCESS}"}));
  }
}

// Starts at night: toggle gives false, toggle gives true, ForceDayMode sends false, toggle gives
// true. Each call sends one batch, and the final state is night.
TEST(VirtualCar, ToggleFlipsTheConfiguredNightMode) {
  CarFixture f(true);
  f.requestAll();
  f.car->mNightMode->ToggleDayNightMode();
  f.car->mNightMode->ToggleDayNightMode();
  f.car->mNightMode->ForceDayMode();
  f.car->mNightMode->ToggleDayNightMode();
  EXPECT_EQ(f.recording.router.take(),
            (Strings{"Batch {night_mode_data { night_mode: false }}",
                     "Batch {night_mode_data { night_mode: true }}",
                     "Batch {night_mode_data { night_mode: false }}",
                     "Batch {night_mode_data { night_mode: true }}"}));
  EXPECT_TRUE(f.car->mNightMode->IsNightMode());
}

TEST(VirtualCar, DrivingStatusAndTollCardKeepTheirState) {
  CarFixture f;
  f.requestAll();
  // 31 sets bits 0 to 4. Toggling 4 clears that bit, 31 ^ 4 = 27, and the new mask is sent.
  f.car->mDrivingStatus->SetDrivingStatusBitmask(31);
  f.car->mDrivingStatus->ToggleDrivingStatusBitmask(4);
  f.car->mTollCard->InsertTollCard();
  EXPECT_EQ(f.car->mDrivingStatus->GetDrivingStatusBitmask(), 27);
  EXPECT_TRUE(f.car->mTollCard->IsCardInserted());
  f.car->mTollCard->RemoveTollCard();
  EXPECT_FALSE(f.car->mTollCard->IsCardInserted());
  EXPECT_EQ(f.recording.router.take(),
            (Strings{"Batch {driving_status_data { status: 31 }}",
                     "Batch {driving_status_data { status: 27 }}",
                     "Batch {toll_card_data { is_card_present: true }}",
                     "Batch {toll_card_data { is_card_present: false }}"}));
}

// ---- fuel ----

TEST(VirtualCar, FuelValuesTravelTogether) {
  CarFixture f;
  f.requestAll();
  // Each call with a true flag stores its value, and with false clears it (the -1 is never sent).
  // Every call, Report() included, sends the whole stored set, so the last two batches are
  // identical.
  FuelSensor& fuel = *f.car->mFuel;
  EXPECT_TRUE(fuel.ReportFuelLevel(true, 50));
  EXPECT_TRUE(fuel.ReportRange(true, 300));
  EXPECT_TRUE(fuel.ReportLowFuelWarning(true, true));
  EXPECT_TRUE(fuel.ReportFuelLevel(false, -1));
  EXPECT_TRUE(fuel.ReportLowFuelWarning(false, false));
  EXPECT_TRUE(fuel.Report());
  EXPECT_EQ(f.recording.router.take(),
            (Strings{"Batch {fuel_data { fuel_level: 50 }}",
                     "Batch {fuel_data { fuel_level: 50 range: 300 }}",
                     "Batch {fuel_data { fuel_level: 50 range: 300 low_fuel_warning: true }}",
                     "Batch {fuel_data { range: 300 low_fuel_warning: true }}",
                     "Batch {fuel_data { range: 300 }}", "Batch {fuel_data { range: 300 }}"}));
}

// ---- driving-restriction words ----

TEST(DrivingStatusSensor, BitmaskWords) {
  // Bits 0 to 4 each add one word in fixed order, each followed by a space, and 0 alone gives
  // "UNRESTRICTED ". Higher bits add nothing: 0x20 gives "" and 0x21 only NO_VIDEO. -1 has every
  // bit set and reads like 31; 0x0A is bits 1 and 3.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "UNRESTRICTED "},
      {31, "NO_VIDEO NO_KEYBOARD NO_VOICE_INPUT NO_CONFIG LIMIT_MESSAGE_LEN "},
      {0x20, ""},
      {0x21, "NO_VIDEO "},
      {0x0A, "NO_KEYBOARD NO_CONFIG "},
      {-1, "NO_VIDEO NO_KEYBOARD NO_VOICE_INPUT NO_CONFIG LIMIT_MESSAGE_LEN "},
  };
  for (const auto& [mask, words] : cases) {
    EXPECT_EQ(DrivingStatusSensor::DrivingStatusBitmaskToString(mask), words) << mask;
  }
}

// ---- scaling ----

struct ScaleCase {
  const char* name;
  // The call to run on a fresh car. It returns whether the wrapper accepted the values.
  std::function<bool(VirtualCar&)> report;
  bool accepted;
  std::string batch;  // empty when refused
};

std::vector<ScaleCase> scaleCases() {
  return {
      // Truncation toward zero, as the examples of each unit.
      {"LatitudeSmallPositive",
       [](VirtualCar& c) {
         // 0.0000125 * 1e7 is 125; -0.00000125 * 1e7 is -12.5, truncated toward zero to -12.
         return c.mLocation->ReportLocation(0.0000125, -0.00000125, false, 0, false, 0, false, 0,
                                            false, 0);
       },
       true, "location_data { timestamp: 0 latitude_e7: 125 longitude_e7: -12 }"},
      {"LocationOptionalsScaled",
       [](VirtualCar& c) {
         // Speed 0.25 scales to 250, and bearing -0.0000004 scales to -0.4, which truncates to 0.
         return c.mLocation->ReportLocation(37.422, -122.084, true, 4.5, true, 30, true, 0.25,
                                            true, -0.0000004);
       },
       true,
       "location_data { timestamp: 0 latitude_e7: 374220000 longitude_e7: -1220840000 "
       "accuracy_e3: 4500 altitude_e2: 3000 speed_e3: 250 bearing_e6: 0 }"},
      {"AbsentValuesAreNotConverted",
       [](VirtualCar& c) {
         // With every flag false the non-finite and huge values are never converted, so the report
         // is accepted with latitude and longitude only.
         return c.mLocation->ReportLocation(1, 2, false, kNan, false, kInf, false, 1e300, false,
                                            -kInf);
       },
       true, "location_data { timestamp: 0 latitude_e7: 10000000 longitude_e7: 20000000 }"},
      {"Speed", [](VirtualCar& c) { return c.mSpeed->ReportSpeed(13.9); }, true,
       "speed_data { speed_e3: 13900 }"},
      {"NegativeSpeedTruncatesTowardZero",
       [](VirtualCar& c) { return c.mSpeed->ReportSpeed(-0.0019); }, true,
       "speed_data { speed_e3: -1 }"},
      {"CompassBearingOnly", [](VirtualCar& c) { return c.mCompass->ReportCompass(90); }, true,
       "compass_data { bearing_e6: 90000000 }"},
      {"CompassWithPitchAndRoll",
       [](VirtualCar& c) { return c.mCompass->ReportCompass(0, true, 90, true, -180); }, true,
       "compass_data { bearing_e6: 0 pitch_e6: 90000000 roll_e6: -180000000 }"},
      {"Accelerometer",
       [](VirtualCar& c) {
         // 123.9 and -123.9 truncate to 123 and -123, and the y value with a false flag is left
         // out.
         return c.mAccelerometer->ReportAccelerometer(true, 0.1239, false, 0, true, -0.1239);
       },
       true, "accelerometer_data { acceleration_x_e3: 123 acceleration_z_e3: -123 }"},
      {"AccelerometerUnset",
       [](VirtualCar& c) {
         // Even with nothing set a batch is sent, carrying an empty accelerometer_data.
         return c.mAccelerometer->ReportAccelerometer(false, 0, false, 0, false, 0);
       },
       true, "accelerometer_data { }"},
      {"Gyroscope",
       [](VirtualCar& c) { return c.mGyroscope->ReportGyroscope(false, 0, true, 1.5, false, 0); },
       true, "gyroscope_data { rotation_speed_y_e3: 1500 }"},
      {"Odometer", [](VirtualCar& c) { return c.mOdometer->ReportOdometer(12.34, true, 0.09); },
       true, "odometer_data { kms_e1: 123 trip_kms_e1: 0 }"},
      {"LargestOdometerThatFits",
       [](VirtualCar& c) { return c.mOdometer->ReportOdometer(214748364.79, false, 0); }, true,
       "odometer_data { kms_e1: 2147483647 }"},
      // Present values that are not finite or do not fit: refused, nothing
      // reported, by every wrapper alike.
      {"LatitudeNan",
       [](VirtualCar& c) {
         // One refused value refuses the whole report, and nothing is sent.
         return c.mLocation->ReportLocation(kNan, 1, false, 0, false, 0, false, 0, false, 0);
       },
       false, ""},
      {"LongitudeInfinite",
       [](VirtualCar& c) {
         return c.mLocation->ReportLocation(1, -kInf, false, 0, false, 0, false, 0, false, 0);
       },
       false, ""},
      {"LatitudeInTheMillions",
       [](VirtualCar& c) {
         // 3e6 * 1e7 is 3e13, far outside int32.
         return c.mLocation->ReportLocation(3e6, 1, false, 0, false, 0, false, 0, false, 0);
       },
       false, ""},
      {"LocationSpeedNanWhilePresent",
       [](VirtualCar& c) {
         // A present speed that is not a number refuses the report, although latitude and
         // longitude would convert.
         return c.mLocation->ReportLocation(1, 1, false, 0, false, 0, true, kNan, false, 0);
       },
       false, ""},
      {"LocationNegativeAccuracy",
       [](VirtualCar& c) {
         // The negative check sees the truncated value: -0.5 becomes -500 and is refused, while
         // -0.0009 below becomes 0 and passes.
         return c.mLocation->ReportLocation(1, 1, true, -0.5, false, 0, false, 0, false, 0);
       },
       false, ""},
      {"LocationAccuracyBelowOneMillimetre",
       [](VirtualCar& c) {
         return c.mLocation->ReportLocation(1, 1, true, -0.0009, false, 0, false, 0, false, 0);
       },
       true,
       "location_data { timestamp: 0 latitude_e7: 10000000 longitude_e7: 10000000 "
       "accuracy_e3: 0 }"},
      {"SpeedNan", [](VirtualCar& c) { return c.mSpeed->ReportSpeed(kNan); }, false, ""},
      {"SpeedInfinite", [](VirtualCar& c) { return c.mSpeed->ReportSpeed(kInf); }, false, ""},
      {"SpeedTooLarge", [](VirtualCar& c) { return c.mSpeed->ReportSpeed(3e6); }, false, ""},
      {"CompassOneArgumentNan", [](VirtualCar& c) { return c.mCompass->ReportCompass(kNan); },
       false, ""},
      {"CompassRollInfinite",
       [](VirtualCar& c) { return c.mCompass->ReportCompass(1, false, 0, true, kInf); }, false,
       ""},
      {"AccelerometerTooLarge",
       [](VirtualCar& c) {
         // -3e6 * 1000 is -3e9, below the int32 minimum.
         return c.mAccelerometer->ReportAccelerometer(false, 0, true, -3e6, false, 0);
       },
       false, ""},
      {"GyroscopeNan",
       [](VirtualCar& c) { return c.mGyroscope->ReportGyroscope(true, kNan, false, 0, false, 0); },
       false, ""},
      {"OdometerBeyondTheRange",
       [](VirtualCar& c) { return c.mOdometer->ReportOdometer(214748364.8, false, 0); }, false,
       ""},
      {"OdometerTripNegativeInfinite",
       [](VirtualCar& c) { return c.mOdometer->ReportOdometer(1, true, -kInf); }, false, ""},
  };
}

class ScaleTable : public ::testing::TestWithParam<ScaleCase> {};

// Each case gets a fresh car with every type requested, so an accepted report is sent at once as
// one batch and a refused one sends nothing.
TEST_P(ScaleTable, ScaledOrRefused) {
  const ScaleCase& c = GetParam();
  CarFixture f;
  f.requestAll();
  EXPECT_EQ(c.report(*f.car), c.accepted);
  EXPECT_EQ(f.recording.router.take(),
            c.accepted ? Strings{"Batch {" + c.batch + "}"} : Strings{});
}

INSTANTIATE_TEST_SUITE_P(Wrappers, ScaleTable, ::testing::ValuesIn(scaleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SensorScale, EdgesOfTheInt32Range) {
  int32_t out = 7;
  // With exponent 0 the value is only truncated: -2147483648.9 becomes the int32 minimum and
  // 2147483647.9 the maximum.
  EXPECT_TRUE(sensors::scale(-2147483648.9, 0, &out));
  EXPECT_EQ(out, std::numeric_limits<int32_t>::min());
  EXPECT_TRUE(sensors::scale(2147483647.9, 0, &out));
  EXPECT_EQ(out, std::numeric_limits<int32_t>::max());
  // Reset so the last check shows that none of the four refused calls writes out.
  out = 7;
  EXPECT_FALSE(sensors::scale(-2147483649.0, 0, &out));
  EXPECT_FALSE(sensors::scale(2147483648.0, 0, &out));
  EXPECT_FALSE(sensors::scale(kNan, 0, &out));
  // 1e308 scaled by 308 places cannot fit and is refused.
  EXPECT_FALSE(sensors::scale(1e308, 308, &out));
  EXPECT_EQ(out, 7) << "a refused value leaves the output alone";
}

// ---- two threads ----

// The console thread and the main thread toggling at once: every toggle
// flips the state once, and the last report sent is the state kept.
TEST(VirtualCar, TogglesFromTwoThreadsAreSerialised) {
  CarFixture f;
  f.requestAll();
  // The other thread toggles 1000 times and this thread 1001, so day ends as night.
  constexpr int kToggles = 2001;  // in all, odd: the state ends flipped
  std::thread other([&] {
    for (int i = 0; i < kToggles / 2; ++i) f.car->mNightMode->ToggleDayNightMode();
  });
  for (int i = 0; i < kToggles - kToggles / 2; ++i) f.car->mNightMode->ToggleDayNightMode();
  other.join();
  EXPECT_TRUE(f.car->mNightMode->IsNightMode());
  const Strings sent = f.recording.router.take();
  // One batch per toggle. The last one must match the state kept, which holds only if each toggle
  // and its send happen together. ASSERT keeps back() off a short vector.
  ASSERT_EQ(sent.size(), static_cast<size_t>(kToggles));
  EXPECT_EQ(sent.back(), "Batch {night_mode_data { night_mode: true }}");
}

// Level and range set from two threads: the last fuel report sent carries
// the values stored last.
TEST(VirtualCar, FuelReportsFromTwoThreadsCarryTheStoredValues) {
  // Each call stores its value and sends both stored values. Both loops end at 1000, so whichever
  // call comes last, its batch carries 1000 and 1000.
  CarFixture f;
  f.requestAll();
  std::thread other([&] {
    for (int i = 1; i <= 1000; ++i) f.car->mFuel->ReportRange(true, i);
  });
  for (int i = 1; i <= 1000; ++i) f.car->mFuel->ReportFuelLevel(true, i);
  other.join();
  const Strings sent = f.recording.router.take();
  // One batch for each of the 2000 calls.
  ASSERT_EQ(sent.size(), 2000u);
  EXPECT_EQ(sent.back(), "Batch {fuel_data { fuel_level: 1000 range: 1000 }}");
}

}  // namespace
}  // namespace vehicletest
