// The application built by SdlApp::init with its sound on a fresh
// clock-paced fake device, connected over loopback TCP with real TLS to the
// phone peer, which has discovered its services.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AudioCallback.h"
#include "AudioDevice.h"
#include "Configuration.h"
#include "LopaTransport.h"
#include "PhonePeer.h"
#include "SdlApp.h"
#include "TestTime.h"
#include "protos.pb.h"

namespace audiotest {

using Millis = std::chrono::milliseconds;
using Settings = std::vector<std::pair<std::string, std::string>>;

// True once the condition holds, checking every millisecond; false when the
// timeout passed first.
bool waitFor(const std::function<bool()>& condition, Millis timeout = testsupport::deadline());
// Occurrences of `needle` in `text`.
size_t countOf(const std::string& text, const std::string& needle);

class AudioHeadUnit {
 public:
  // A fresh fake device with the behaviour is installed before the
  // application is built; `prepare` may set it up first. The settings go to
  // section general, `sections` (INI text) after it.
  explicit AudioHeadUnit(const Settings& settings = {},
                         AudioCallback::BufferBehavior behavior = AudioCallback::legacy,
                         const std::function<void(FakeAudioDevice&)>& prepare = nullptr,
                         const std::string& sections = "");
  ~AudioHeadUnit();

  // init's result.
  bool initialised() const { return mInitialised; }
  // Connects, establishes the link and discovers; false on failure
  // (lastError says why).
  bool connect();
  const std::string& lastError() const { return mError; }

  FakeAudioDevice& device() { return *mDevice; }
  SdlApp& app() { return *mApp; }
  phonepeer::PhonePeer& phone() { return *mPhone; }
  const ovra::ServiceDiscoveryResponse& discovery() const { return mDiscovery; }

 private:
  std::shared_ptr<FakeAudioDevice> mDevice;
  Configuration mConfiguration;
  std::unique_ptr<SdlApp> mApp;
  bool mInitialised = false;
  std::unique_ptr<phonepeer::TcpListener> mListener;
  std::unique_ptr<LopaTransport> mTransport;
  std::atomic<bool> mTransportError{false};
  std::unique_ptr<phonepeer::PhonePeer> mPhone;
  ovra::ServiceDiscoveryResponse mDiscovery;
  std::string mError;
};

// SDL with the dummy drivers, for the application's windows.
void startSdl();
void stopSdl();

// SDL with the dummy drivers for a test suite.
class AudioSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startSdl(); }
  static void TearDownTestSuite() { stopSdl(); }
};

}  // namespace audiotest
