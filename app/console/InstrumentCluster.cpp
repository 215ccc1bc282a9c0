/*
 * Implements the instrument cluster window, split between two threads. Callbacks from the
 * navigation-status and phone-status endpoints arrive through the InstrumentClusterCallbacks
 * adapter, write into mData under mMutex via store(), and call invalidate(), which sets mDirty and
 * posts at most one redraw until the next rendering. On the main thread drawScreen copies mData
 * when dirty, renders the text picture outside the lock, uploads it to a streaming texture and
 * presents it. The destructor detaches the adapter first so no callback reaches the window while
 * it is torn down.
 */
#include "InstrumentCluster.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "Log.h"
#include "NavigationStatusEndpoint.h"
#include "Ovra.h"
#include "PhoneStatusEndpoint.h"
#include "SdlApp.h"
#include "SdlMutexGuard.h"
#include "util.h"

namespace {

const char kWindowTitle[] = "Instrument cluster";

// Heights of the window for its panes.
constexpr int kBothPanesHeight = 600;
constexpr int kNavigationPaneHeight = 500;
constexpr int kPhonePaneHeight = 100;

// The navigation endpoint's defaults.
constexpr int kDefaultMinimumIntervalMs = 500;
constexpr int kDefaultClusterType = ovra::NavigationStatusService::IMAGE;
constexpr int kDefaultImageSize = 100;
constexpr int kDefaultColourDepthBits = 16;

// Picks the window and picture height once at construction; with neither pane the height is 0.
int paneHeight(bool navigation, bool phone) {
  if (navigation && phone) return kBothPanesHeight;
  if (navigation) return kNavigationPaneHeight;
  if (phone) return kPhonePaneHeight;
  return 0;
}

void freeSurface(SDL_Surface* surface) { SDL_FreeSurface(surface); }

// The turn image of a next-turn event, decoded with bounded width and
// height; null when the bytes are not a PNG or cannot be decoded.
std::shared_ptr<SDL_Surface> decodeTurnImage(const std::string& image) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
  // Anything that does not pass the PNG check is never handed to the decoder.
  if (!util::isPng(bytes, image.size())) return nullptr;
  SDL_Surface* surface = util::pngToSurface(bytes, image.size());
  if (surface == nullptr) return nullptr;
  // The deleter frees the surface when the last holder, the stored data or a snapshot being
  // rendered, lets go.
  return std::shared_ptr<SDL_Surface>(surface, freeSurface);
}

}  // namespace

// Delegates with the default endpoint settings; the same size is passed for image height and
// width.
InstrumentCluster::InstrumentCluster(SdlApp* app, Ovra* connection, bool navigation, bool phone)
    : InstrumentCluster(app, connection, navigation, kDefaultMinimumIntervalMs,
                        kDefaultClusterType, kDefaultImageSize, kDefaultImageSize,
                        kDefaultColourDepthBits, phone) {}

// Forces navigation to true and forwards the caller's endpoint settings.
InstrumentCluster::InstrumentCluster(SdlApp* app, Ovra* connection, int minimumIntervalMs,
                                     int type, int imageHeight, int imageWidth,
                                     int colourDepthBits, bool phone)
    : InstrumentCluster(app, connection, true, minimumIntervalMs, type, imageHeight, imageWidth,
                        colourDepthBits, phone) {}

InstrumentCluster::InstrumentCluster(SdlApp* app, Ovra* connection, bool navigation,
                                     int minimumIntervalMs, int type, int imageHeight,
                                     int imageWidth, int colourDepthBits, bool phone)
    : mApp(app),
      mHeight(paneHeight(navigation, phone)),
      mHasPhonePane(phone),
      mHasNavigationPane(navigation),
      mMutex(SDL_CreateMutex()) {
  // In headless mode the window exists but stays hidden, so rendering still runs.
  const Uint32 flags = mApp->isHeadless() ? SDL_WINDOW_HIDDEN : 0;
  if (SDL_CreateWindowAndRenderer(kWidth, mHeight, flags, &mWindow, &mRenderer) != 0) {
    utils::Log::E("Failed to create the instrument cluster window: %s", SDL_GetError());
    // On failure both handles are reset to null; drawScreen then returns at once and mWindowId
    // stays 0.
    mWindow = nullptr;
    mRenderer = nullptr;
  } else {
    SDL_SetWindowTitle(mWindow, kWindowTitle);
    mWindowId = SDL_GetWindowID(mWindow);
  }

  // The adapter must exist before the endpoints, which are given it as their callbacks instead of
  // this window.
  mCallbacks = std::make_shared<InstrumentClusterCallbacks>(this);
  if (navigation) {
    // Each endpoint takes the connection's next service id and advances it, so with both panes the
    // phone endpoint gets the id after the navigation one.
    mNavigationEndpoint = std::make_unique<NavigationStatusEndpoint>(
        static_cast<unsigned char>(connection->nextServiceId++), connection->router(),
        minimumIntervalMs, type, imageHeight, imageWidth, colourDepthBits, mCallbacks);
    if (!connection->registerService(mNavigationEndpoint.get())) {
      utils::Log::E("Failed to register the navigation status service (service id %d).",
                    static_cast<int>(mNavigationEndpoint->serviceId()));
      // A failed registration keeps the endpoint owned here and only clears mRegistered, which
      // isRegistered reports.
      mRegistered = false;
    }
  }
  if (phone) {
    mPhoneEndpoint = std::make_unique<PhoneStatusEndpoint>(
        static_cast<unsigned char>(connection->nextServiceId++), connection->router(),
        mCallbacks);
    if (!connection->registerService(mPhoneEndpoint.get())) {
      utils::Log::E("Failed to register the phone status service (service id %d).",
                    static_cast<int>(mPhoneEndpoint->serviceId()));
      mRegistered = false;
    }
  }
}

InstrumentCluster::~InstrumentCluster() {
  // A callback still in progress ends before anything goes; none reaches
  // this window afterwards.
  mCallbacks->detach();
  // Runs while the mutex still exists, since clearing the turn image locks it; the texture goes
  // before its renderer and the renderer before its window.
  destroyImages();
  if (mTexture != nullptr) SDL_DestroyTexture(mTexture);
  if (mRenderer != nullptr) SDL_DestroyRenderer(mRenderer);
  if (mWindow != nullptr) SDL_DestroyWindow(mWindow);
  SDL_DestroyMutex(mMutex);
}

// ---------------------------------------------------------------------------
// Callbacks, transport reader thread

template <class Store>
bool InstrumentCluster::store(Store&& storeData) {
  // The lambda runs with the lock held; when locking fails nothing is written and the caller skips
  // invalidate.
  SdlMutexGuard guard(mMutex);
  if (!guard.locked()) return false;
  storeData(&mData);
  return true;
}

void InstrumentCluster::navigationStatusCallback(int status) {
  if (store([status](Data* data) { data->navigationStatus = status; })) invalidate();
}

void InstrumentCluster::navigationNextTurnCallback(const std::string& road, int turnSide,
                                                   int event, const std::string& image,
                                                   int turnAngle, int turnNumber) {
  // Decoded before the lock is taken, so the main thread never waits for it.
  std::shared_ptr<SDL_Surface> turnImage = decodeTurnImage(image);
  // Cut before locking, like the image, so the store only moves finished values in.
  std::string shownRoad = util::cutAtCodePoint(road, kLineLimit);
  const bool stored = store([&](Data* data) {
    data->turnImage = std::move(turnImage);
    data->road = std::move(shownRoad);
    data->turnEvent = event;
    data->turnSide = turnSide;
    data->turnAngle = turnAngle;
    data->turnNumber = turnNumber;
  });
  if (stored) invalidate();
}

void InstrumentCluster::navigationNextTurnDistanceCallback(
    int distanceMeters, int timeToTurnSeconds, int displayDistanceE3,
    ovra::NavigationNextTurnDistanceEvent_DistanceUnits displayUnit) {
  // Metres in thousandths overflow 32 bits beyond about 2,147 km.
  const int64_t e3 = displayDistanceE3 != 0 ? static_cast<int64_t>(displayDistanceE3)
                                            : static_cast<int64_t>(distanceMeters) * 1000;
  // A nonzero display distance is used as given; otherwise metres times 1000 in 64 bits. Example:
  // 3,000,000 m gives 3,000,000,000, clamped to 2,147,483,647.
  const int32_t clamped =
      static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, e3)));
  const bool stored = store([&](Data* data) {
    data->distanceMeters = distanceMeters;
    data->timeToTurnSeconds = timeToTurnSeconds;
    data->displayDistanceUnits = displayUnit;
    data->displayDistanceE3 = clamped;
  });
  if (stored) invalidate();
}

void InstrumentCluster::navigationStateCallback(const ovra::NavigationState& state) {
  // CopyFrom replaces the whole message, so fields absent from the new state are cleared rather
  // than kept.
  if (store([&state](Data* data) { data->navigationState.CopyFrom(state); })) invalidate();
}

void InstrumentCluster::navigationCurrentPositionCallback(
    const ovra::NavigationCurrentPosition& position) {
  if (store([&position](Data* data) { data->currentPosition.CopyFrom(position); })) invalidate();
}

void InstrumentCluster::phoneStatusCallback(const PhoneStatusStruct& status) {
  const bool stored = store([&status](Data* data) {
    data->signalStrength = status.signalStrength;
    // Only the first call is shown; without one the call fields stay.
    data->hasCall = !status.calls.empty();
    if (data->hasCall) {
      const PhoneCallStruct& call = status.calls.front();
      data->callState = call.state;
      data->callDurationSeconds = call.callDurationSeconds;
      // Each caller string is cut at a character boundary to at most kLineLimit bytes before it is
      // stored.
      data->callerNumber = util::cutAtCodePoint(call.callerNumber, kLineLimit);
      data->callerId = util::cutAtCodePoint(call.callerId, kLineLimit);
      data->callerNumberType = util::cutAtCodePoint(call.callerNumberType, kLineLimit);
    }
  });
  if (stored) invalidate();
}

void InstrumentCluster::invalidate() {
  bool askRedraw = false;
  {
    SdlMutexGuard guard(mMutex);
    if (!guard.locked()) return;
    const int32_t status = mData.navigationStatus;
    // Same test as render: the phone pane alone keeps the picture shown whatever the navigation
    // status.
    const bool shown = status == ovra::NavigationStatus::ACTIVE ||
                       status == ovra::NavigationStatus::REROUTING || mHasPhonePane;
    // Nothing to show: the turn image goes now, the picture at the next
    // rendering.
    if (!shown) mData.turnImage.reset();
    // Only the first change since the last rendering asks for a redraw; later callbacks just keep
    // mDirty set.
    askRedraw = !mDirty;
    mDirty = true;
  }
  // Posted after the guard is released, so the app is not called while mMutex is held.
  if (askRedraw && mApp != nullptr) mApp->postRedraw(mWindowId);
}

InstrumentCluster::Data InstrumentCluster::data() const {
  SdlMutexGuard guard(mMutex);
  // A failed lock yields a default Data: status 0, turnEvent -1, signal strength -1.
  if (!guard.locked()) return Data();
  return mData;
}

// ---------------------------------------------------------------------------
// Main thread

void InstrumentCluster::destroyImages() {
  // The picture is main-thread state and needs no lock; the turn image is shared with the reader
  // thread and does.
  discardPicture();
  SdlMutexGuard guard(mMutex);
  if (guard.locked()) mData.turnImage.reset();
}

void InstrumentCluster::discardPicture() {
  if (mPicture != nullptr) SDL_FreeSurface(mPicture);
  mPicture = nullptr;
  // The drawn-line list describes the picture, so it goes with it.
  mDrawnLines.clear();
}

void InstrumentCluster::drawScreen() {
  if (mRenderer == nullptr) return;
  Data snapshot;
  bool changed = false;
  {
    // The copy is taken and mDirty cleared under the lock, and rendering runs outside it so
    // callbacks are not blocked meanwhile; a change arriving during rendering sets mDirty again
    // for the next frame.
    SdlMutexGuard guard(mMutex);
    if (!guard.locked()) return;
    if (mDirty) {
      snapshot = mData;
      mDirty = false;
      changed = true;
    }
  }
  if (changed) render(snapshot);

  // The last picture is presented on every call, even when nothing changed and the render step was
  // skipped.
  SDL_RenderClear(mRenderer);
  if (mPicture != nullptr && mTexture != nullptr) {
    const SDL_Rect where = {0, 0, mPicture->w, mPicture->h};
    SDL_RenderCopy(mRenderer, mTexture, nullptr, &where);
  }
  SDL_RenderPresent(mRenderer);
}

void InstrumentCluster::render(const Data& data) {
  const int32_t status = data.navigationStatus;
  const bool shown = status == ovra::NavigationStatus::ACTIVE ||
                     status == ovra::NavigationStatus::REROUTING || mHasPhonePane;
  // Without a pane to show, the picture is freed, so drawScreen draws nothing over the cleared
  // window.
  if (!shown) {
    discardPicture();
    return;
  }
  mDrawnLines.clear();
  // The picture is created once at the fixed width and height and reused, filled with zero pixels
  // before each rendering.
  if (mPicture == nullptr) {
    mPicture = SDL_CreateRGBSurfaceWithFormat(0, kWidth, mHeight, 32, SDL_PIXELFORMAT_RGBA32);
    if (mPicture == nullptr) {
      utils::Log::E("SDL_CreateRGBSurface failed: %s", SDL_GetError());
      // The next redraw tries again.
      SdlMutexGuard guard(mMutex);
      if (guard.locked()) mDirty = true;
      return;
    }
  }
  SDL_FillRect(mPicture, nullptr, 0);

  if (mHasNavigationPane) {
    if (status == ovra::NavigationStatus::REROUTING) {
      renderNavRerouting();
    } else if (status == ovra::NavigationStatus::ACTIVE) {
      // A received next-turn event selects the turn layout; without one (turnEvent -1) the other
      // layout is drawn.
      if (data.turnEvent >= 0) {
        renderNav(data);
      } else {
        renderNavEnhanced(data);
      }
    }
  }
  if (mHasPhonePane) renderPhone(data);

  // The texture is created once with the picture's size and format, blended so transparent pixels
  // show the cleared window beneath; when creation fails the upload is skipped and creation is
  // tried again at the next rendering.
  if (mTexture == nullptr) {
    mTexture = SDL_CreateTexture(mRenderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                 kWidth, mHeight);
    if (mTexture != nullptr) SDL_SetTextureBlendMode(mTexture, SDL_BLENDMODE_BLEND);
  }
  if (mTexture != nullptr) SDL_UpdateTexture(mTexture, nullptr, mPicture->pixels, mPicture->pitch);
}

int InstrumentCluster::getWindowID() { return static_cast<int>(mWindowId); }

void InstrumentCluster::getWindowSize(int* width, int* height) const {
  // Reports 0 by 0 when the window could not be created.
  if (mWindow == nullptr) {
    *width = 0;
    *height = 0;
    return;
  }
  SDL_GetWindowSize(mWindow, width, height);
}

void InstrumentCluster::setWindowPosition(int x, int y) {
  if (mWindow != nullptr) SDL_SetWindowPosition(mWindow, x, y);
}

bool InstrumentCluster::dispatchWindowEvent(const SDL_WindowEvent& /*event*/) { return true; }

// ---------------------------------------------------------------------------
// The callbacks adapter

void InstrumentClusterCallbacks::detach() {
  std::lock_guard<std::mutex> lock(mLock);
  mWindow = nullptr;
}

void InstrumentClusterCallbacks::navigationStatusCallback(int status) {
  // Each forward holds mLock for the whole window call, which is what lets detach wait for a call
  // in progress; the window's own mutex is taken inside it.
  std::lock_guard<std::mutex> lock(mLock);
  if (mWindow != nullptr) mWindow->navigationStatusCallback(status);
}

void InstrumentClusterCallbacks::navigationNextTurnCallback(const std::string& road,
                                                            int turnSide, int event,
                                                            const std::string& image,
                                                            int turnAngle, int turnNumber) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mWindow != nullptr) {
    mWindow->navigationNextTurnCallback(road, turnSide, event, image, turnAngle, turnNumber);
  }
}

void InstrumentClusterCallbacks::navigationNextTurnDistanceCallback(
    int distanceMeters, int timeToTurnSeconds, int displayDistanceE3,
    ovra::NavigationNextTurnDistanceEvent_DistanceUnits displayUnit) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mWindow != nullptr) {
    mWindow->navigationNextTurnDistanceCallback(distanceMeters, timeToTurnSeconds,
                                                displayDistanceE3, displayUnit);
  }
}

void InstrumentClusterCallbacks::navigationStateCallback(const ovra::NavigationState& state) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mWindow != nullptr) mWindow->navigationStateCallback(state);
}

void InstrumentClusterCallbacks::navigationCurrentPositionCallback(
    const ovra::NavigationCurrentPosition& position) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mWindow != nullptr) mWindow->navigationCurrentPositionCallback(position);
}

void InstrumentClusterCallbacks::phoneStatusCallback(const PhoneStatusStruct& status) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mWindow != nullptr) mWindow->phoneStatusCallback(status);
}
