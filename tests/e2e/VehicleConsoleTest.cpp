// Vehicle-data console lines typed into the real olvane program (standard
// input on a pipe) and the sensor batches the phone-side test peer
// receives for them, or the message and the silence of a refused line; a
// report typed before the phone asks waits for the request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OlvaneProcess.h"
#include "PeerSensors.h"
#include "PeerTransport.h"
#include "PhonePeer.h"
#include "TestTime.h"
#include "protos.pb.h"

namespace {

using olvanetest::Millis;
using olvanetest::OlvaneProcess;
using phonepeer::PhonePeer;

constexpr uint8_t kSensorChannel = 5;

struct ConsoleLineCase {
  std::string line;
  std::string batch;  // the batch it sends; empty when it is refused
  std::string log;    // the line it writes on standard error; empty for none
};

const std::vector<ConsoleLineCase>& consoleLineCases() {
  static const std::vector<ConsoleLineCase> cases = {
      {"speed 13.9", "speed_data { speed_e3: 13900 }", ""},
      {"location 37.422 -122.084 nan 30",
       "location_data { timestamp: 0 latitude_e7: 374220000 longitude_e7: -1220840000 "
       "altitude_e2: 3000 }",
       ""},
      {"fuel 40", "fuel_data { fuel_level: 40 }", ""},
      {"range 250", "fuel_data { fuel_level: 40 range: 250 }", ""},
      {"fuel", "fuel_data { range: 250 }", ""},
      {"compass 10 nan 5", "compass_data { bearing_e6: 10000000 roll_e6: 5000000 }", ""},
      {"compass 360", "", "[E]: Bearing has to be within [0, 360)"},
      {"compass 10 91", "", "[E]: Pitch has to be within [-90, 90]"},
      {"location 37.422", "",
       "[E]: Usage: location latitude longitude [accuracy] [altitude] [speed] [bearing]"},
      {"fuel 9999999999", "", "[E]: Invalid fuel percent (must be an integer)."},
      {"lowfuel maybe", "", "[E]: Invalid low fuel warning input. (must be on|off)."},
      {"speed nan", "", "[W]: Error setting vehicle speed."},
      {"location 1e300 1", "", "[W]: Error setting location data."},
      {"odometer 12345.6 nan", "odometer_data { kms_e1: 123456 }", ""},
      {"accel 1 nan 3", "accelerometer_data { acceleration_x_e3: 1000 acceleration_z_e3: 3000 }",
       ""},
      {"gyro", "gyroscope_data { }", ""},
      {"night", "night_mode_data { night_mode: true }", ""},
      {"nightday", "night_mode_data { night_mode: false }", ""},
      {"restrict all", "driving_status_data { status: 31 }", ""},
      {"tollcard insert", "toll_card_data { is_card_present: true }", ""},
  };
  return cases;
}

TEST(VehicleConsoleTest, TypedLinesReachThePhoneAsBatches) {
  OlvaneProcess olvane;
  auto listener = phonepeer::TcpListener::open();
  ASSERT_TRUE(listener);
  const std::string config = olvane.writeConfig(
      "headunit.ini", "",
      "[sensors]\nspeed=true\ncompass=true\nfuel=true\nodometer=true\naccelerometer=true\n"
      "gyroscope=true\ntoll_card=true\n");
  ASSERT_TRUE(olvane.start({"-c", config, "-a", "127.0.0.1:" + std::to_string(listener->port())}));
  auto tcp = listener->accept(testsupport::deadline());
  ASSERT_TRUE(tcp) << olvane.err();
  PhonePeer phone(std::move(tcp));
  phone.setPingPolicy(phonepeer::PingPolicy::Answer);
  ASSERT_TRUE(phone.establish()) << phone.lastError() << "\n" << olvane.err();
  auto discovery = phone.discover();
  ASSERT_TRUE(discovery) << phone.lastError();
  ASSERT_EQ(phonepeer::openSensorChannel(phone, kSensorChannel, *discovery), 0);
  // Speeds typed before the phone asks: the last one waits for the request.
  // The console runs lines in order, so the refusal's message shows that
  // both speeds have run.
  ASSERT_TRUE(olvane.writeStdin("speed 5\nspeed 13.9\ncompass nan\n"));
  ASSERT_TRUE(olvane.waitForErr("[E]: Bearing has to be within [0, 360)\n")) << olvane.err();
  EXPECT_TRUE(phone.expectSilence(Millis(100)));
  for (int type : phonepeer::offeredSensorTypes(*discovery)) {
    ASSERT_EQ(phonepeer::requestSensor(phone, kSensorChannel, static_cast<ovra::SensorType>(type)),
              0)
        << type;
  }
  // What the requests released, in the order of the requests: the waiting
  // speed, then the night mode, driving status and toll card of the start.
  std::vector<std::string> released;
  for (const ovra::SensorBatch& batch : phonepeer::collectSensorBatches(phone, kSensorChannel, 4)) {
    released.push_back(batch.ShortDebugString());
  }
  EXPECT_EQ(released, (std::vector<std::string>{"speed_data { speed_e3: 13900 }",
                                                "night_mode_data { night_mode: false }",
                                                "driving_status_data { status: 0 }",
                                                "toll_card_data { is_card_present: false }"}));
  EXPECT_TRUE(phone.expectSilence(Millis(100)));

  for (const ConsoleLineCase& c : consoleLineCases()) {
    ASSERT_TRUE(olvane.writeStdin(c.line + "\n"));
    if (c.batch.empty()) {
      // Refused: its message appears (each message once in the table) and
      // nothing reaches the phone.
      EXPECT_TRUE(olvane.waitForErr(c.log + "\n")) << c.line << "\n" << olvane.err();
      EXPECT_TRUE(phone.expectSilence(Millis(100)))
          << c.line << " sent " << phone.inbox().front().describe();
      continue;
    }
    auto batch = phonepeer::readSensorBatch(phone, kSensorChannel);
    ASSERT_TRUE(batch) << c.line << ": " << phone.lastError() << "\n" << olvane.err();
    EXPECT_EQ(batch->ShortDebugString(), c.batch) << c.line;
  }

  olvane.closeStdin();
  const auto status = olvane.waitExit();
  ASSERT_TRUE(status.has_value()) << olvane.err();
  EXPECT_EQ(*status, 0) << olvane.err();
}

}  // namespace
