// The application with its screen built in-process by SdlApp::init and
// connected over loopback TCP with real TLS to the phone-side test peer, for
// the tests of the projected screen; and the colour conversion the screen's
// pictures are compared with.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Configuration.h"
#include "CredentialFiles.h"
#include "H264Clip.h"
#include "LopaTransport.h"
#include "Ovra.h"
#include "PhonePeer.h"
#include "Screen.h"
#include "SdlApp.h"
#include "TestTime.h"
#include "ini_parser.h"
#include "protos.pb.h"

namespace videotest {

using Settings = std::vector<std::pair<std::string, std::string>>;

constexpr uint8_t kVideoChannel = 1;
constexpr uint8_t kInputChannel = 2;
constexpr int kSession = 9;

using Millis = std::chrono::milliseconds;
using phonepeer::PhonePeer;

inline void noteError(void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

// The fixture of the screen's tests: SDL's video and events with the dummy
// drivers and SDL_ttf, set up once per suite; each test starts with an empty
// event queue.
class SdlScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    ASSERT_EQ(TTF_Init(), 0);
  }
  static void TearDownTestSuite() {
    TTF_Quit();
    SDL_Quit();
  }
  void SetUp() override { SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); }
};

// The application with its screen, connected to the phone peer.
class HeadUnit {
 public:
  // Reads an INI file with the [general] settings, as the program does.
  explicit HeadUnit(const Settings& settings) {
    const testsupport::CredentialFiles& files = testsupport::CredentialFiles::shared();
    char path[] = "/tmp/olvane-video-ini-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    {
      std::ofstream ini(path);
      ini << files.generalSection();
      for (const auto& setting : settings) ini << setting.first << "=" << setting.second << "\n";
    }
    EXPECT_TRUE(ini_parser::Parse({path}, &configuration, ""));
    unlink(path);
    app = std::make_unique<SdlApp>("video_tests", true, configuration);
  }
  ~HeadUnit() {
    if (app) app->shutdown();
    app.reset();
  }

  Screen& screen() { return *app->getDisplays().at(0); }

  // Starts the connection as the main loop's first idle turn does, and
  // accepts it on the phone's side; then link set-up and discovery.
  void connect() {
    listener = phonepeer::TcpListener::open();
    ASSERT_TRUE(listener);
    transport = std::make_unique<LopaTransport>("127.0.0.1:" + std::to_string(listener->port()));
    ASSERT_TRUE(app->getOvra()->start(transport.get(), &noteError, &transportError));
    auto stream = listener->accept(testsupport::deadline());
    ASSERT_TRUE(stream);
    phonepeer::PhonePeerOptions options;
    options.headUnitPings = phonepeer::PingPolicy::Answer;
    phone = std::make_unique<PhonePeer>(std::move(stream), options);
    ASSERT_TRUE(phone->establish()) << phone->lastError();
    auto response = phone->discover();
    ASSERT_TRUE(response) << phone->lastError();
    discovery = *response;
    for (const auto& service : discovery.services()) {
      if (service.has_media_sink_service() && service.media_sink_service().video_configs_size()) {
        videoService = service.id();
      }
      if (service.has_input_source_service()) inputService = service.id();
    }
    ASSERT_GT(videoService, 0);
    ASSERT_GT(inputService, 0);
  }

  // Setup, Config, start-up focus and Start of configuration `index`.
  void startVideo(uint32_t index) {
    ASSERT_EQ(phone->openChannel(kVideoChannel, videoService), 0) << phone->lastError();
    ovra::Setup setup;
    setup.set_type(ovra::MEDIA_CODEC_VIDEO_H264_BP);
    ASSERT_TRUE(phone->sendMessage(kVideoChannel, ovra::MEDIA_MESSAGE_SETUP, setup));
    auto config = phone->expectProto<ovra::Config>(kVideoChannel, ovra::MEDIA_MESSAGE_CONFIG);
    ASSERT_TRUE(config) << phone->lastError();
    EXPECT_EQ(config->status(), ovra::Config_Status_STATUS_READY);
    EXPECT_EQ(config->max_unacked(), 2u);
    auto focus = phone->expectProto<ovra::VideoFocusNotification>(
        kVideoChannel, ovra::MEDIA_MESSAGE_VIDEO_FOCUS_NOTIFICATION);
    ASSERT_TRUE(focus) << phone->lastError();
    EXPECT_EQ(focus->ShortDebugString(), "focus: VIDEO_FOCUS_PROJECTED unsolicited: true");
    ovra::Start start;
    start.set_session_id(kSession);
    start.set_configuration_index(index);
    ASSERT_TRUE(phone->sendMessage(kVideoChannel, ovra::MEDIA_MESSAGE_START, start));
  }

  // Sends the codec configuration and every picture, each after the
  // previous one was acknowledged; returns the acknowledgements.
  std::vector<std::string> stream(const H264Clip& clip) {
    std::vector<std::string> acks;
    auto readAck = [&]() {
      auto ack = phone->expectProto<ovra::Ack>(kVideoChannel, ovra::MEDIA_MESSAGE_ACK);
      acks.push_back(ack ? ack->ShortDebugString() : "none: " + phone->lastError());
      return ack.has_value();
    };
    if (!phone->sendPayload(kVideoChannel, phonepeer::makePayload(ovra::MEDIA_MESSAGE_CODEC_CONFIG,
                                                                  clip.codecConfig)) ||
        !readAck()) {
      return acks;
    }
    for (size_t i = 0; i < clip.accessUnits.size(); ++i) {
      std::string payload = phonepeer::makePayload(ovra::MEDIA_MESSAGE_DATA);
      phonepeer::appendU64(&payload, 1000 + i);
      payload += clip.accessUnits[i];
      if (!phone->sendPayload(kVideoChannel, payload) || !readAck()) break;
    }
    return acks;
  }

  Configuration configuration;
  std::unique_ptr<SdlApp> app;
  std::unique_ptr<phonepeer::TcpListener> listener;
  std::unique_ptr<LopaTransport> transport;
  std::atomic<bool> transportError{false};
  std::unique_ptr<PhonePeer> phone;
  ovra::ServiceDiscoveryResponse discovery;
  int videoService = 0;
  int inputService = 0;
};

// A packed I420 picture as RGB24, in limited range with the BT.601 matrix
// (SDL's default conversion of YUV textures, and libyuv's).
std::string toRgb(const std::string& i420, int width, int height);

// The window's pixels as RGB24, after the screen drew itself; empty when
// they cannot be read.
std::string windowPixels(Screen& screen, int* width, int* height);

}  // namespace videotest
