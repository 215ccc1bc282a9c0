// The head-unit application object. It owns the connection object and every
// desktop window and service endpoint of the head unit, builds them in a
// fixed order from the configuration, runs the main loop on the main thread
// (SDL events, redraws, the start of the connection and of the console),
// hands each SDL event to the window it belongs to, places the windows on the
// desktop and tears everything down in a safe order.
//
// Calling order: constructor, init, then run (which ends with shutdown) or,
// when init failed, shutdown; then the destructor, which shuts down what is
// still running if shutdown was not called.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AudioFocusManager.h"

class AudioMixer;
class AudioSource;
class CommandManager;
class Configuration;
class Microphone;
class Console;
class Echo;
class InstrumentCluster;
class Ovra;
class PlaybackStatus;
class ProtocolEndpointBase;
class Screen;
class SensorSource;
class TouchPad;
class TouchPadProxy;
class Transport;
class VirtualCar;
class Window;

// Codes of the SDL_USEREVENT events by which other threads hand work to the
// main loop. Every such event has the type SDL_USEREVENT itself.
enum SdlUserEventCode : Sint32 {
  // A display has a new picture; event.user.windowID is its window.
  kUserEventRedraw = 0,
  // Resize a display: event.user.windowID is its window, data1 and data2 the
  // width and height (as intptr_t).
  kUserEventResizeScreen = 1,
  // The phone asked for service discovery.
  kUserEventServiceDiscovery = 2,
  // Run data1 (a void (*)(void*)) with the argument data2 on the main thread.
  kUserEventRunOnMainThread = 3,
};

class SdlApp {
 public:
  SdlApp(const std::string& invocationName, bool headless, const Configuration& configuration);
  virtual ~SdlApp();
  SdlApp(const SdlApp&) = delete;
  SdlApp& operator=(const SdlApp&) = delete;

  // Builds the endpoints and windows; false when a step fails, leaving what
  // was built for shutdown and the destructor.
  bool init();
  // The main loop; returns after it has called shutdown. false when the loop
  // ended because the connection could not be started.
  bool run(Transport* transport);
  // Stops the connection and destroys the windows and endpoints in a safe
  // order. Tolerates a partly built application; a second call does nothing
  // more.
  void shutdown();

  // Ends the main loop (posts SDL_QUIT). Safe from any thread.
  void requestQuit();
  // The transport's error callback: ends the main loop. Any thread.
  static void ovraError(void* app);
  // Posts kUserEventServiceDiscovery. Any thread.
  void onServiceDiscovery();
  // Posts kUserEventRunOnMainThread. Any thread.
  void runOnMainThread(void (*function)(void*), void* argument);
  // Asks for a redraw of the window (kUserEventRedraw). Only one such event
  // waits per window: while one is pending, a later picture only replaces
  // what it will draw. Any thread.
  void postRedraw(Uint32 windowId);
  // True while a redraw event of the window waits to be drawn. Any thread.
  bool isRedrawPending(Uint32 windowId);
  // The idle main loop's wait: the next event, waiting at most timeoutMs;
  // false when none came. Pushed events end the wait at once. Main thread.
  bool waitForEvent(SDL_Event* event, Uint32 timeoutMs);
  // Pushes an event of that type (for SDL_USEREVENT with the code, window
  // id and data) and wakes the main loop. false when the queue refused it.
  // Any thread.
  bool postEvent(Uint32 type, Sint32 code, Uint32 windowId, void* data1, void* data2);

  // The built-in message font at that point size, opened once per size and
  // kept until the application is destroyed; null when it cannot be opened.
  // Safe from any thread.
  TTF_Font* getMessageFont(int pointSize);

  // Event routing, main thread. dispatchEvent routes every kind itself.
  void dispatchEvent(const SDL_Event& event, bool* redraw);
  void dispatchWindowEvent(const SDL_WindowEvent& event);
  void dispatchKeyboardEvent(const SDL_KeyboardEvent& event);
  void dispatchMouseButtonEvent(const SDL_MouseButtonEvent& event, bool* redraw);
  void dispatchMouseMotionEvent(const SDL_MouseMotionEvent& event, bool* redraw);
  void dispatchMouseWheelEvent(const SDL_MouseWheelEvent& event, bool* redraw);

  // Places the windows on the desktop; called once at the end of init.
  void layoutWindows();

  // A window's size, for the layout.
  struct WindowSize {
    int width;
    int height;
  };
  struct WindowPosition {
    int x;
    int y;
    bool operator==(const WindowPosition& other) const {
      return x == other.x && y == other.y;
    }
  };
  // Two rows: the displays side by side in the first, the auxiliary windows
  // in the second, 10 points apart and the rows 40 points apart. With the
  // desktop's bounds the rows are centred on it; otherwise they start at the
  // fallback origin. windowleft and windowtop of section general override
  // the origin. Returns the positions of the displays, then of the
  // auxiliary windows.
  static std::vector<WindowPosition> computeWindowRows(const Configuration& configuration,
                                                       const std::vector<WindowSize>& displays,
                                                       const std::vector<WindowSize>& auxiliaries,
                                                       WindowPosition fallbackOrigin,
                                                       const SDL_Rect* desktopBounds);

  // One audioconfig entry: an ovra::AudioStreamType, an ovra::MediaCodecType,
  // the sample rate in Hz, the bits per sample and the channel count.
  struct AudioConfigEntry {
    int streamType;
    int codec;
    int sampleRate;
    int bits;
    int channels;
  };
  // Reads the audioconfig setting (entries of five integers joined by ':').
  // The first bad entry is logged as "Invalid audioconfig setting. %s" and
  // makes the result false; *entries then holds the good entries before it.
  static bool parseAudioConfiguration(const std::string& text,
                                      std::vector<AudioConfigEntry>* entries);
  // Reads the navstatusconfig setting: five integers joined by ',' (minimum
  // interval in ms, cluster type, image height, image width, colour depth).
  // A bad setting is logged as "Invalid navstatusconfig setting. %s".
  static bool parseNavStatusConfiguration(const std::string& text, int values[5]);
  // A base-10 integer as the configuration's number fields are read: leading
  // white space and a sign allowed, the value ends at the first character
  // that is not a digit. false when the text does not begin with a number or
  // the number does not fit an int.
  static bool parseNumberField(const std::string& text, int* value);
  // Exactly `count` number fields joined by ',', each read as parseNumberField
  // reads it, into values[0 .. count-1]; false otherwise.
  static bool parseNumberFields(const std::string& text, size_t count, int* values);

  // What the windows, endpoints and commands read.
  Ovra* getOvra() const { return connection; }
  // The projected displays; exactly one, the main display.
  const std::vector<Screen*>& getDisplays() const { return displays; }
  AudioFocusManager* getAudioFocusManager() { return &audioFocusManager; }
  // The audio outputs, one per audio stream, in service-id order.
  const std::vector<std::unique_ptr<AudioMixer>>& getAudioMixers() const { return mAudioMixers; }
  // The microphone; null before init has built it.
  Microphone* getMicrophone() const { return mMicrophone.get(); }
  SensorSource* getSensorSource() const { return mSensorSource.get(); }
  VirtualCar* getVirtualCar() const { return mVirtualCar.get(); }
  const Configuration& getConfiguration() const { return *configuration; }
  bool isHeadless() const { return headless; }
  // The console commands and keyboard shortcuts; created by init, so null
  // before. Features register their commands with it during init, before
  // the console starts.
  CommandManager* getCommandManager() const { return mCommandManager.get(); }
  bool isPhoneNotResponding() const { return phoneNotResponding; }
  // The touchpad (windowed or fed by the proxy), or null.
  TouchPad* getTouchPad() const { return mTouchPad.get(); }
  // The optional status windows; null when not configured.
  InstrumentCluster* getInstrumentCluster() const { return mInstrumentCluster.get(); }
  PlaybackStatus* getPlaybackStatus() const { return mPlaybackStatus.get(); }

 private:
  // Registers an endpoint with the stack. A failure is logged and ends
  // init: an endpoint the stack does not know would never be reached.
  bool registerEndpoint(ProtocolEndpointBase* endpoint, const char* what);
  bool initSensorSource();
  bool initAudioOutputs();
  // A new audio output for a stream, registered with the stack.
  bool addAudioMixer(int streamType, int codec, int sampleRate, int bits, int channels);
  bool initTouchPad();
  // True when the event's window is the touchpad's own.
  bool isTouchPadWindow(Uint32 windowId) const;
  bool initInstrumentCluster();
  // The display whose window has that id, or null.
  Screen* findDisplay(Uint32 windowId) const;
  // Milliseconds until the main loop's next scheduled job: the periodic
  // redraw and the displays' frame-rate samples.
  Uint32 idleTimeoutMs(uint64_t now, uint64_t lastDrawTime) const;

  // Created by the constructor, destroyed by the destructor.
  Ovra* connection;
  AudioFocusManager audioFocusManager;
  // argv[0], handed to the console.
  std::string invocationName;
  // The projected displays, owned: the main display only.
  std::vector<Screen*> displays;
  // Built-in message fonts by point size, guarded by fontCacheLock.
  std::map<int, TTF_Font*> fontCache;
  SDL_mutex* fontCacheLock;
  // Windows with a redraw event in the queue, guarded by mRedrawLock.
  std::set<Uint32> mPendingRedraws;
  std::unique_ptr<SDL_mutex, void (*)(SDL_mutex*)> mRedrawLock;
  // Posted after every event this application pushes. With a video driver
  // that has no event source of its own to wait on (dummy, offscreen) the
  // idle main loop waits on it; main thread waits, any thread posts.
  std::unique_ptr<SDL_sem, void (*)(SDL_sem*)> mWakeUp;
  // Set by the main loop's wait when SDL itself waits and wakes (then
  // mWakeUp is not posted); read by any thread.
  std::atomic<bool> mSdlWaits{false};
  // Set on the main thread when the phone asked for service discovery.
  bool serviceDiscoverySeen = false;
  // Read by the displays' drawing; nothing sets it.
  bool phoneNotResponding = false;
  // Windows are created hidden.
  bool headless;
  // Owned by main.
  const Configuration* configuration;
  // Built by init, destroyed by the destructor (main thread). The
  // microphone's endpoint holds the Microphone as its callbacks.
  std::vector<std::unique_ptr<AudioMixer>> mAudioMixers;
  std::unique_ptr<AudioSource> mMicrophoneSource;
  std::shared_ptr<Microphone> mMicrophone;
  // The sensor endpoint, created by init and destroyed last by the
  // destructor. Its report operations lock their own state.
  std::unique_ptr<SensorSource> mSensorSource;
  // Created by init after the endpoints; the console thread and the main
  // thread call into its wrappers, which serialise themselves.
  std::unique_ptr<VirtualCar> mVirtualCar;
  // Created by init on the main thread, destroyed by the destructor; its
  // tables are read-only once init has returned.
  std::unique_ptr<CommandManager> mCommandManager;
  // The console reader; created by init, started on the main loop's first
  // idle turn, stopped (its thread joined) by shutdown, destroyed by the
  // destructor before the command manager. Main thread.
  std::unique_ptr<Console> mConsole;
  // Created by init, destroyed by shutdown; main thread. The proxy feeds the
  // touchpad from its own thread, so shutdown destroys the proxy (ending
  // that thread) before the displays and the touchpad.
  std::unique_ptr<TouchPadProxy> mTouchPadProxy;
  std::unique_ptr<TouchPad> mTouchPad;
  std::unique_ptr<Echo> mEcho;
  // The optional status windows, main thread; destroyed by shutdown once the
  // connection has stopped.
  std::unique_ptr<InstrumentCluster> mInstrumentCluster;
  std::unique_ptr<PlaybackStatus> mPlaybackStatus;
};
