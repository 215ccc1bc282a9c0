// The sensor source: requests for offered and unoffered types, reports sent
// at once or kept until the request, the report family's fields, the
// discovery description, and messages it does not expect; driven through
// the router.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EndpointHarness.h"
#include "SensorSource.h"
#include "protos.pb.h"

namespace eptest {
namespace {

constexpr uint8_t kChannel = 3;

std::string request(int type, int64_t period) {
  ovra::SensorRequest message;
  message.set_type(static_cast<ovra::SensorType>(type));
  message.set_min_update_period(period);
  return typed(ovra::SENSOR_MESSAGE_REQUEST, message);
}

std::string describeType(const Outgoing& message) {
  switch (message.type()) {
    case ovra::SENSOR_MESSAGE_RESPONSE:
      return "Response {" + parseBody<ovra::SensorResponse>(message).ShortDebugString() + "}";
    case ovra::SENSOR_MESSAGE_BATCH:
      return "Batch {" + parseBody<ovra::SensorBatch>(message).ShortDebugString() + "}";
    case ovra::SENSOR_MESSAGE_ERROR:
      return "Error {" + parseBody<ovra::SensorError>(message).ShortDebugString() + "}";
    default:
      return std::string();
  }
}

// The car offers location, speed, odometer, fuel, night mode, driving status,
// tyre pressure, door, GPS satellites and the toll card; the sensor channel
// is open on kChannel unless asked otherwise.
struct SensorFixture {
  // The default opens the channel and expects STATUS_SUCCESS; EXPECT_EQ rather than ASSERT_EQ lets
  // the test go on after a failed open, and the discovery test passes false to leave the channel
  // closed.
  explicit SensorFixture(bool open = true)
      : source(1, &harness.router, ovra::RAW_GPS_ONLY,
               {ovra::FUEL_TYPE_DIESEL_1, ovra::FUEL_TYPE_UNLEADED},
               {ovra::EV_CONNECTOR_TYPE_MENNEKES, ovra::EV_CONNECTOR_TYPE_J1772,
                ovra::EV_CONNECTOR_TYPE_MENNEKES}) {
    // Assigning the set directly makes it the list of offered types: 1, 2, 3, 5, 6, 10, 13, 16,
    // 18, 21 and 22. Type 4 is left out for the refusal test, and the other unlisted types are
    // covered near the end of the file.
    source.mSensorTypes = {1, 2, 3, 5, 6, 10, 13, 16, 18, 21, 22};
    if (open) {
      EXPECT_EQ(harness.open(source, kChannel), ovra::STATUS_SUCCESS);
    }
  }

  // Returns what the router returns for the request; tests compare it with 0 for an accepted type
  // and with STATUS_INVALID_SENSOR for a refused one.
  int ask(int type, int64_t period = 0) { return harness.route(kChannel, request(type, period)); }
  // Drains the harness, so each call consumes what it returns; a second call sees only messages
  // sent since the first.
  std::vector<std::string> sent() {
    return describeMessages(harness.drain(), kChannel, describeType);
  }

  // The harness is declared before the source because members are built in declaration order, and
  // the source's constructor takes the address of harness.router; swapping the two would hand it
  // an unbuilt router.
  EndpointHarness harness;
  SensorSource source;
};

using Strings = std::vector<std::string>;

// ---- requests and the pending report ----

TEST(SensorSource, PendingReportFollowsTheResponseOnce) {
  // A report made before any request is kept: nothing goes out until the first request, which is
  // answered with the response and then the kept batch; a second request finds nothing kept and
  // gets only the response.
  SensorFixture f;
  f.source.reportNightModeData(true);
  EXPECT_EQ(f.sent(), Strings{});
  EXPECT_EQ(f.ask(10), 0);
  EXPECT_EQ(f.sent(),
            (Strings{"Response {status: STATUS_SUCCESS}",
                     "Batch {night_mode_data { night_mode: true }}"}));
  EXPECT_EQ(f.ask(10), 0);
  EXPECT_EQ(f.sent(), Strings{"Response {status: STATUS_SUCCESS}"});
}

// Each later report replaces the kept one entirely rather than merging with it: the speed keeps
// none of the earlier cruise flags, and the tyre report with a count of 0 leaves an empty
// tire_pressure_data instead of the four earlier pressures.
TEST(SensorSource, LaterReportReplacesThePendingOneWhole) {
  SensorFixture f;
  f.source.reportNightModeData(true);
  f.source.reportNightModeData(false);
  f.source.reportSpeedData(5000, true, true, false, 0);
  f.source.reportSpeedData(6000, false, false, false, 0);
  const int pressures[] = {220, 221, 230, 231};
  f.source.reportTirePressureData(pressures, 4);
  f.source.reportTirePressureData(pressures, 0);
  f.ask(10);
  f.ask(3);
  f.ask(18);
  EXPECT_EQ(f.sent(), (Strings{"Response {status: STATUS_SUCCESS}",
                               "Batch {night_mode_data { night_mode: false }}",
                               "Response {status: STATUS_SUCCESS}",
                               "Batch {speed_data { speed_e3: 6000 }}",
                               "Response {status: STATUS_SUCCESS}",
                               "Batch {tire_pressure_data { }}"}));
}

// Once type 13 has been requested, every report goes out immediately, including a repeat with a
// different value; none is held back.
TEST(SensorSource, RequestedTypeIsSentAtOnceEveryTime) {
  SensorFixture f;
  f.ask(13);
  EXPECT_EQ(f.sent(), Strings{"Response {status: STATUS_SUCCESS}"});
  f.source.reportDrivingStatusData(31);
  f.source.reportDrivingStatusData(0);
  EXPECT_EQ(f.sent(), (Strings{"Batch {driving_status_data { status: 31 }}",
                               "Batch {driving_status_data { status: 0 }}"}));
}

// A period of -1 stops delivery for the type, so report 2 is kept instead of sent; a second stop
// keeps it still, and a request with period 100000 releases it after its response.
TEST(SensorSource, PeriodMinusOneReturnsTheTypeToCaching) {
  SensorFixture f;
  f.ask(13);
  f.source.reportDrivingStatusData(1);
  EXPECT_EQ(f.ask(13, -1), 0);
  f.source.reportDrivingStatusData(2);
  EXPECT_EQ(f.sent(), (Strings{"Response {status: STATUS_SUCCESS}",
                               "Batch {driving_status_data { status: 1 }}",
                               "Response {status: STATUS_SUCCESS}"}));
  // A further stop keeps the report pending; the next start releases it.
  f.ask(13, -1);
  f.ask(13, 100000);
  EXPECT_EQ(f.sent(), (Strings{"Response {status: STATUS_SUCCESS}",
                               "Response {status: STATUS_SUCCESS}",
                               "Batch {driving_status_data { status: 2 }}"}));
}

// Only -1 stops delivery: 0, 1, 100000 and -2 all start it. A fresh fixture in each round keeps
// one period's state from reaching the next.
TEST(SensorSource, AnyPeriodButMinusOneStartsDelivery) {
  for (int64_t period : {int64_t{0}, int64_t{1}, int64_t{100000}, int64_t{-2}}) {
    SensorFixture f;
    f.ask(5, period);
    f.source.reportOdometerData(1, false, 0);
    EXPECT_EQ(f.sent(), (Strings{"Response {status: STATUS_SUCCESS}",
                                 "Batch {odometer_data { kms_e1: 1 }}"}))
        << period;
  }
}

TEST(SensorSource, TypesNotOfferedAreRefused) {
  SensorFixture f;
  // Type 4 (rpm) is not in the offered set, yet the report is still kept; the later request shows
  // it was not dropped.
  f.source.reportRpmData(3000000);
  EXPECT_EQ(f.ask(4), ovra::STATUS_INVALID_SENSOR);
  EXPECT_EQ(f.sent(), Strings{"Response {status: STATUS_INVALID_SENSOR}"});
  // The refused type's report stays pending; offered later, it is delivered.
  f.source.mSensorTypes.insert(4);
  EXPECT_EQ(f.ask(4), 0);
  EXPECT_EQ(f.sent(), (Strings{"Response {status: STATUS_SUCCESS}",
                               "Batch {rpm_data { rpm_e3: 3000000 }}"}));
}

TEST(SensorSource, UnexpectedMessagesAreAnsweredWithTheNotice) {
  SensorFixture f;
  // The request sets only a type and no period, so the parsed message is incomplete.
  ovra::SensorRequest incomplete;
  incomplete.set_type(ovra::SENSOR_NIGHT_MODE);
  // A batch is a message the source sends, not one it receives, so receiving one is also
  // unexpected.
  ovra::SensorBatch batch;
  for (const std::string& payload : {
           typed(ovra::SENSOR_MESSAGE_REQUEST, incomplete),
           typed(ovra::SENSOR_MESSAGE_BATCH, batch),
           // A type outside 1 to 22 leaves the required field unset.
           typed(ovra::SENSOR_MESSAGE_REQUEST, std::string("\x08\x17\x10\x00", 4)),
       }) {
    f.harness.route(kChannel, payload);
  }
  // Each of the three payloads is answered with kNotice and not with a sensor response.
  EXPECT_EQ(f.sent(), (Strings{kNotice, kNotice, kNotice}));
}

TEST(SensorSource, ReportsOnAClosedChannelAreDropped) {
  SensorFixture f;
  f.ask(6);
  // The drain discards the response to the request, so the later check only sees what was sent
  // after the close.
  f.harness.drain();
  f.harness.close(kChannel);
  // Reports on a closed channel still return 0 but produce no message, even for type 6, which was
  // requested before the close.
  EXPECT_EQ(f.source.reportFuelData(true, 50, false, 0, false, false), 0);
  EXPECT_EQ(f.source.reportSensorError(1, 2), 0);
  EXPECT_EQ(f.sent(), Strings{});
}

// The error goes out although compass (type 2) was never requested, so errors do not wait on a
// request.
TEST(SensorSource, SensorErrorIsSentWhateverTheTypeState) {
  SensorFixture f;
  EXPECT_EQ(f.source.reportSensorError(ovra::SENSOR_COMPASS, ovra::SENSOR_ERROR_TRANSIENT), 0);
  EXPECT_EQ(f.sent(), Strings{"Error {sensor_type: SENSOR_COMPASS sensor_error_type: "
                              "SENSOR_ERROR_TRANSIENT}"});
}

// ---- the report family ----

struct SensorReportCase {
  // Also used as the test-name suffix, so each entry must be a valid, unique gtest name.
  const char* name;
  int type;
  // Makes the report on the given source and returns its result, which the table expects to be 0.
  std::function<int(SensorSource&)> report;
  std::string batch;  // the batch as sent, without "Batch {" and "}"
};

// These arrays are at namespace scope because the table's lambdas capture nothing.
const int kWheels[] = {1000, 1010, 990};
const bool kDoors[] = {true, false, false, true};
const int kPrns[] = {5, 12};
const int kSnrs[] = {30000, 41000};
const bool kUsed[] = {true, false};
const int kAzimuths[] = {90000, 180000};
const int kElevations[] = {45000, 10000};

std::vector<SensorReportCase> sensorReportCases() {
  return {
      {"LocationTimestampIsAlwaysZero", 1,
       [](SensorSource& s) {
         // The timestamp 123456 is passed, but the expected batch has timestamp 0.
         return s.reportLocationData(123456, 374220000, -1220840000, false, 0, false, 0, false,
                                     0, false, 0);
       },
       "location_data { timestamp: 0 latitude_e7: 374220000 longitude_e7: -1220840000 }"},
      {"LocationWithEveryField", 1,
       [](SensorSource& s) {
         // Each flag set to true adds its field; with every flag true, all four optional fields
         // appear after the required three.
         return s.reportLocationData(0, 1, 2, true, 3000, true, -400, true, 5000, true, 6);
       },
       "location_data { timestamp: 0 latitude_e7: 1 longitude_e7: 2 accuracy_e3: 3000 "
       "altitude_e2: -400 speed_e3: 5000 bearing_e6: 6 }"},
      {"CompassBearingOnly", 2, [](SensorSource& s) { return s.reportCompassData(90000000); },
       "compass_data { bearing_e6: 90000000 }"},
      {"Compass3DWithRollOnly", 2,
       [](SensorSource& s) { return s.reportCompassData3D(10000000, false, 7, true, 5000000); },
       "compass_data { bearing_e6: 10000000 roll_e6: 5000000 }"},
      {"SpeedWithCruiseControl", 3,
       [](SensorSource& s) { return s.reportSpeedData(13900, true, false, true, 25); },
       "speed_data { speed_e3: 13900 cruise_engaged: false cruise_set_speed: 25 }"},
      {"OdometerWithTrip", 5, [](SensorSource& s) { return s.reportOdometerData(123, true, 45); },
       "odometer_data { kms_e1: 123 trip_kms_e1: 45 }"},
      {"FuelWithoutAnyField", 6,
       [](SensorSource& s) { return s.reportFuelData(false, 1, false, 2, false, true); },
       "fuel_data { }"},
      {"FuelLevelUnclampedAndRange", 6,
       [](SensorSource& s) { return s.reportFuelData(true, 150, true, -5, true, false); },
       "fuel_data { fuel_level: 150 range: -5 low_fuel_warning: false }"},
      {"NightModeFalseIsSet", 10, [](SensorSource& s) { return s.reportNightModeData(false); },
       "night_mode_data { night_mode: false }"},
      {"DrivingStatusCombinationTravelsUnchanged", 13,
       [](SensorSource& s) { return s.reportDrivingStatusData(31); },
       "driving_status_data { status: 31 }"},
      {"DoorsWithoutHood", 16,
       [](SensorSource& s) { return s.reportDoorData(false, true, true, false, kDoors, 4); },
       "door_data { trunk_open: false door_open: true door_open: false door_open: false "
       "door_open: true }"},
      {"TirePressuresWithoutArray", 18,
       [](SensorSource& s) { return s.reportTirePressureData(nullptr, 4); },
       "tire_pressure_data { }"},
      {"SatellitesWithoutPosition", 21,
       [](SensorSource& s) {
         // Null azimuth and elevation arrays leave those fields out of each satellite, while prn,
         // snr and used_in_fix still come from the arrays.
         return s.reportGpsSatelliteData(5, true, 2, kPrns, kSnrs, kUsed, nullptr, nullptr);
       },
       "gps_satellite_data { number_in_use: 5 number_in_view: 2 satellites { prn: 5 snr_e3: "
       "30000 used_in_fix: true } satellites { prn: 12 snr_e3: 41000 used_in_fix: false } }"},
      {"SatellitesWithPosition", 21,
       [](SensorSource& s) {
         // With a count in view of 1, only the first entry of each array is used, so prn 12 never
         // appears.
         return s.reportGpsSatelliteData(1, true, 1, kPrns, kSnrs, kUsed, kAzimuths, kElevations);
       },
       "gps_satellite_data { number_in_use: 1 number_in_view: 1 satellites { prn: 5 snr_e3: "
       "30000 used_in_fix: true azimuth_e3: 90000 elevation_e3: 45000 } }"},
      {"SatellitesWithoutCountInView", 21,
       [](SensorSource& s) {
         // With the count-in-view flag false, both number_in_view and the whole satellite list are
         // left out, although the arrays are given.
         return s.reportGpsSatelliteData(5, false, 2, kPrns, kSnrs, kUsed, kAzimuths,
                                         kElevations);
       },
       "gps_satellite_data { number_in_use: 5 }"},
      {"TollCard", 22, [](SensorSource& s) { return s.reportTollCardData(true); },
       "toll_card_data { is_card_present: true }"},
  };
}

// The fixture class is empty; it only carries the SensorReportCase parameter.
class SensorReportTable : public ::testing::TestWithParam<SensorReportCase> {};

// The same report, sent at once after the request and kept before it,
// reaches the phone with the same fields.
TEST_P(SensorReportTable, SentAtOnceAndPendingAlike) {
  // Two fixtures in separate scopes: the first requests and then reports, so the batch goes out at
  // once; the second reports and then requests, so the batch is kept and follows the response.
  const SensorReportCase& c = GetParam();
  {
    SensorFixture f;
    f.ask(c.type);
    f.harness.drain();
    EXPECT_EQ(c.report(f.source), 0);
    EXPECT_EQ(f.sent(), Strings{"Batch {" + c.batch + "}"});
  }
  {
    SensorFixture f;
    EXPECT_EQ(c.report(f.source), 0);
    EXPECT_EQ(f.sent(), Strings{});
    f.ask(c.type);
    EXPECT_EQ(f.sent(),
              (Strings{"Response {status: STATUS_SUCCESS}", "Batch {" + c.batch + "}"}));
  }
}

// The generator names each instance after the case's name field.
INSTANTIATE_TEST_SUITE_P(Reports, SensorReportTable, ::testing::ValuesIn(sensorReportCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The operations without a phone-side request in the table above, for a
// type that is not offered: they are kept, never sent.
TEST(SensorSource, ReportsOfTypesNotOfferedAreNeverSent) {
  SensorFixture f;
  // The DTC bytes include 0x00 and 0xff, so the expected batch shows them as octal escapes.
  const uint8_t dtc[] = {0x01, 0x00, 0xff};
  EXPECT_EQ(f.source.reportParkingBrakeData(true), 0);
  EXPECT_EQ(f.source.reportGearData(ovra::GEAR_DRIVE), 0);
  EXPECT_EQ(f.source.reportDiagnosticsData(dtc, sizeof(dtc)), 0);
  EXPECT_EQ(f.source.reportEnvironmentData(true, -5000, false, 0, true, 2), 0);
  EXPECT_EQ(f.source.reportHvacData(true, 21000, true, 19500), 0);
  EXPECT_EQ(f.source.reportDeadReckoningData(true, -15, kWheels, 3), 0);
  EXPECT_EQ(f.source.reportPassengerData(false), 0);
  EXPECT_EQ(f.source.reportLightData(true, ovra::HEAD_LIGHT_STATE_HIGH, false, 0, true, true), 0);
  EXPECT_EQ(f.source.reportAccelerometerData(true, 1, false, 0, true, 3), 0);
  EXPECT_EQ(f.source.reportGyroscopeData(false, 0, true, -2, false, 0), 0);
  // Each of the ten unoffered types is refused, and the kept reports stay unsent.
  for (int type : {7, 8, 9, 11, 12, 14, 15, 17, 19, 20}) {
    EXPECT_EQ(f.ask(type), ovra::STATUS_INVALID_SENSOR) << type;
  }
  const Strings sent = f.sent();
  EXPECT_EQ(sent, Strings(10, "Response {status: STATUS_INVALID_SENSOR}"));
  // Once offered, each delivers exactly the fields given.
  f.source.mSensorTypes = {7, 8, 9, 11, 12, 14, 15, 17, 19, 20};
  for (int type : {7, 8, 9, 11, 12, 14, 15, 17, 19, 20}) f.ask(type);
  Strings batches;
  for (const std::string& message : f.sent()) {
    // A rfind at position 0 is a prefix test; it keeps the batches and drops the ten success
    // responses.
    if (message.rfind("Batch", 0) == 0) batches.push_back(message);
  }
  EXPECT_EQ(batches,
            (Strings{"Batch {parking_brake_data { parking_brake: true }}",
                     "Batch {gear_data { gear: GEAR_DRIVE }}",
                     "Batch {diagnostics_data { dtc: \"\\001\\000\\377\" }}",
                     "Batch {environment_data { temperature_e3: -5000 rain: 2 }}",
                     "Batch {hvac_data { target_temperature_e3: 21000 current_temperature_e3: "
                     "19500 }}",
                     "Batch {dead_reckoning_data { steering_angle_e1: -15 wheel_speed_e3: 1000 "
                     "wheel_speed_e3: 1010 wheel_speed_e3: 990 }}",
                     "Batch {passenger_data { passenger_present: false }}",
                     "Batch {light_data { head_light_state: HEAD_LIGHT_STATE_HIGH "
                     "hazard_lights_on: true }}",
                     "Batch {accelerometer_data { acceleration_x_e3: 1 acceleration_z_e3: 3 }}",
                     "Batch {gyroscope_data { rotation_speed_y_e3: -2 }}"}));
}

// populateFuelData fills a FuelData without sending anything; fields whose flag is false, here the
// fuel level, are left unset.
TEST(SensorSource, PopulateFuelDataFillsLikeTheReport) {
  SensorFixture f;
  ovra::FuelData data;
  f.source.populateFuelData(&data, false, 0, true, 300, true, true);
  EXPECT_EQ(data.ShortDebugString(), "range: 300 low_fuel_warning: true");
}

// ---- discovery ----

TEST(SensorSource, DiscoveryListsTheDescription) {
  // The fixture is built with false, so discovery is shown to work without opening a channel.
  SensorFixture f(false);
  ovra::ServiceDiscoveryResponse response;
  f.source.addDiscoveryInfo(&response);
  ASSERT_EQ(response.services_size(), 1);
  EXPECT_EQ(response.services(0).id(), 1);
  // The expected listing follows the offered types in ascending order. Fuel types appear in the
  // opposite order from the constructor's, and the repeated MENNEKES connector is kept.
  EXPECT_EQ(response.services(0).sensor_source_service().ShortDebugString(),
            "sensors { sensor_type: SENSOR_LOCATION } sensors { sensor_type: SENSOR_COMPASS } "
            "sensors { sensor_type: SENSOR_SPEED } sensors { sensor_type: SENSOR_ODOMETER } "
            "sensors { sensor_type: SENSOR_FUEL } sensors { sensor_type: SENSOR_NIGHT_MODE } "
            "sensors { sensor_type: SENSOR_DRIVING_STATUS_DATA } "
            "sensors { sensor_type: SENSOR_DOOR_DATA } "
            "sensors { sensor_type: SENSOR_TIRE_PRESSURE_DATA } "
            "sensors { sensor_type: SENSOR_GPS_SATELLITE_DATA } "
            "sensors { sensor_type: SENSOR_TOLL_CARD } location_characterization: 256 "
            "supported_fuel_types: FUEL_TYPE_UNLEADED supported_fuel_types: FUEL_TYPE_DIESEL_1 "
            "supported_ev_connector_types: EV_CONNECTOR_TYPE_MENNEKES "
            "supported_ev_connector_types: EV_CONNECTOR_TYPE_J1772 "
            "supported_ev_connector_types: EV_CONNECTOR_TYPE_MENNEKES");
}

// A characterization of 0 is still written, since has_location_characterization is true; empty
// fuel and connector lists and no offered types leave the sensors list empty.
TEST(SensorSource, DiscoverySendsACharacterizationOfZero) {
  EndpointHarness harness;
  SensorSource source(2, &harness.router, 0, {}, {});
  ovra::ServiceDiscoveryResponse response;
  source.addDiscoveryInfo(&response);
  const ovra::SensorSourceService& service = response.services(0).sensor_source_service();
  EXPECT_TRUE(service.has_location_characterization());
  EXPECT_EQ(service.location_characterization(), 0u);
  EXPECT_EQ(service.sensors_size(), 0);
}

// ---- threads ----

// Reports from another thread while the phone asks: each report goes out at
// once, or is kept and delivered by the request, or is replaced by a later
// one before the request; none goes out twice and the last one always
// arrives.
TEST(SensorSource, ReportsRacingARequestAreNeverDuplicatedAndTheLastArrives) {
  // Twenty rounds give the thread scheduling several chances to interleave the reports with the
  // request differently.
  for (int round = 0; round < 20; ++round) {
    SensorFixture f;
    // The reporter spins on go, so its reports start close to the moment of the request and can
    // race with it.
    std::atomic<bool> go{false};
    std::thread reporter([&] {
      while (!go) std::this_thread::yield();
      for (int i = 1; i <= 200; ++i) f.source.reportOdometerData(i, false, 0);
    });
    go = true;
    f.ask(5);
    reporter.join();
    std::set<int> seen;
    for (const Outgoing& message : f.harness.drain()) {
      if (message.type() != ovra::SENSOR_MESSAGE_BATCH) continue;
      // Each batch from this test carries one odometer entry, so index 0 holds its value.
      const int kms = parseBody<ovra::SensorBatch>(message).odometer_data(0).kms_e1();
      EXPECT_TRUE(seen.insert(kms).second) << kms << " twice in round " << round;
    }
    // Report 200 is the last one made, and it must arrive exactly once whether it was sent at once
    // or kept for the request.
    EXPECT_EQ(seen.count(200), 1u) << "round " << round;
  }
}

}  // namespace
}  // namespace eptest
