// The real olvane program started against the phone-side test peer, which
// listens on loopback and accepts the program's connection.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OlvaneProcess.h"
#include "PhonePeer.h"
#include "PeerTransport.h"

namespace olvanetest {

using phonepeer::PhonePeer;
using phonepeer::PhonePeerOptions;
using phonepeer::TcpListener;

// olvane started against a phone peer listening on loopback.
struct OlvaneSession {
  OlvaneProcess olvane;
  std::unique_ptr<TcpListener> listener = TcpListener::open();
  std::unique_ptr<PhonePeer> phone;

  // Starts the program with the INI settings and the extra arguments and
  // accepts its connection; `wrap` may put the peer's transport inside
  // another.
  bool start(const std::string& general = "", const std::string& sections = "",
             PhonePeerOptions options = {}, std::vector<std::string> extraArgs = {},
             std::function<std::unique_ptr<phonepeer::PeerTransport>(
                 std::unique_ptr<phonepeer::TcpTransport>)>
                 wrap = nullptr) {
    if (!listener) return false;
    const std::string config = olvane.writeConfig("headunit.ini", general, sections);
    std::vector<std::string> args = {"-c", config, "-a",
                                     "127.0.0.1:" + std::to_string(listener->port())};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!olvane.start(args)) return false;
    auto tcp = listener->accept(testsupport::deadline());
    if (!tcp) return false;
    std::unique_ptr<phonepeer::PeerTransport> transport;
    if (wrap) {
      transport = wrap(std::move(tcp));
    } else {
      transport = std::move(tcp);
    }
    phone = std::make_unique<PhonePeer>(std::move(transport), std::move(options));
    return true;
  }

  // The program ends by itself with status 0 after the line.
  void expectCleanEnd(const std::string& line, Millis timeout = testsupport::deadline()) {
    const auto status = olvane.waitExit(timeout);
    ASSERT_TRUE(status.has_value()) << "olvane hung; stderr:\n" << olvane.err();
    EXPECT_EQ(*status, 0) << olvane.err();
    EXPECT_NE(olvane.err().find(line), std::string::npos) << "missing: " << line << "\n"
                                                          << olvane.err();
  }
};

}  // namespace olvanetest
