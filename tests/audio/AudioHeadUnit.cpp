/*
 * Support code for the audio tests: a head unit built on a fake audio device, plus wait, count and
 * SDL helpers. The constructor installs the device and restarts the audio layer before it writes
 * the settings to a temporary INI file, parses it and initialises the application. connect() then
 * opens a loopback listener, starts the application's transport toward it, accepts the connection,
 * establishes the link and runs discovery. The destructor undoes this in reverse order.
 */
#include <gtest/gtest.h>

#include "AudioHeadUnit.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "CredentialFiles.h"
#include "Ovra.h"
#include "PollUntil.h"
#include "ini_parser.h"

namespace audiotest {

namespace {

void noteError(void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

}  // namespace

bool waitFor(const std::function<bool()>& condition, Millis timeout) {
  return testsupport::pollUntil(condition, timeout);
}

size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  // Searching resumes one byte after each match, so overlapping matches count: "aa" occurs twice
  // in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

AudioHeadUnit::AudioHeadUnit(const Settings& settings, AudioCallback::BufferBehavior behavior,
                             const std::function<void(FakeAudioDevice&)>& prepare,
                             const std::string& sections)
    : mDevice(std::make_shared<FakeAudioDevice>()) {
  // `prepare` runs before the device is installed and audio restarts, so its setup applies from
  // the first audio call.
  if (prepare) prepare(*mDevice);
  installAudioDevice(mDevice);
  AudioCallback::shutdownPortAudio();
  AudioCallback::initializePortAudio(behavior);

  const testsupport::CredentialFiles& files = testsupport::CredentialFiles::shared();
  char path[] = "/tmp/olvane-audio-ini-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  {
    std::ofstream ini(path);
    ini << files.generalSection();
    for (const auto& setting : settings) ini << setting.first << "=" << setting.second << "\n";
    ini << sections;
  }
  EXPECT_TRUE(ini_parser::Parse({path}, &mConfiguration, ""));
  // The file is removed once parsed, since the configuration now holds its contents.
  unlink(path);
  mApp = std::make_unique<SdlApp>("audio_tests", true, mConfiguration);
  mInitialised = mApp->init();
}

AudioHeadUnit::~AudioHeadUnit() {
  // The application shuts down before audio stops, and the device is uninstalled last.
  mApp->shutdown();
  mApp.reset();
  AudioCallback::shutdownPortAudio();
  installAudioDevice(nullptr);
}

bool AudioHeadUnit::connect() {
  mListener = phonepeer::TcpListener::open();
  if (!mListener) {
    mError = "no listener";
    return false;
  }
  mTransport = std::make_unique<LopaTransport>("127.0.0.1:" + std::to_string(mListener->port()));
  if (!mApp->getOvra()->start(mTransport.get(), &noteError, &mTransportError)) {
    mError = "the connection did not start";
    return false;
  }
  // Accepting only after start() works because the application dials the listener's port.
  auto stream = mListener->accept(testsupport::deadline());
  if (!stream) {
    mError = "no connection";
    return false;
  }
  phonepeer::PhonePeerOptions options;
  options.headUnitPings = phonepeer::PingPolicy::Answer;
  mPhone = std::make_unique<phonepeer::PhonePeer>(std::move(stream), options);
  if (!mPhone->establish()) {
    mError = mPhone->lastError();
    return false;
  }
  auto response = mPhone->discover();
  if (!response) {
    mError = mPhone->lastError();
    return false;
  }
  mDiscovery = *response;
  return true;
}

void startSdl() {
  // Overwrite flag 0 keeps any driver already set in the environment.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  ASSERT_EQ(TTF_Init(), 0);
}

void stopSdl() {
  TTF_Quit();
  SDL_Quit();
}

}  // namespace audiotest
