#include "SdlApp.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "Configuration.h"
#include "ControllerCallbacks.h"
#include "Log.h"
#include "Ovra.h"
#include "ProtocolEndpointBase.h"
#include "Screen.h"
#include "Window.h"
#include "fonts.h"
#include "protos.pb.h"
#include "util.h"

namespace {

// Redraw every window at least this often (half a second, plus one).
constexpr uint64_t kRedrawIntervalNanos = 500000001ULL;
// Sleep of an idle main-loop turn.
constexpr Uint32 kIdleSleepMs = 5;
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
  // TODO(console): destroy the console once its reader has ended; otherwise
  // leave it to the end of the process.
  // TODO(virtual car): destroy the virtual car.
  // TODO(microphone): destroy the microphone source (and with it the
  // Microphone).
  // TODO(audio): destroy the audio mixers.
  delete connection;
  connection = nullptr;
  for (auto& entry : fontCache) {
    TTF_CloseFont(entry.second);
  }
  fontCache.clear();
  SDL_DestroyMutex(fontCacheLock);
  // TODO(commands): destroy the command manager.
  // TODO(sensors): destroy the sensor source.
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

  // 4. TODO(sensors): the sensor source with the next service id (always the
  // first endpoint), the location characterisation, the fuel and EV
  // connector sets and every supported sensor type of util::getSensorTypes;
  // register it with registerEndpoint.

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

  // 8. TODO(touchpad): with GetTouchPadPort() not -1, a TouchPadProxy for the
  // port (init false: destroy it and fail; true: the windowless TouchPad
  // with the handshake's sizes, then TouchPadProxy::start); otherwise, with
  // HasTouchPad(), the windowed TouchPad of 240 x 240 (55 x 55 mm).

  // 9. The instrument cluster.
  if (!initInstrumentCluster()) {
    return false;
  }

  // 10. TODO(playback): with HasPlaybackStatus(), a PlaybackStatus with this
  // application and the connection.

  // 11. TODO(echo): with HasEcho(), an Echo with the connection.

  // 12. TODO(microphone): always the microphone's AudioSource with the next
  // service id, its Microphone as the source's callbacks, setConfig(16000,
  // 16, 1), registered with registerEndpoint.

  // 13. TODO(virtual car): a VirtualCar with the configuration, the sensor
  // source and the microphone.

  // 14. TODO(commands): CommandManager::Create(virtual car, this).

  // 15. TODO(commands): RegisterKeyCode for every row of
  // ini_parser::kKeyCodeInfo, in table order, whose code is among the
  // displays' key codes.

  // 16. TODO(console): a Console with the command manager, the invocation
  // name and this application.

  // 17. The window layout.
  layoutWindows();
  return true;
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
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || number < INT_MIN || number > INT_MAX) {
    return false;
  }
  *value = static_cast<int>(number);
  return true;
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
    // TODO(audio): for each entry in order, an existing AudioMixer with the
    // same stream type and codec takes it with addSupportedConfiguration;
    // otherwise a new AudioMixer(connection, stream type, codec, rate, bits,
    // channels) is appended. The mixers of the good entries before a bad one
    // stay for the teardown.
    return good;
  }
  // TODO(audio): codec = GetAudioCodec(); with HasGuidanceStream() an
  // AudioMixer(connection, 1, codec, 16000, 16, 1) plus the configuration
  // (48000, 16, 1); with HasSystemAudioStream() an AudioMixer(connection, 2,
  // codec, 16000, 16, 1); with HasMediaStream() an AudioMixer(connection, 3,
  // codec, 48000, 16, 2); in this order.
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
    // TODO(cluster): InstrumentCluster(this, connection, navigation, phone).
    return true;
  }
  int values[5];
  if (!parseNavStatusConfiguration(text, values)) {
    return false;
  }
  // TODO(cluster): InstrumentCluster(this, connection, values[0] .. values[4],
  // phone).
  return true;
}

bool SdlApp::run(Transport* transport) {
  uint64_t lastDrawTime = 0;
  bool connectionStarted = false;
  bool startFailed = false;
  for (;;) {
    const uint64_t now = getCurrentNanos();
    for (Screen* display : displays) {
      display->run(now);
    }
    SDL_Event event;
    if (SDL_PollEvent(&event)) {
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
      SDL_Delay(kIdleSleepMs);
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
      // TODO(console): Console::start().
    }
    for (Screen* display : displays) {
      display->drawScreen();
    }
    // TODO(touchpad), TODO(cluster), TODO(playback): drawScreen() on the
    // touchpad when it has its own window, the cluster and the
    // playback-status window.
    lastDrawTime = now;
  }
  shutdown();
  return !startFailed;
}

void SdlApp::shutdown() {
  // The displays' decoder threads end.
  for (Screen* display : displays) {
    display->stop();
  }
  // TODO(console): Console::stop(): a line its reader reads from now on is
  // dropped.
  // No thread delivers protocol callbacks once this returns.
  connection->shutdown();
  // TODO(touchpad): destroy the touchpad proxy (its thread ends first).
  for (Screen* display : displays) {
    delete display;
  }
  displays.clear();
  // TODO(touchpad), TODO(cluster), TODO(playback), TODO(echo): destroy the
  // touchpad, the instrument cluster, the playback-status window and the
  // echo extension; clear each pointer.
}

void SdlApp::postEvent(Uint32 type, Sint32 code, Uint32 windowId, void* data1, void* data2) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  if (type == SDL_USEREVENT) {
    event.user.code = code;
    event.user.windowID = windowId;
    event.user.data1 = data1;
    event.user.data2 = data2;
  }
  SDL_PushEvent(&event);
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
  SDL_LockMutex(fontCacheLock);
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
  SDL_UnlockMutex(fontCacheLock);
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
  // TODO(touchpad): the touchpad's window: Screen::setInputFocus(event) on the
  // main display, then TouchPad::dispatchWindowEvent(event).
  // TODO(cluster): the cluster's window: InstrumentCluster::dispatchWindowEvent.
}

void SdlApp::dispatchKeyboardEvent(const SDL_KeyboardEvent& event) {
  // TODO(commands): a display's window:
  // CommandManager::ProcessKeyboardEvent(display, event).
  // TODO(touchpad): the touchpad's window: TouchPad::dispatchKeyboardEvent.
  static_cast<void>(event);
}

void SdlApp::dispatchMouseButtonEvent(const SDL_MouseButtonEvent& event, bool* redraw) {
  // TODO(screen): a display's window: Screen::dispatchMouseButtonEvent(event,
  // redraw).
  // TODO(touchpad): the touchpad's window:
  // TouchPad::dispatchMouseButtonEvent(event) and *redraw = true.
  static_cast<void>(event);
  static_cast<void>(redraw);
}

void SdlApp::dispatchMouseMotionEvent(const SDL_MouseMotionEvent& event, bool* redraw) {
  // TODO(screen): a display's window: Screen::dispatchMouseMotionEvent(event,
  // redraw).
  // TODO(touchpad): the touchpad's window:
  // TouchPad::dispatchMouseMotionEvent(event) and *redraw = true.
  static_cast<void>(event);
  static_cast<void>(redraw);
}

void SdlApp::dispatchMouseWheelEvent(const SDL_MouseWheelEvent& event, bool* redraw) {
  // TODO(screen): a display's window only:
  // Screen::dispatchMouseWheelEvent(event, redraw).
  static_cast<void>(event);
  static_cast<void>(redraw);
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
  // TODO(touchpad), TODO(cluster), TODO(playback): in this order, the
  // touchpad when it has its own window, the cluster and the
  // playback-status window.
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
