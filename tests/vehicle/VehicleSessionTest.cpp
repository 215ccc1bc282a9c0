// Console lines end to end: the command manager runs each line on the
// virtual car, whose wrappers report to the sensor source registered with
// the receiver stack, and the phone-side test peer, linked over loopback TCP
// with real TLS, receives the batches (or nothing for a refused line).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CommandManager.h"
#include "Configuration.h"
#include "HeadUnitHarness.h"
#include "PeerSensors.h"
#include "PeerTransport.h"
#include "SdlApp.h"
#include "SensorSource.h"
#include "VirtualCar.h"
#include "protos.pb.h"

namespace vehicletest {
namespace {

using controltest::kWait;
using Strings = std::vector<std::string>;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// One channel number is used to open the sensor channel and for every request and read that
// follows.
constexpr uint8_t kSensorChannel = 4;

// The head unit with its sensor source, virtual car and commands, as the
// application sets them up, joined to the phone peer.
struct VehicleSession {
  // Set up in order: configuration, the harness, the source registered with the receiver, then the
  // car and commands on that source, and finally the TCP link. The harness moves into the member
  // only after start, so the destructor stops only a started stack. An early return leaves phone
  // null, and connect() then fails with "no session".
  VehicleSession() {
    // Must be set before the car is built from this configuration.
    configuration.SetContent("sensors", "toll_card", "true");
    auto headUnit = std::make_unique<controltest::HeadUnitHarness>();
    EXPECT_TRUE(headUnit->ready());
    source = std::make_unique<SensorSource>(1, headUnit->receiver().router(), ovra::RAW_GPS_ONLY,
                                            std::set<ovra::FuelType>{ovra::FUEL_TYPE_UNLEADED},
                                            std::vector<ovra::EvConnectorType>{});
    // Every type up to kSensorTypeCount is offered except RPM, which UnofferedTypeIsRefused
    // depends on.
    for (int type = 1; type <= SensorSource::kSensorTypeCount; ++type) {
      if (type != ovra::SENSOR_RPM) source->mSensorTypes.insert(type);
    }
    // Registered before the stack is started at the end of the constructor.
    EXPECT_TRUE(headUnit->receiver().registerService(source.get()));
    app = std::make_unique<SdlApp>("olvane", true, configuration);
    car = std::make_unique<VirtualCar>(configuration, source.get(), nullptr);
    commands = CommandManager::Create(car.get(), app.get());

    auto listener = phonepeer::TcpListener::open();
    EXPECT_TRUE(listener);
    if (!listener) return;
    // Both ends are waited for with kWait, so a link that never forms fails here rather than
    // hanging.
    auto headUnitEnd = phonepeer::TcpTransport::connect(listener->port(), kWait);
    auto phoneEnd = listener->accept(kWait);
    EXPECT_TRUE(headUnitEnd && phoneEnd);
    if (!headUnitEnd || !phoneEnd) return;
    phone = std::make_unique<phonepeer::PhonePeer>(std::move(phoneEnd),
                                                   controltest::acceptedPhoneOptions());
    // The peer answers pings from the head unit.
    phone->setPingPolicy(phonepeer::PingPolicy::Answer);
    headUnit->start(std::move(headUnitEnd));
    this->headUnit = std::move(headUnit);
  }

  ~VehicleSession() {
    // The stack's threads end before the endpoint goes.
    if (headUnit) headUnit->stop();
  }

  // Link, discovery, the sensor channel and every offered type asked for;
  // the batches the requests release are returned.
  Strings connect() {
    EXPECT_TRUE(phone) << "no session";
    if (!phone) return {};
    EXPECT_TRUE(phone->establish()) << phone->lastError();
    auto discovery = phone->discover();
    EXPECT_TRUE(discovery) << phone->lastError();
    if (!discovery) return {};
    EXPECT_EQ(phonepeer::openSensorChannel(*phone, kSensorChannel, *discovery), 0);
    Strings released;
    for (int type : phonepeer::offeredSensorTypes(*discovery)) {
      EXPECT_EQ(phonepeer::requestSensor(*phone, kSensorChannel,
                                         static_cast<ovra::SensorType>(type)),
                0)
          << type;
    }
    // What the requests released follows their responses.
    while (auto batch = phonepeer::readSensorBatch(*phone, kSensorChannel, Millis(300))) {
      released.push_back(batch->ShortDebugString());
    }
    return released;
  }

  using Millis = std::chrono::milliseconds;

  Configuration configuration;
  std::unique_ptr<SensorSource> source;
  std::unique_ptr<SdlApp> app;
  std::unique_ptr<VirtualCar> car;
  std::unique_ptr<CommandManager> commands;
  std::unique_ptr<controltest::HeadUnitHarness> headUnit;
  std::unique_ptr<phonepeer::PhonePeer> phone;
};

// The only reports released are the three made at creation, in this order.
TEST(VehicleSession, StartReportsArriveWhenAskedFor) {
  VehicleSession session;
  EXPECT_EQ(session.connect(),
            (Strings{"night_mode_data { night_mode: false }", "driving_status_data { status: 0 }",
                     "toll_card_data { is_card_present: false }"}));
}

// RPM was left out of the source's types, so the request is answered with STATUS_INVALID_SENSOR
// rather than 0.
TEST(VehicleSession, UnofferedTypeIsRefused) {
  VehicleSession session;
  session.connect();
  EXPECT_EQ(phonepeer::requestSensor(*session.phone, kSensorChannel, ovra::SENSOR_RPM),
            ovra::STATUS_INVALID_SENSOR);
}

// Opens the channel without connect(), so speed is not yet requested when both lines run. Only the
// later value, 13900, arrives once the request is made; the earlier 5 is never delivered.
TEST(VehicleSession, ReportMadeBeforeTheRequestIsDeliveredAfterIt) {
  VehicleSession session;
  ASSERT_TRUE(session.phone);
  ASSERT_TRUE(session.phone->establish()) << session.phone->lastError();
  auto discovery = session.phone->discover();
  ASSERT_TRUE(discovery);
  ASSERT_EQ(phonepeer::openSensorChannel(*session.phone, kSensorChannel, *discovery), 0);
  session.commands->ProcessCommand("speed 5");
  session.commands->ProcessCommand("speed 13.9");
  EXPECT_EQ(phonepeer::requestSensor(*session.phone, kSensorChannel, ovra::SENSOR_SPEED), 0);
  auto batch = phonepeer::readSensorBatch(*session.phone, kSensorChannel);
  ASSERT_TRUE(batch) << session.phone->lastError();
  EXPECT_EQ(batch->ShortDebugString(), "speed_data { speed_e3: 13900 }");
}

struct SessionLineCase {
  std::string line;
  std::string batch;  // empty: nothing is sent
};

// One session, line after line: each line's batch, or silence for a line
// that is refused.
TEST(VehicleSession, ConsoleLinesAndTheBatchesThePhoneReceives) {
  // The rows run in order on one session, so fuel state carries over. "fuel" clears the level and
  // keeps range 250, the refused "fuel abc" changes nothing, and the final "lowfuel on" sends
  // range 250 with the warning but no level.
  const std::vector<SessionLineCase> cases = {
      {"speed 13.9", "speed_data { speed_e3: 13900 }"},
      {"location 37.422 -122.084 nan 30",
       "location_data { timestamp: 0 latitude_e7: 374220000 longitude_e7: -1220840000 "
       "altitude_e2: 3000 }"},
      {"fuel 40", "fuel_data { fuel_level: 40 }"},
      {"range 250", "fuel_data { fuel_level: 40 range: 250 }"},
      {"fuel", "fuel_data { range: 250 }"},
      {"compass 10 nan 5", "compass_data { bearing_e6: 10000000 roll_e6: 5000000 }"},
      {"compass 360", ""},
      {"compass 10 91", ""},
      {"location 37.422", ""},
      {"fuel abc", ""},
      {"speed nan", ""},
      {"location nan 1", ""},
      {"odometer", ""},
      {"lowfuel maybe", ""},
      {"odometer 12345.6 nan", "odometer_data { kms_e1: 123456 }"},
      {"accel 1 nan 3",
       "accelerometer_data { acceleration_x_e3: 1000 acceleration_z_e3: 3000 }"},
      {"gyro", "gyroscope_data { }"},
      {"night", "night_mode_data { night_mode: true }"},
      {"daynight", "night_mode_data { night_mode: false }"},
      {"restrict all", "driving_status_data { status: 31 }"},
      {"tollcard insert", "toll_card_data { is_card_present: true }"},
      {"lowfuel on", "fuel_data { range: 250 low_fuel_warning: true }"},
  };
  VehicleSession session;
  session.connect();
  phonepeer::PhonePeer& phone = *session.phone;
  for (const SessionLineCase& c : cases) {
    // Captured per line, so each message is tied to the line that wrote it.
    CaptureStderr();
    session.commands->ProcessCommand(c.line);
    const std::string log = GetCapturedStderr();
    if (c.batch.empty()) {
      EXPECT_NE(log, "") << c.line << " is refused with a message";
      // The streamed message is built only when the check fails, so inbox().front() is read only
      // when something did arrive.
      EXPECT_TRUE(phone.expectSilence(std::chrono::milliseconds(100)))
          << c.line << " sent " << phone.inbox().front().describe();
      continue;
    }
    EXPECT_EQ(log, "") << c.line;
    auto batch = phonepeer::readSensorBatch(phone, kSensorChannel);
    // Stops the test, so later rows are not compared against frames out of step.
    ASSERT_TRUE(batch) << c.line << ": " << phone.lastError();
    EXPECT_EQ(batch->ShortDebugString(), c.batch) << c.line;
  }
}

}  // namespace
}  // namespace vehicletest
