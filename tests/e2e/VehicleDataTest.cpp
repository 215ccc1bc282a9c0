// Vehicle data from the real olvane program to the phone-side test peer:
// the sensor service in discovery with the default and configured sensors,
// sensor requests for offered and unoffered types, and the night mode,
// driving status and toll card reported at start, held until the phone asks
// for them.
#include <gtest/gtest.h>

#include <functional>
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

constexpr uint8_t kSensorChannel = 7;

// olvane with the INI settings, connected to the peer, the link set up,
// discovery done and the sensor channel open.
struct SensorSession {
  bool start(const std::string& general, const std::string& sections) {
    listener = phonepeer::TcpListener::open();
    if (!listener) return false;
    const std::string config = olvane.writeConfig("headunit.ini", general, sections);
    if (!olvane.start({"-c", config, "-a", "127.0.0.1:" + std::to_string(listener->port())})) {
      return false;
    }
    auto tcp = listener->accept(testsupport::deadline());
    if (!tcp) return false;
    phone = std::make_unique<PhonePeer>(std::move(tcp));
    phone->setPingPolicy(phonepeer::PingPolicy::Answer);
    if (!phone->establish()) return false;
    auto response = phone->discover();
    if (!response) return false;
    discovery = *response;
    return phonepeer::openSensorChannel(*phone, kSensorChannel, discovery) == 0;
  }

  std::string failure() const {
    return (phone ? phone->lastError() : std::string("no connection")) + "\n" + olvane.err();
  }

  // Ends the session the way the phone does and checks the program ends.
  void finish() {
    ASSERT_TRUE(phone->sendByeByeRequest(ovra::USER_SELECTION));
    const auto status = olvane.waitExit();
    ASSERT_TRUE(status.has_value()) << olvane.err();
    EXPECT_EQ(*status, 0) << olvane.err();
  }

  OlvaneProcess olvane;
  std::unique_ptr<phonepeer::TcpListener> listener;
  std::unique_ptr<PhonePeer> phone;
  ovra::ServiceDiscoveryResponse discovery;
};

struct SensorConfigCase {
  const char* name;
  std::string general;
  std::string sections;
  // The sensor service's description as ShortDebugString.
  std::string description;
  // Requests (type, expected status) and the batch each releases ("" none).
  std::vector<std::pair<ovra::SensorType, int>> requests;
  std::vector<std::string> batches;
};

std::vector<SensorConfigCase> sensorConfigCases() {
  return {
      {"Defaults",
       "",
       "",
       "sensors { sensor_type: SENSOR_LOCATION } sensors { sensor_type: SENSOR_NIGHT_MODE } "
       "sensors { sensor_type: SENSOR_DRIVING_STATUS_DATA } location_characterization: 256 "
       "supported_fuel_types: FUEL_TYPE_UNLEADED",
       {{ovra::SENSOR_NIGHT_MODE, 0},
        {ovra::SENSOR_DRIVING_STATUS_DATA, 0},
        {ovra::SENSOR_LOCATION, 0},
        {ovra::SENSOR_TOLL_CARD, ovra::STATUS_INVALID_SENSOR},
        {ovra::SENSOR_SPEED, ovra::STATUS_INVALID_SENSOR},
        {ovra::SENSOR_NIGHT_MODE, 0}},
       {"night_mode_data { night_mode: false }", "driving_status_data { status: 0 }", "", "", "",
        ""}},
      {"NightAtStartAndTollCardOffered",
       "fueltypes=diesel-1,unleaded,diesel-1\nevconnectors=mennekes,j1772,mennekes\n"
       "locationcharacterization=rawgps|priorlocation",
       "[sensors]\nnightmodestart=true\ntoll_card=true\nfuel=true\nlocation=false\n",
       "sensors { sensor_type: SENSOR_FUEL } sensors { sensor_type: SENSOR_NIGHT_MODE } "
       "sensors { sensor_type: SENSOR_DRIVING_STATUS_DATA } "
       "sensors { sensor_type: SENSOR_TOLL_CARD } location_characterization: 257 "
       "supported_fuel_types: FUEL_TYPE_UNLEADED supported_fuel_types: FUEL_TYPE_DIESEL_1 "
       "supported_ev_connector_types: EV_CONNECTOR_TYPE_MENNEKES "
       "supported_ev_connector_types: EV_CONNECTOR_TYPE_J1772 "
       "supported_ev_connector_types: EV_CONNECTOR_TYPE_MENNEKES",
       {{ovra::SENSOR_TOLL_CARD, 0},
        {ovra::SENSOR_NIGHT_MODE, 0},
        {ovra::SENSOR_FUEL, 0},
        {ovra::SENSOR_LOCATION, ovra::STATUS_INVALID_SENSOR},
        {ovra::SENSOR_DRIVING_STATUS_DATA, -1},
        {ovra::SENSOR_DRIVING_STATUS_DATA, 0}},
       // Fuel is reported only once a fuel command has run; a stop keeps
       // the driving status pending until the next request.
       {"toll_card_data { is_card_present: false }", "night_mode_data { night_mode: true }", "",
        "", "", "driving_status_data { status: 0 }"}},
  };
}

class SensorServiceTest : public ::testing::TestWithParam<SensorConfigCase> {};

TEST_P(SensorServiceTest, DescriptionRequestsAndStartReports) {
  const SensorConfigCase& c = GetParam();
  SensorSession session;
  ASSERT_TRUE(session.start(c.general, c.sections)) << session.failure();
  // The sensor source is the first endpoint.
  EXPECT_EQ(phonepeer::sensorServiceId(session.discovery), 1);
  ASSERT_GT(session.discovery.services_size(), 0);
  EXPECT_EQ(session.discovery.services(0).sensor_source_service().ShortDebugString(),
            c.description);

  PhonePeer& phone = *session.phone;
  for (size_t i = 0; i < c.requests.size(); ++i) {
    const auto [type, status] = c.requests[i];
    // -1 in the table stands for a stop request (period -1), answered 0.
    const bool stop = status == -1;
    const auto got = phonepeer::requestSensor(phone, kSensorChannel, type, stop ? -1 : 0);
    ASSERT_TRUE(got.has_value()) << i << ": " << session.failure();
    EXPECT_EQ(*got, stop ? 0 : status) << "request " << i;
    if (!c.batches[i].empty()) {
      const auto batch = phonepeer::readSensorBatch(phone, kSensorChannel);
      ASSERT_TRUE(batch.has_value()) << i << ": " << session.failure();
      EXPECT_EQ(batch->ShortDebugString(), c.batches[i]) << "request " << i;
    }
  }
  // Nothing else reaches the sensor channel.
  EXPECT_TRUE(phone.expectSilence(Millis(200)) ||
              phone.inbox().front().channel != kSensorChannel)
      << phone.inbox().front().describe();
  session.finish();
}

INSTANTIATE_TEST_SUITE_P(Configurations, SensorServiceTest,
                         ::testing::ValuesIn(sensorConfigCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
