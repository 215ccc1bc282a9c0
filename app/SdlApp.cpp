#include "SdlApp.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

#include "AudioDevice.h"
#include "AudioMixer.h"
#include "AudioSource.h"
#include "CommandManager.h"
#include "Configuration.h"
#include "Console.h"
#include "DisplayConfiguration.h"
#include "ControllerCallbacks.h"
#include "Echo.h"
#include "InstrumentCluster.h"
#include "Log.h"
#include "Microphone.h"
#include "Ovra.h"
#include "PlaybackStatus.h"
#include "ProtocolEndpointBase.h"
#include "Screen.h"
#include "SensorSource.h"
#include "VirtualCar.h"
#include "TouchPad.h"
#include "TouchPadProxy.h"
#include "SdlMutexGuard.h"
#include "Window.h"
#include "fonts.h"
#include "ini_parser.h"
#include "protos.pb.h"
#include "util.h"

namespace {

// Redraw every window at least this often (half a second, plus one).
constexpr uint64_t kRedrawIntervalNanos = 500000001ULL;
// The longest idle wait: the periodic redraw comes sooner anyway.
constexpr Uint32 kMaxIdleWaitMs = 500;
// Gap between windows of a row, and between the two rows.
constexpr int kWindowGap = 10;
constexpr int kRowGap = 40;

}  // namespace

SdlApp::SdlApp(const std::string& invocationName, bool headless,
               const Configuration& configuration)
    : connection(new Ovra()),
      audioFocusManager(this),
      invocationName(invocationName),
      fontCacheLock(SDL_CreateMutex()),
      mRedrawLock(SDL_CreateMutex(), SDL_DestroyMutex),
      mWakeUp(SDL_CreateSemaphore(0), SDL_DestroySemaphore),
      headless(headless),
      configuration(&configuration) {
  // The main display; further displays of the configuration get no Screen.
  displays.push_back(new Screen(this, 0, ""));
}

SdlApp::~SdlApp() {
  // An application destroyed without shutdown (a failed start, a test) still
  // stops its threads and releases its windows and endpoints; after a
  // shutdown this does nothing more. Every thread that calls into what
  // follows has stopped then.
  shutdown();
  mVirtualCar.reset();
  // The console's reader was joined by shutdown.
  mConsole.reset();
  // The microphone source, and with it the Microphone, then the audio
  // outputs: their streams close before the connection goes. Capture stops
  // first, since its thread sends through the source.
  if (mMicrophone) {
    mMicrophone->stop();
  }
  mMicrophoneSource.reset();
  mMicrophone.reset();
  mAudioMixers.clear();
  delete connection;
  connection = nullptr;
  for (auto& entry : fontCache) {
    TTF_CloseFont(entry.second);
  }
  fontCache.clear();
  SDL_DestroyMutex(fontCacheLock);
  mCommandManager.reset();
  mSensorSource.reset();
}

bool SdlApp::init() {
  // 1. The controller callbacks and the connection object.
  auto callbacks = std::make_shared<ControllerCallbacks>(&audioFocusManager, this);
  if (!connection->init(*configuration, callbacks)) {
    utils::Log::E("Failed to initialize Ovra.");
    return false;
  }
  // 2. The session configuration announced in service discovery.
  connection->mController.mSessionConfiguration = configuration->GetSessionConfig();

  // 3. The displays' decoders.
  for (Screen* display : displays) {
    if (!display->init()) {
      utils::Log::E("Can't init screen(s)");
      return false;
    }
  }

  // 4. The sensor source, always the first endpoint, offering every sensor
  // type the configuration enables.
  if (!initSensorSource()) {
    return false;
  }

  // 5. The displays' video sinks and input sources, from the last display to
  // the first. A false result (a bad videoconfig, a failed registration)
  // fails init: the display's endpoints would not be reachable.
  for (auto display = displays.rbegin(); display != displays.rend(); ++display) {
    if (!(*display)->Register()) {
      return false;
    }
  }

  // 6. The audio outputs.
  if (!initAudioOutputs()) {
    return false;
  }

  // 7. The displays' windows.
  for (Screen* display : displays) {
    if (!display->initScreen(headless)) {
      for (Screen* each : displays) {
        each->stop();
      }
      return false;
    }
  }

  // 8. The touchpad.
  if (!initTouchPad()) {
    return false;
  }

  // 9. The instrument cluster.
  if (!initInstrumentCluster()) {
    return false;
  }

  // 10. The playback status window.
  if (configuration->HasPlaybackStatus()) {
    mPlaybackStatus = std::make_unique<PlaybackStatus>(this, connection);
    if (!mPlaybackStatus->isRegistered()) {
      return false;
    }
  }

  // 11. The echo vendor extension.
  if (configuration->HasEcho()) {
    mEcho = std::make_unique<Echo>(connection);
  }

  // 12. The microphone, always (whether the mic commands exist is the
  // configuration's choice).
  mMicrophoneSource = std::make_unique<AudioSource>(
      static_cast<unsigned char>(connection->nextServiceId++), connection->router());
  mMicrophone = std::make_shared<Microphone>(mMicrophoneSource.get());
  mMicrophoneSource->mCallbacks = mMicrophone;
  mMicrophoneSource->setConfig(Microphone::kSampleRate, 16, 1);
  if (!registerEndpoint(mMicrophoneSource.get(), "microphone")) {
    return false;
  }

  // 13. The virtual car; it reports the initial night mode, driving status
  // and toll card, which the sensor source keeps until the phone asks.
  mVirtualCar =
      std::make_unique<VirtualCar>(*configuration, mSensorSource.get(), mMicrophone.get());

  // 14. The command manager with the built-in commands.
  mCommandManager = CommandManager::Create(mVirtualCar.get(), this);

  // 15. A "keycode" command for every key code that some display enables,
  // in the order of the key-code name table.
  std::set<int> keycodes;
  for (Screen* display : displays) {
    const DisplayConfiguration* displayConfiguration = display->getDisplayConfiguration();
    if (displayConfiguration != nullptr) {
      keycodes.insert(displayConfiguration->GetKeycodes().begin(),
                      displayConfiguration->GetKeycodes().end());
    }
  }
  for (const ini_parser::KeyCodeInfo& info : ini_parser::kKeyCodeInfo) {
    if (keycodes.count(info.code) != 0) {
      mCommandManager->RegisterKeyCode(info.code, info.name);
    }
  }

  // 16. The console, started by the main loop.
  mConsole = std::make_unique<Console>(mCommandManager.get(), invocationName, this);

  // 17. The window layout.
  layoutWindows();
  return true;
}

bool SdlApp::initSensorSource() {
  const std::vector<ovra::FuelType> fuels = configuration->GetFuels();
  mSensorSource = std::make_unique<SensorSource>(
      static_cast<unsigned char>(connection->nextServiceId++), connection->router(),
      static_cast<uint32_t>(configuration->GetLocationCharacterization()),
      std::set<ovra::FuelType>(fuels.begin(), fuels.end()), configuration->GetEvConnectors());
  std::vector<int> types;
  util::getSensorTypes(&types);
  for (int type : types) {
    if (configuration->IsSensorSupported(type)) mSensorSource->mSensorTypes.insert(type);
  }
  return registerEndpoint(mSensorSource.get(), "sensor source");
}

bool SdlApp::registerEndpoint(ProtocolEndpointBase* endpoint, const char* what) {
  if (connection->registerService(endpoint)) {
    return true;
  }
  utils::Log::E("Failed to register the %s service (service id %d).", what,
                endpoint != nullptr ? static_cast<int>(endpoint->serviceId()) : -1);
  return false;
}

bool SdlApp::parseNumberField(const std::string& text, int* value) {
  const char* cursor = text.c_str();
  return util::readInteger(&cursor, value);
}

bool SdlApp::parseNumberFields(const std::string& text, size_t count, int* values) {
  std::vector<std::string> fields;
  util::split(text, ',', &fields);
  if (fields.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!parseNumberField(fields[i], &values[i])) return false;
  }
  return true;
}

bool SdlApp::parseAudioConfiguration(const std::string& text,
                                     std::vector<AudioConfigEntry>* entries) {
  std::vector<std::string> items;
  util::split(text, ':', &items);
  for (const std::string& item : items) {
    int values[5];
    // The stream type and the codec end up in enum fields of the service
    // description: a value outside the enum could not be announced.
    const bool good = parseNumberFields(item, 5, values) &&
                      ovra::AudioStreamType_IsValid(values[0]) &&
                      ovra::MediaCodecType_IsValid(values[1]);
    if (!good) {
      utils::Log::E("Invalid audioconfig setting. %s", item.c_str());
      return false;
    }
    // Samples are played in their own format; one the output cannot play
    // is refused here rather than played as noise.
    SampleFormat format;
    if (!sampleFormatForBits(values[3], &format)) {
      utils::Log::E("Invalid audioconfig setting. %s", item.c_str());
      utils::Log::E("Audio samples must have 16, 24 or 32 bits, not %d.", values[3]);
      return false;
    }
    entries->push_back(AudioConfigEntry{values[0], values[1], values[2], values[3], values[4]});
  }
  return true;
}

bool SdlApp::parseNavStatusConfiguration(const std::string& text, int values[5]) {
  // The cluster type ends up in an enum field of the service description.
  if (!parseNumberFields(text, 5, values) ||
      !ovra::NavigationStatusService_InstrumentClusterType_IsValid(values[1])) {
    utils::Log::E("Invalid navstatusconfig setting. %s", text.c_str());
    return false;
  }
  return true;
}

bool SdlApp::initAudioOutputs() {
  const std::string text = configuration->GetAudioConfiguration();
  if (!text.empty()) {
    std::vector<AudioConfigEntry> entries;
    const bool good = parseAudioConfiguration(text, &entries);
    // Entries group into one output per stream type and codec, in order of
    // first appearance; the outputs of the good entries before a bad one
    // stay for the teardown.
    for (const AudioConfigEntry& entry : entries) {
      AudioMixer* existing = nullptr;
      for (const auto& mixer : mAudioMixers) {
        if (mixer->streamType() == entry.streamType && mixer->codecType() == entry.codec) {
          existing = mixer.get();
        }
      }
      if (existing != nullptr) {
        existing->addSupportedConfiguration(entry.sampleRate, entry.bits, entry.channels);
      } else if (!addAudioMixer(entry.streamType, entry.codec, entry.sampleRate, entry.bits,
                                entry.channels)) {
        return false;
      }
    }
    return good;
  }
  const int codec = configuration->GetAudioCodec();
  if (configuration->HasGuidanceStream()) {
    if (!addAudioMixer(ovra::AUDIO_STREAM_GUIDANCE, codec, 16000, 16, 1)) return false;
    mAudioMixers.back()->addSupportedConfiguration(48000, 16, 1);
  }
  if (configuration->HasSystemAudioStream() &&
      !addAudioMixer(ovra::AUDIO_STREAM_SYSTEM_AUDIO, codec, 16000, 16, 1)) {
    return false;
  }
  if (configuration->HasMediaStream() &&
      !addAudioMixer(ovra::AUDIO_STREAM_MEDIA, codec, 48000, 16, 2)) {
    return false;
  }
  return true;
}

bool SdlApp::addAudioMixer(int streamType, int codec, int sampleRate, int bits, int channels) {
  mAudioMixers.push_back(
      std::make_unique<AudioMixer>(connection, streamType, codec, sampleRate, bits, channels));
  return registerEndpoint(&mAudioMixers.back()->sink(), "audio");
}

bool SdlApp::isTouchPadWindow(Uint32 windowId) const {
  // Window id 0 belongs to no window; a windowless touchpad has none.
  return mTouchPad && mTouchPad->isWindowed() && windowId != 0 &&
         mTouchPad->getWindowID() == static_cast<int>(windowId);
}

bool SdlApp::initTouchPad() {
  // The main display's input source; registered in step 5, so it exists.
  InputSource* input = displays[0]->getInputSource();
  const int port = configuration->GetTouchPadPort();
  if (port != -1) {
    // A touchpad application relayed over local TCP.
    mTouchPadProxy = std::make_unique<TouchPadProxy>(port);
    if (!mTouchPadProxy->init()) {
      mTouchPadProxy.reset();
      return false;
    }
    mTouchPad = std::make_unique<TouchPad>(
        input, configuration->HasTouchPadForUiNavigation(), false, mTouchPadProxy->getWidth(),
        mTouchPadProxy->getHeight(), mTouchPadProxy->getPhysicalWidth(),
        mTouchPadProxy->getPhysicalHeight(), configuration->HasTouchPadForUiAbsolute(),
        configuration->HasTouchPadForTapAsSelect());
    mTouchPadProxy->start(mTouchPad.get());
  } else if (configuration->HasTouchPad()) {
    // The touchpad's own window of 240 x 240 points (55 x 55 mm).
    mTouchPad = std::make_unique<TouchPad>(
        input, configuration->HasTouchPadForUiNavigation(), true, 240, 240, 55, 55,
        configuration->HasTouchPadForUiAbsolute(), configuration->HasTouchPadForTapAsSelect());
  }
  return true;
}

bool SdlApp::initInstrumentCluster() {
  bool navigation = true;
  bool phone = true;
  if (!configuration->HasInstrumentCluster()) {
    navigation = configuration->HasNavCluster();
    phone = configuration->HasPhoneCluster();
  }
  if (!navigation && !phone) {
    return true;
  }
  const std::string text = configuration->GetNavStatusConfiguration();
  if (text.empty()) {
    mInstrumentCluster = std::make_unique<InstrumentCluster>(this, connection, navigation, phone);
  } else {
    int values[5];
    if (!parseNavStatusConfiguration(text, values)) {
      return false;
    }
    mInstrumentCluster = std::make_unique<InstrumentCluster>(
        this, connection, values[0], values[1], values[2], values[3], values[4], phone);
  }
  // An endpoint the stack does not know would never be reached.
  return mInstrumentCluster->isRegistered();
}

bool SdlApp::run(Transport* transport) {
  uint64_t lastDrawTime = 0;
  bool connectionStarted = false;
  bool startFailed = false;
  SDL_Event event;
  // An event that the last idle wait returned, not yet handled.
  bool waiting = false;
  for (;;) {
    const uint64_t now = getCurrentNanos();
    for (Screen* display : displays) {
      display->run(now);
    }
    if (waiting || SDL_PollEvent(&event)) {
      waiting = false;
      if (event.type == SDL_QUIT) {
        break;
      }
      bool redraw = false;
      dispatchEvent(event, &redraw);
      if (redraw) {
        lastDrawTime = 0;
      }
      continue;
    }
    if (now - lastDrawTime < kRedrawIntervalNanos) {
      // Idle: sleep until an event comes or the next job is due.
      waiting = waitForEvent(&event, idleTimeoutMs(now, lastDrawTime));
      continue;
    }
    // An idle turn with a redraw due; the first one starts the connection.
    if (!connectionStarted) {
      if (!connection->start(transport, ovraError, this)) {
        utils::Log::E("Failed to start Ovra.");
        startFailed = true;
        break;
      }
      connectionStarted = true;
      if (mConsole) mConsole->start();
    }
    {
      // The drawing below shows the newest pictures; a picture that comes
      // later asks again.
      SdlMutexGuard guard(mRedrawLock.get());
      mPendingRedraws.clear();
    }
    for (Screen* display : displays) {
      display->drawScreen();
    }
    if (mTouchPad && mTouchPad->isWindowed()) {
      mTouchPad->drawScreen();
    }
    if (mInstrumentCluster) mInstrumentCluster->drawScreen();
    if (mPlaybackStatus) mPlaybackStatus->drawScreen();
    lastDrawTime = now;
  }
  shutdown();
  return !startFailed;
}

Uint32 SdlApp::idleTimeoutMs(uint64_t now, uint64_t lastDrawTime) const {
  uint64_t nanos = kRedrawIntervalNanos - (now - lastDrawTime);
  for (const Screen* display : displays) {
    nanos = std::min(nanos, display->nanosUntilSample(now));
  }
  // Rounded up: waking before the job is due would only mean another wait.
  const uint64_t millis = (nanos + 999999) / 1000000;
  return static_cast<Uint32>(std::min<uint64_t>(millis, kMaxIdleWaitMs));
}

bool SdlApp::waitForEvent(SDL_Event* event, Uint32 timeoutMs) {
  // SDL itself waits on the windowing system and is woken by pushed events;
  // without one (dummy, offscreen) it would poll every millisecond, and the
  // application's own pushes wake the loop instead.
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool sdlWaits =
      driver != nullptr && SDL_strcmp(driver, "dummy") != 0 && SDL_strcmp(driver, "offscreen") != 0;
  mSdlWaits = sdlWaits;
  if (sdlWaits) {
    return SDL_WaitEventTimeout(event, static_cast<int>(timeoutMs)) == 1;
  }
  if (SDL_PollEvent(event)) {
    return true;
  }
  SDL_SemWaitTimeout(mWakeUp.get(), timeoutMs);
  return SDL_PollEvent(event) == 1;
}

void SdlApp::shutdown() {
  // The displays' decoder threads end.
  for (Screen* display : displays) {
    display->stop();
  }
  // The console's reader is woken and joined: a line it reads from now on
  // is dropped.
  if (mConsole) mConsole->stop();
  // No thread delivers protocol callbacks once this returns.
  connection->shutdown();
  // The proxy's thread ends before the touchpad and the input source it
  // reports to go.
  if (mTouchPadProxy) {
    mTouchPadProxy->destroy();
    mTouchPadProxy.reset();
  }
  for (Screen* display : displays) {
    delete display;
  }
  displays.clear();
  mTouchPad.reset();
  mInstrumentCluster.reset();
  mPlaybackStatus.reset();
  mEcho.reset();
}

bool SdlApp::postEvent(Uint32 type, Sint32 code, Uint32 windowId, void* data1, void* data2) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  if (type == SDL_USEREVENT) {
    event.user.code = code;
    event.user.windowID = windowId;
    event.user.data1 = data1;
    event.user.data2 = data2;
  }
  if (SDL_PushEvent(&event) != 1) {
    return false;
  }
  if (!mSdlWaits) {
    SDL_SemPost(mWakeUp.get());
  }
  return true;
}

bool SdlApp::isRedrawPending(Uint32 windowId) {
  SdlMutexGuard guard(mRedrawLock.get());
  return mPendingRedraws.count(windowId) != 0;
}

void SdlApp::postRedraw(Uint32 windowId) {
  {
    SdlMutexGuard guard(mRedrawLock.get());
    // One is waiting already: it draws the newest picture.
    if (!mPendingRedraws.insert(windowId).second) {
      return;
    }
  }
  if (!postEvent(SDL_USEREVENT, kUserEventRedraw, windowId, nullptr, nullptr)) {
    SdlMutexGuard guard(mRedrawLock.get());
    mPendingRedraws.erase(windowId);
  }
}

void SdlApp::requestQuit() { postEvent(SDL_QUIT, 0, 0, nullptr, nullptr); }

void SdlApp::ovraError(void* app) { static_cast<SdlApp*>(app)->requestQuit(); }

void SdlApp::onServiceDiscovery() {
  postEvent(SDL_USEREVENT, kUserEventServiceDiscovery, 0, nullptr, nullptr);
}

void SdlApp::runOnMainThread(void (*function)(void*), void* argument) {
  postEvent(SDL_USEREVENT, kUserEventRunOnMainThread, 0, reinterpret_cast<void*>(function),
            argument);
}

TTF_Font* SdlApp::getMessageFont(int pointSize) {
  SdlMutexGuard guard(fontCacheLock);
  TTF_Font* font = nullptr;
  auto found = fontCache.find(pointSize);
  if (found != fontCache.end()) {
    font = found->second;
  } else {
    SDL_RWops* data = SDL_RWFromConstMem(fonts::kWqyMicroHei, static_cast<int>(fonts::kWqyMicroHeiSize));
    font = data != nullptr ? TTF_OpenFontRW(data, 1, pointSize) : nullptr;
    if (font == nullptr) {
      utils::Log::E("Builtin font failed to load");
    } else {
      fontCache[pointSize] = font;
    }
  }
  return font;
}

void SdlApp::dispatchEvent(const SDL_Event& event, bool* redraw) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      dispatchKeyboardEvent(event.key);
      break;
    case SDL_WINDOWEVENT:
      dispatchWindowEvent(event.window);
      break;
    case SDL_MOUSEMOTION:
      dispatchMouseMotionEvent(event.motion, redraw);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      dispatchMouseButtonEvent(event.button, redraw);
      break;
    case SDL_MOUSEWHEEL:
      dispatchMouseWheelEvent(event.wheel, redraw);
      break;
    case SDL_USEREVENT:
      switch (event.user.code) {
        case kUserEventRedraw:
          *redraw = true;
          break;
        case kUserEventResizeScreen:
          for (Screen* display : displays) {
            if (display->getWindowID() == static_cast<int>(event.user.windowID)) {
              const int width = static_cast<int>(reinterpret_cast<intptr_t>(event.user.data1));
              const int height = static_cast<int>(reinterpret_cast<intptr_t>(event.user.data2));
              if (!display->initScreen(width, height, headless)) {
                requestQuit();
              }
              break;
            }
          }
          break;
        case kUserEventServiceDiscovery:
          serviceDiscoverySeen = true;
          break;
        case kUserEventRunOnMainThread: {
          auto function = reinterpret_cast<void (*)(void*)>(event.user.data1);
          if (function != nullptr) {
            function(event.user.data2);
          }
          break;
        }
        default:
          utils::Log::E("Unhandled SDL_USEREVENT code %d", event.user.code);
          requestQuit();
          break;
      }
      break;
    default:
      break;
  }
}

void SdlApp::dispatchWindowEvent(const SDL_WindowEvent& event) {
  // Closing any window ends the program.
  if (event.event == SDL_WINDOWEVENT_CLOSE) {
    requestQuit();
    return;
  }
  for (Screen* display : displays) {
    if (display->getWindowID() == static_cast<int>(event.windowID)) {
      display->dispatchWindowEvent(event);
      return;
    }
  }
  if (isTouchPadWindow(event.windowID)) {
    if (!displays.empty()) {
      displays[0]->setInputFocus(event);
    }
    mTouchPad->dispatchWindowEvent(event);
    return;
  }
  if (mInstrumentCluster &&
      mInstrumentCluster->getWindowID() == static_cast<int>(event.windowID)) {
    mInstrumentCluster->dispatchWindowEvent(event);
  }
}

Screen* SdlApp::findDisplay(Uint32 windowId) const {
  for (Screen* display : displays) {
    if (windowId != 0 && display->getWindowID() == static_cast<int>(windowId)) {
      return display;
    }
  }
  return nullptr;
}

void SdlApp::dispatchKeyboardEvent(const SDL_KeyboardEvent& event) {
  Screen* display = findDisplay(event.windowID);
  if (display != nullptr) {
    if (mCommandManager) {
      mCommandManager->ProcessKeyboardEvent(display, event);
    }
    return;
  }
  if (isTouchPadWindow(event.windowID)) {
    mTouchPad->dispatchKeyboardEvent(event);
  }
}

void SdlApp::dispatchMouseButtonEvent(const SDL_MouseButtonEvent& event, bool* redraw) {
  Screen* display = findDisplay(event.windowID);
  if (display != nullptr) {
    display->dispatchMouseButtonEvent(event, redraw);
    return;
  }
  if (isTouchPadWindow(event.windowID)) {
    mTouchPad->dispatchMouseButtonEvent(event);
    *redraw = true;
  }
}

void SdlApp::dispatchMouseMotionEvent(const SDL_MouseMotionEvent& event, bool* redraw) {
  Screen* display = findDisplay(event.windowID);
  if (display != nullptr) {
    display->dispatchMouseMotionEvent(event, redraw);
    return;
  }
  if (isTouchPadWindow(event.windowID)) {
    mTouchPad->dispatchMouseMotionEvent(event);
    *redraw = true;
  }
}

void SdlApp::dispatchMouseWheelEvent(const SDL_MouseWheelEvent& event, bool* redraw) {
  Screen* display = findDisplay(event.windowID);
  if (display != nullptr) {
    display->dispatchMouseWheelEvent(event, redraw);
  }
}

std::vector<SdlApp::WindowPosition> SdlApp::computeWindowRows(
    const Configuration& configuration, const std::vector<WindowSize>& displays,
    const std::vector<WindowSize>& auxiliaries, WindowPosition fallbackOrigin,
    const SDL_Rect* desktopBounds) {
  int rowWidth = 0;
  int rowHeight = 0;
  for (size_t i = 0; i < displays.size(); ++i) {
    rowWidth += displays[i].width + (i > 0 ? kWindowGap : 0);
    rowHeight = std::max(rowHeight, displays[i].height);
  }
  int x0 = fallbackOrigin.x;
  int y0 = fallbackOrigin.y;
  if (desktopBounds != nullptr) {
    int auxWidth = 0;
    int auxHeight = 0;
    for (const WindowSize& size : auxiliaries) {
      auxWidth += size.width + kWindowGap;
      auxHeight = std::max(auxHeight, size.height);
    }
    y0 = std::max(0, (desktopBounds->h - rowHeight - auxHeight - kRowGap) / 2);
    x0 = std::max(0, (desktopBounds->w - std::max(rowWidth, auxWidth)) / 2);
  }
  x0 = configuration.GetInteger("general", "windowleft", x0);
  y0 = configuration.GetInteger("general", "windowtop", y0);

  std::vector<WindowPosition> positions;
  int x = x0;
  for (const WindowSize& size : displays) {
    positions.push_back(WindowPosition{x, y0});
    x += size.width + kWindowGap;
  }
  x = x0;
  const int y = y0 + rowHeight + kRowGap;
  for (const WindowSize& size : auxiliaries) {
    positions.push_back(WindowPosition{x, y});
    x += size.width + kWindowGap;
  }
  return positions;
}

void SdlApp::layoutWindows() {
  std::vector<Window*> displays(this->displays.begin(), this->displays.end());
  std::vector<Window*> auxiliaries;
  if (mTouchPad && mTouchPad->isWindowed()) {
    auxiliaries.push_back(mTouchPad.get());
  }
  // In this order: the touchpad when it has its own window, the cluster and
  // the playback-status window.
  if (mInstrumentCluster) auxiliaries.push_back(mInstrumentCluster.get());
  if (mPlaybackStatus) auxiliaries.push_back(mPlaybackStatus.get());
  if (displays.empty()) {
    return;
  }
  SDL_Window* first = SDL_GetWindowFromID(static_cast<Uint32>(displays[0]->getWindowID()));
  int firstX = 0;
  int firstY = 0;
  if (first != nullptr) {
    SDL_GetWindowPosition(first, &firstX, &firstY);
  }
  if (displays.size() == 1 && auxiliaries.empty()) {
    // A lone display stays where SDL placed it unless the configuration
    // places it.
    if (configuration->IsPropertySet("general", "windowleft") ||
        configuration->IsPropertySet("general", "windowtop")) {
      displays[0]->setWindowPosition(configuration->GetInteger("general", "windowleft", firstX),
                                     configuration->GetInteger("general", "windowtop", firstY));
    }
    return;
  }
  std::vector<WindowSize> displaySizes;
  for (Window* window : displays) {
    WindowSize size{0, 0};
    window->getWindowSize(&size.width, &size.height);
    displaySizes.push_back(size);
  }
  std::vector<WindowSize> auxiliarySizes;
  for (Window* window : auxiliaries) {
    WindowSize size{0, 0};
    window->getWindowSize(&size.width, &size.height);
    auxiliarySizes.push_back(size);
  }
  int displayIndex = first != nullptr ? SDL_GetWindowDisplayIndex(first) : 0;
  if (displayIndex < 0) {
    displayIndex = 0;
  }
  SDL_Rect bounds;
  const bool haveBounds = SDL_GetDisplayBounds(displayIndex, &bounds) == 0;
  const std::vector<WindowPosition> positions =
      computeWindowRows(*configuration, displaySizes, auxiliarySizes,
                        WindowPosition{firstX, firstY}, haveBounds ? &bounds : nullptr);
  size_t next = 0;
  for (Window* window : displays) {
    window->setWindowPosition(positions[next].x, positions[next].y);
    ++next;
  }
  for (Window* window : auxiliaries) {
    window->setWindowPosition(positions[next].x, positions[next].y);
    ++next;
  }
}
