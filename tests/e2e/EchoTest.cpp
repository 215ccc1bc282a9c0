// The echo vendor extension of the real program against the phone-side test
// peer: its service description, the line it prints for every message (text
// as is, other bytes escaped, up to the first zero byte) and the message sent
// back whole, for empty, fragmented and late messages and a closed channel;
// each line reaches a reader of the program's output on a pipe at once.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "OlvaneSession.h"
#include "PeerServices.h"
#include "PeerTransport.h"
#include "PhonePeer.h"
#include "protos.pb.h"

namespace {

using phonepeer::PhonePeer;

const char kServiceName[] = "com.example.tarsin.projection.protocol.EchoVendorExtension";

// The program connected to a phone peer that has discovered its services.
struct EchoSession {
  olvanetest::OlvaneSession program;
  ovra::ServiceDiscoveryResponse discovery;

  bool start(const std::string& general = "") {
    phonepeer::PhonePeerOptions options;
    options.headUnitPings = phonepeer::PingPolicy::Answer;
    if (!program.start(general, "", options) || !program.phone->establish()) return false;
    auto response = program.phone->discover();
    if (!response) return false;
    discovery = *response;
    return true;
  }
  PhonePeer& phone() { return *program.phone; }
  const olvanetest::OlvaneProcess& olvane() const { return program.olvane; }

  std::optional<ovra::Service> echoService() const {
    return phonepeer::findService(discovery, [](const ovra::Service& service) {
      return service.has_vendor_extension_service();
    });
  }

  // Opens the echo service on the channel; false when it is not offered or
  // the program refused the channel.
  bool openEcho(uint8_t channel) {
    auto echo = echoService();
    return echo && phone().openChannel(channel, echo->id()) == 0;
  }

  // Ends the session with the phone's bye-bye; the program's exit status.
  std::optional<int> end() {
    if (!phone().sendByeByeRequest(ovra::USER_SELECTION)) return std::nullopt;
    return program.olvane.waitExit();
  }

  // The echo lines the program printed, in order.
  std::vector<std::string> echoLines() const {
    std::vector<std::string> lines;
    std::istringstream out(program.olvane.out());
    for (std::string line; std::getline(out, line);) {
      // The console's prompt may stand before a line.
      const size_t at = line.find("EchoVendor: ");
      if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
  }
};

TEST(EchoDiscovery, OfferedByDefaultAfterTheOtherServices) {
  EchoSession session;
  ASSERT_TRUE(session.start()) << session.olvane().err();
  auto echo = session.echoService();
  ASSERT_TRUE(echo) << session.discovery.ShortDebugString();
  const auto& description = echo->vendor_extension_service();
  EXPECT_EQ(description.service_name(), kServiceName);
  ASSERT_EQ(description.package_white_list_size(), 1);
  EXPECT_EQ(description.package_white_list(0), "com.example.echovendor");
  EXPECT_FALSE(description.has_data());
  // Service ids follow the order of creation: only the microphone comes
  // after the echo extension.
  int vendorServices = 0;
  for (const ovra::Service& service : session.discovery.services()) {
    if (service.has_vendor_extension_service()) ++vendorServices;
    if (service.id() > echo->id()) {
      EXPECT_TRUE(service.has_media_source_service()) << service.ShortDebugString();
    }
  }
  EXPECT_EQ(vendorServices, 1);
  EXPECT_EQ(session.end(), 0) << session.olvane().err();
}

TEST(EchoDiscovery, AbsentWhenSwitchedOff) {
  EchoSession session;
  ASSERT_TRUE(session.start("echo=false")) << session.olvane().err();
  EXPECT_FALSE(session.echoService()) << session.discovery.ShortDebugString();
  EXPECT_EQ(session.end(), 0) << session.olvane().err();
}

// The phone's messages, each with the line the program prints for it.
struct EchoCase {
  std::string message;
  std::string line;
};

std::vector<EchoCase> echoCases() {
  std::string large;
  for (size_t i = 0; large.size() < 100 * 1024; ++i) large += "line " + std::to_string(i) + "; ";
  return {
      {"hello", "EchoVendor: 5 'hello'"},
      {"", "EchoVendor: 0 ''"},
      {std::string("he\0llo", 6), "EchoVendor: 6 'he'"},
      {std::string("\0tail", 5), "EchoVendor: 5 ''"},
      {"a\x1b[2Jb\x07\x7f\t\r\n\x80\xff\xc3\xa9 C:\\dir", "EchoVendor: 22 "
       "'a\\x1b[2Jb\\x07\\x7f\\x09\\x0d\\x0a\\x80\\xff\\xc3\\xa9 C:\\dir'"},
      {std::string(1, '\x01'), "EchoVendor: 1 '\\x01'"},
      {large, "EchoVendor: " + std::to_string(large.size()) + " '" + large + "'"},
  };
}

TEST(EchoMessages, PrintedEscapedAndSentBackWhole) {
  EchoSession session;
  ASSERT_TRUE(session.start()) << session.olvane().err();
  PhonePeer& phone = session.phone();
  constexpr uint8_t kChannel = 6;
  ASSERT_TRUE(session.openEcho(kChannel)) << phone.lastError();

  std::vector<std::string> expectedLines;
  for (const EchoCase& c : echoCases()) {
    expectedLines.push_back(c.line);
    if (c.message.empty()) {
      // Nothing comes back for it: the next echo is the next message's.
      ASSERT_TRUE(phonepeer::sendEmptyMessage(phone, kChannel)) << phone.lastError();
      continue;
    }
    // The large message travels in several fragments.
    ASSERT_TRUE(phone.sendPayload(kChannel, c.message)) << phone.lastError();
    auto back = phonepeer::readRawMessage(phone, kChannel);
    ASSERT_TRUE(back) << phone.lastError() << "\n" << session.olvane().err();
    EXPECT_EQ(*back, c.message) << c.line.substr(0, 60);
  }

  // With the channel closed nothing is echoed; a channel opened anew echoes
  // again.
  ASSERT_TRUE(phone.closeChannel(kChannel));
  ASSERT_TRUE(phone.sendPingRequest(5));
  ASSERT_TRUE(phone.readPingResponse()) << phone.lastError();
  constexpr uint8_t kNewChannel = 9;
  ASSERT_TRUE(session.openEcho(kNewChannel)) << phone.lastError();
  ASSERT_TRUE(phone.sendPayload(kNewChannel, "again"));
  auto back = phonepeer::readRawMessage(phone, kNewChannel);
  ASSERT_TRUE(back) << phone.lastError();
  EXPECT_EQ(*back, "again");
  expectedLines.push_back("EchoVendor: 5 'again'");
  for (const auto& message : phone.inbox()) {
    EXPECT_NE(message.channel, kChannel) << message.describe();
  }

  ASSERT_EQ(session.end(), 0) << session.olvane().err();
  const std::vector<std::string> lines = session.echoLines();
  ASSERT_EQ(lines.size(), expectedLines.size()) << session.olvane().out().substr(0, 2000);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The large message's line is compared whole but shown shortened.
    EXPECT_TRUE(lines[i] == expectedLines[i])
        << "line " << i << ": " << lines[i].substr(0, 200) << "\nexpected: "
        << expectedLines[i].substr(0, 200);
  }
}

// A program reading olvane's output through a pipe gets each echo line as
// the message comes, not when the program ends.
TEST(EchoMessages, EachLineReachesAPipeAtOnce) {
  EchoSession session;
  session.program.olvane.standardOutputOnPipe();
  ASSERT_TRUE(session.start()) << session.olvane().err();
  PhonePeer& phone = session.phone();
  constexpr uint8_t kChannel = 6;
  ASSERT_TRUE(session.openEcho(kChannel)) << phone.lastError();
  for (const std::string message : {"first", "second"}) {
    ASSERT_TRUE(phone.sendPayload(kChannel, message)) << phone.lastError();
    auto back = phonepeer::readRawMessage(phone, kChannel);
    ASSERT_TRUE(back) << phone.lastError();
    EXPECT_EQ(*back, message);
    // The program runs on: nothing has told it to end yet.
    const std::string line =
        "EchoVendor: " + std::to_string(message.size()) + " '" + message + "'\n";
    EXPECT_TRUE(session.olvane().waitForOut(line))
        << "no line for " << message << " on the pipe; so far:\n" << session.olvane().out();
  }
  ASSERT_EQ(session.end(), 0) << session.olvane().err();
  EXPECT_EQ(session.echoLines(),
            (std::vector<std::string>{"EchoVendor: 5 'first'", "EchoVendor: 6 'second'"}));
}

}  // namespace
