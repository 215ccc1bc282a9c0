// The instrument cluster: an optional desktop window that shows, as text, the
// phone's turn-by-turn navigation and its call state. It creates and
// registers the navigation-status and phone-status endpoints, takes their
// callbacks on the transport reader thread, keeps the latest data under its
// mutex and marks itself for redrawing; the main thread renders the picture
// from that data and shows it. The fonts are therefore only ever used on
// the main thread. It never sends anything to the phone.
//
// Calling order: constructed in SdlApp::init; drawScreen and the window
// operations on the main thread; the callbacks on the reader thread from
// the moment the phone opens the channels; destroyed by SdlApp::shutdown
// after the connection has stopped.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "INavigationStatusCallbacks.h"
#include "IPhoneStatusCallbacks.h"
#include "Window.h"
#include "protos.pb.h"

class InstrumentClusterCallbacks;
class NavigationStatusEndpoint;
class Ovra;
class PhoneStatusEndpoint;
class SdlApp;

class InstrumentCluster : public INavigationStatusCallbacks,
                          public IPhoneStatusCallbacks,
                          public Window {
 public:
  // Width of the window and its picture.
  static constexpr int kWidth = 600;
  // Bytes a drawn line keeps at most (cut at a character boundary).
  static constexpr size_t kLineLimit = 199;

  // The navigation endpoint's default settings: a 500 ms interval, IMAGE
  // turns of 100 x 100 pixels at 16 bits.
  InstrumentCluster(SdlApp* app, Ovra* connection, bool navigation, bool phone);
  // Always with the navigation pane and these settings for its endpoint.
  InstrumentCluster(SdlApp* app, Ovra* connection, int minimumIntervalMs, int type,
                    int imageHeight, int imageWidth, int colourDepthBits, bool phone);
  InstrumentCluster(SdlApp* app, Ovra* connection, bool navigation, int minimumIntervalMs,
                    int type, int imageHeight, int imageWidth, int colourDepthBits, bool phone);
  ~InstrumentCluster() override;
  InstrumentCluster(const InstrumentCluster&) = delete;
  InstrumentCluster& operator=(const InstrumentCluster&) = delete;

  // INavigationStatusCallbacks and IPhoneStatusCallbacks, reader thread.
  void navigationStatusCallback(int status) override;
  void navigationNextTurnCallback(const std::string& road, int turnSide, int event,
                                  const std::string& image, int turnAngle,
                                  int turnNumber) override;
  void navigationNextTurnDistanceCallback(
      int distanceMeters, int timeToTurnSeconds, int displayDistanceE3,
      ovra::NavigationNextTurnDistanceEvent_DistanceUnits displayUnit) override;
  void navigationStateCallback(const ovra::NavigationState& state) override;
  void navigationCurrentPositionCallback(const ovra::NavigationCurrentPosition& position) override;
  void phoneStatusCallback(const PhoneStatusStruct& status) override;

  // Window, main thread. drawScreen renders the picture again when the data
  // changed, then shows it.
  void drawScreen() override;
  int getWindowID() override;
  void getWindowSize(int* width, int* height) const override;
  void setWindowPosition(int x, int y) override;
  // Ignores the event; true.
  bool dispatchWindowEvent(const SDL_WindowEvent& event);

  // Marks the picture for rendering from the stored data, and asks the main
  // loop for a redraw. Without a pane to show (no phone pane and a
  // navigation status other than ACTIVE or REROUTING) the picture and the
  // turn image are discarded. Any thread; called after every callback.
  void invalidate();
  // Frees the picture and the turn image.
  void destroyImages();

  // False when an endpoint could not be registered with the stack.
  bool isRegistered() const { return mRegistered; }
  bool hasNavigationPane() const { return mHasNavigationPane; }
  bool hasPhonePane() const { return mHasPhonePane; }
  NavigationStatusEndpoint* navigationEndpoint() const { return mNavigationEndpoint.get(); }
  PhoneStatusEndpoint* phoneEndpoint() const { return mPhoneEndpoint.get(); }

  // The stored data: what the phone last reported.
  struct Data {
    int32_t navigationStatus = 0;  // ovra::NavigationStatus value; UNAVAILABLE
    // Decoded from the last next-turn event's PNG; shared with a render in
    // progress on the main thread.
    std::shared_ptr<SDL_Surface> turnImage;
    int32_t distanceMeters = 0;
    // Thousandths of the display unit, clamped to the int32 range.
    int32_t displayDistanceE3 = 0;
    int32_t displayDistanceUnits = 0;  // ovra::NavigationNextTurnDistanceEvent_DistanceUnits
    int32_t timeToTurnSeconds = 0;
    std::string road;       // cut to kLineLimit bytes
    int32_t turnEvent = -1;  // -1: no next-turn event received yet
    int32_t turnSide = 0;
    int32_t turnAngle = 0;
    int32_t turnNumber = 0;
    ovra::NavigationState navigationState;
    ovra::NavigationCurrentPosition currentPosition;
    int64_t signalStrength = -1;  // -1: unknown
    bool hasCall = false;
    int32_t callState = 0;  // ovra::PhoneStatus_State of the first call
    uint32_t callDurationSeconds = 0;
    std::string callerNumber;
    std::string callerId;
    std::string callerNumberType;
  };
  // A copy of the stored data. Any thread.
  Data data() const;

  // One line as the last rendering drew it: its text, point size, the width
  // it was wrapped at (0: not wrapped) and the rectangle it covers in the
  // picture (clipped to it).
  struct DrawnLine {
    std::string text;
    int pointSize;
    int wrapWidth;
    SDL_Rect rect;
  };
  // The lines of the last rendering, in drawing order; main thread.
  const std::vector<DrawnLine>& drawnLines() const { return mDrawnLines; }
  // The last rendered picture (RGBA, red in the lowest byte), or null while
  // there is none; main thread.
  const SDL_Surface* picture() const { return mPicture; }
  int height() const { return mHeight; }

  // Line texts of the layouts (UTF-8, each at most kLineLimit bytes).
  static std::string distanceText(const ovra::NavigationDistance& distance, const char* label);
  static std::string stepDistanceLine(const ovra::NavigationStepDistance& step);
  static std::string destinationDistanceLine(const ovra::NavigationDestinationDistance& entry);
  static std::string bigDistanceText(int32_t displayDistanceE3, int32_t units);
  static std::string turnLine(const Data& data);
  static std::string turnDistanceLine(const Data& data);
  static std::string callLine(int32_t state, uint32_t durationSeconds);

  // Names of enum values; a value outside the table gives the fallback.
  static const char* getDistanceUnitsText(int units);
  static const char* getDistanceDisplayUnitsText(int units);
  static const char* getTurnSideText(int side);
  static const char* getTurnTypeText(int event);
  static const char* getManeuverTypeText(int type);
  static const char* getLaneShapeText(int shape);
  static const char* getPhoneStateString(int state);

 private:
  // Stores under the mutex; false when it could not be locked.
  template <class Store>
  bool store(Store&& storeData);
  // Renders the picture from a copy of the stored data; main thread.
  void render(const Data& data);
  void renderNavEnhanced(const Data& data);
  void renderNavStep(const Data& data, int index, SDL_Rect* rect);
  void renderNav(const Data& data);
  void renderNavRerouting();
  void renderPhone(const Data& data);
  // Draws one line (cut to kLineLimit bytes) into the picture: wrapped at
  // rect->w pixels when that is not 0; rect->w and rect->h become what was
  // drawn. A line without font or without text is skipped.
  void drawText(SDL_Surface* target, const std::string& text, int pointSize, SDL_Rect* rect);
  // The navigation-state layout's line with its advance.
  void drawAdvancing(const std::string& text, SDL_Rect* rect);
  void discardPicture();

  SdlApp* const mApp;  // not owned; source of the fonts
  // Main thread: the window, its renderer, the picture and its texture.
  SDL_Window* mWindow = nullptr;
  SDL_Renderer* mRenderer = nullptr;
  SDL_Surface* mPicture = nullptr;
  SDL_Texture* mTexture = nullptr;
  std::vector<DrawnLine> mDrawnLines;
  // Fixed at construction.
  int mHeight = 0;
  bool mHasPhonePane = false;
  bool mHasNavigationPane = false;
  Uint32 mWindowId = 0;
  bool mRegistered = true;

  // Guards mData and mDirty.
  SDL_mutex* mMutex = nullptr;
  Data mData;
  // The data changed since the last rendering; a redraw has been asked for.
  bool mDirty = false;

  // The adapter the endpoints hold; detached when the window goes.
  std::shared_ptr<InstrumentClusterCallbacks> mCallbacks;
  std::unique_ptr<NavigationStatusEndpoint> mNavigationEndpoint;
  std::unique_ptr<PhoneStatusEndpoint> mPhoneEndpoint;
};

// What the two endpoints hold as their callbacks: it forwards every call
// to the window while the window exists. The window detaches it when it
// goes, under the adapter's lock, so a call that arrives later reaches
// nothing.
class InstrumentClusterCallbacks : public INavigationStatusCallbacks,
                                   public IPhoneStatusCallbacks {
 public:
  explicit InstrumentClusterCallbacks(InstrumentCluster* window) : mWindow(window) {}
  // Waits for a call in progress, then forwards nothing more.
  void detach();

  void navigationStatusCallback(int status) override;
  void navigationNextTurnCallback(const std::string& road, int turnSide, int event,
                                  const std::string& image, int turnAngle,
                                  int turnNumber) override;
  void navigationNextTurnDistanceCallback(
      int distanceMeters, int timeToTurnSeconds, int displayDistanceE3,
      ovra::NavigationNextTurnDistanceEvent_DistanceUnits displayUnit) override;
  void navigationStateCallback(const ovra::NavigationState& state) override;
  void navigationCurrentPositionCallback(const ovra::NavigationCurrentPosition& position) override;
  void phoneStatusCallback(const PhoneStatusStruct& status) override;

 private:
  std::mutex mLock;
  InstrumentCluster* mWindow;  // guarded by mLock; null once detached
};
