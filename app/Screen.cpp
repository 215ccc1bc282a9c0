/*
 * Shows one projected display in a desktop window. Register offers the display's video
 * configurations, registers its video sink and input source, and sizes a frame buffer for the
 * largest offered picture. On the decoder thread, DrawFrame copies each decoded I420 picture into
 * that buffer under the drawing mutex, counts it and posts a redraw. On the main thread,
 * drawScreen uploads the buffer to a streaming texture and draws it with status texts, touch
 * markers and a frame rate, while run turns the frame counter into pictures per second. The window
 * and the textures its renderer made are created and destroyed together, so a new size rebuilds
 * them all.
 */
#include "Screen.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Configuration.h"
#include "DisplayConfiguration.h"
#include "InputSource.h"
#include "Log.h"
#include "Ovra.h"
#include "SdlApp.h"
#include "SdlMutexGuard.h"
#include "VideoDecoder.h"
#include "VideoSink.h"
#include "util.h"

namespace {

// Size of the frame buffer when no video configuration names a known
// resolution: one 1920 x 1080 picture at three bytes per pixel, which leaves
// room for the decoder's row padding.
constexpr int kFallbackWidth = 1920;
constexpr int kFallbackHeight = 1080;
constexpr size_t kBytesPerPixelAllowance = 3;

// Frames per second are sampled at most this often (a quarter second, plus one).
constexpr uint64_t kFrameRateSampleNanos = 250000001ULL;

constexpr int kMessageFontSize = 24;
const SDL_Color kMessageColour = {200, 200, 200, 255};

// The marker textures are 128 x 128 pixels but are drawn 32 x 32 window points wide (2 *
// kMarkerHalf), so the circle is scaled down when drawn.
constexpr int kMarkerSize = 128;
constexpr int kMarkerHalf = 16;

const char kWindowTitle[] = "Vantrel - Olvane";

}  // namespace

// mUnnamed reads name before mDisplayName moves it away. This works because the header declares
// mUnnamed before mDisplayName, and members are initialised in declaration order.
// mDisplayConfiguration may stay null; init, Register and initScreen(bool) test for that.
Screen::Screen(SdlApp* app, int displayId, std::string name)
    : mApp(app),
      mSharedDecoder(std::make_shared<VideoDecoder>(this)),
      mDrawingMutex(SDL_CreateMutex()),
      mMouseMutex(SDL_CreateMutex()),
      mDisplayId(displayId),
      mUnnamed(name.empty()),
      mDisplayName(std::move(name)) {
  // The raw pointer is used for calls. The shared pointer keeps the decoder alive and is what
  // Register hands to the video sink as its callbacks.
  mDecoder = mSharedDecoder.get();
  SDL_AtomicSet(&mFrameCounter, 0);
  SDL_AtomicSet(&mWindowId, 0);
  mDisplayConfiguration = mApp->getConfiguration().GetDisplayConfiguration(mDisplayName);
}

Screen::~Screen() {
  // The decoder thread writes into what follows; it has ended before.
  if (mDecoder != nullptr) mDecoder->stop();
  SDL_DestroyMutex(mDrawingMutex);
  mDrawingMutex = nullptr;
  SDL_DestroyMutex(mMouseMutex);
  mMouseMutex = nullptr;
  delete mVideoSink;
  mVideoSink = nullptr;
  delete mInputSource;
  mInputSource = nullptr;
  destroyWindowResources();
  mDecoder = nullptr;
  mSharedDecoder.reset();
}

// Textures are destroyed before the renderer and the renderer before the window, because the
// textures belong to the renderer. The cached message textures go as well for the same reason.
// Clearing mWindowId makes later redraw posts from the decoder thread carry id 0.
void Screen::destroyWindowResources() {
  for (auto& entry : mMessageCache) SDL_DestroyTexture(entry.second.texture);
  mMessageCache.clear();
  if (mVideoTexture != nullptr) SDL_DestroyTexture(mVideoTexture);
  if (mFirstMarker != nullptr) SDL_DestroyTexture(mFirstMarker);
  if (mSecondMarker != nullptr) SDL_DestroyTexture(mSecondMarker);
  if (mRenderer != nullptr) SDL_DestroyRenderer(mRenderer);
  if (mWindow != nullptr) SDL_DestroyWindow(mWindow);
  mVideoTexture = mFirstMarker = mSecondMarker = nullptr;
  mRenderer = nullptr;
  mWindow = nullptr;
  // A zero texture size makes drawPicture create a new video texture on its next call.
  mTextureWidth = mTextureHeight = 0;
  SDL_AtomicSet(&mWindowId, 0);
}

// ---------------------------------------------------------------------------
// Set-up

bool Screen::init() {
  // Without a configuration for this display's name there is nothing to set up; Register and
  // initScreen(bool) refuse in this case too.
  if (mDisplayConfiguration == nullptr) {
    utils::Log::E("No configuration for display '%s'", mDisplayName.c_str());
    return false;
  }
  mHasTouch = mDisplayConfiguration->HasTouch();
  mShowContentInsets = mDisplayConfiguration->ShowContentInsets();
  mShowStableContentInsets = mDisplayConfiguration->ShowStableContentInsets();
  if (!mDecoder->init()) {
    utils::Log::E("Can't init decoder");
    return false;
  }
  return true;
}

bool Screen::Register() {
  if (mDisplayConfiguration == nullptr) return false;
  const DisplayConfiguration& display = *mDisplayConfiguration;
  Ovra* ovra = mApp->getOvra();

  // 1. The video sink and the display's video focus.
  const bool autoFocus = display.GrantStartupFocus();
  mVideoSink =
      new VideoSink(static_cast<unsigned char>(ovra->nextServiceId++), ovra->router(), autoFocus);
  mVideoFocusManager.Init(mVideoSink, autoFocus);
  // At most two pictures may be sent unacknowledged; GotFrame acknowledges each one as it arrives.
  mVideoSink->mMaxUnacked = 2;
  mVideoSink->mCodecType = ovra::MEDIA_CODEC_VIDEO_H264_BP;

  bool valid = true;
  const std::string videoConfiguration = display.GetVideoConfiguration();
  if (!videoConfiguration.empty()) {
    // 2. Explicit configurations: resolution, frames per second, width and
    // height margins, density, real density, decoder depth and pixel aspect
    // ratio x 10000, joined by ',', entries joined by ':'.
    std::vector<std::string> entries;
    // Each ':'-separated entry must hold eight comma-separated numbers. One bad entry stops the
    // loop and keeps the entries already added on the sink. Register then sizes the frame buffer
    // and returns false.
    util::split(videoConfiguration, ':', &entries);
    for (const std::string& entry : entries) {
      int values[8];
      if (!SdlApp::parseNumberFields(entry, 8, values)) {
        utils::Log::E("Invalid videoconfig setting. %s", entry.c_str());
        valid = false;
        break;
      }
      mVideoSink->addSupportedConfiguration(values[0], values[1], values[2], values[3], values[4],
                                            values[5], values[6], values[7],
                                            ovra::MEDIA_CODEC_VIDEO_H264_BP);
      // The depth is set once per entry, so the last entry's value is the one kept unless step 4
      // replaces it.
      mDecoder->SetEmulatedAdditionalDepth(values[6]);
    }
  } else {
    // 3. One configuration described key by key, with its UI configuration.
    ovra::UiConfig uiConfig;
    {
      // mCurrentUiConfig is shared with the decoder thread and the drawing, so it is rebuilt under
      // the drawing mutex and only a copy leaves the lock.
      SdlMutexGuard guard(mDrawingMutex);
      mCurrentUiConfig.Clear();
      *mCurrentUiConfig.mutable_margins() = display.GetMargins();
      *mCurrentUiConfig.mutable_content_insets() = display.GetContentInsets();
      *mCurrentUiConfig.mutable_stable_content_insets() = display.GetStableContentInsets();
      mCurrentUiConfig.set_ui_theme(display.GetUiTheme());
      uiConfig = mCurrentUiConfig;
    }
    // Rounded to the nearest ten-thousandth: 1.25 gives 12500.5, which truncates to 12500.
    const int pixelAspectRatioE4 =
        static_cast<int>(static_cast<double>(display.GetPixelAspectRatio()) * 10000.0 + 0.5);
    mVideoSink->addSupportedConfiguration(
        display.GetResolutionId(), display.GetFramerate(), display.GetDpi(), display.GetRealDpi(),
        display.GetDecoderDepth(), pixelAspectRatioE4, ovra::MEDIA_CODEC_VIDEO_H264_BP, uiConfig);
    mDecoder->SetEmulatedAdditionalDepth(display.GetDecoderDepth());
  }

  // The frame buffer holds the largest picture any offered configuration
  // allows; it is allocated once, here.
  mOfferedSizes.clear();
  size_t capacity = 0;
  // A configuration whose resolution id has no known size is skipped for both the size list and
  // the capacity.
  for (const auto& configuration : mVideoSink->mConfigurations) {
    int width = 0;
    int height = 0;
    if (!DisplayConfiguration::GetResolutionSize(configuration->codec_resolution(), &width,
                                                 &height)) {
      continue;
    }
    mOfferedSizes.emplace_back(width, height);
    // For example, 1280 x 720 needs 2764800 bytes and 1920 x 1080 needs 6220800; the larger value
    // wins.
    capacity = std::max(capacity, static_cast<size_t>(width) * height * kBytesPerPixelAllowance);
  }
  // With no known size, pictures up to the fallback size are accepted.
  if (mOfferedSizes.empty()) {
    mOfferedSizes.emplace_back(kFallbackWidth, kFallbackHeight);
    capacity = static_cast<size_t>(kFallbackWidth) * kFallbackHeight * kBytesPerPixelAllowance;
  }
  {
    SdlMutexGuard guard(mDrawingMutex);
    // Assigned under the lock because DrawFrame and drawPicture use the buffer. It is sized before
    // the validity check, so the buffer exists even when Register fails.
    mFrameBuffer.assign(capacity, 0);
  }
  if (!valid) return false;

  // 4. The display's description.
  mVideoSink->mViewingDistance = display.GetViewingDistance();
  mVideoSink->mDisplayId = mDisplayId;
  mVideoSink->mDisplayType = display.GetDisplayType();
  mVideoSink->mHasDisplayInfo = true;
  // Only auxiliary displays announce the widget type as their initial content key code.
  if (display.GetDisplayType() == ovra::DISPLAY_TYPE_AUXILIARY) {
    mVideoSink->mInitialContentKeycode = display.GetWidgetType();
  }
  // A configured Quor depth replaces the depth set in step 2 or 3.
  if (display.HasQuorDecoderDepth()) {
    mDecoder->SetEmulatedAdditionalDepth(display.GetQuorDecoderDepth());
  }

  // 5. The decoder receives the stream.
  mVideoSink->mCallbacks = mSharedDecoder;
  // On failure the sink stays allocated, and the destructor deletes it.
  if (!ovra->registerService(mVideoSink)) {
    utils::Log::E("Failed to register the video sink (service id %d).",
                  static_cast<int>(mVideoSink->serviceId()));
    return false;
  }

  // 6. The input source.
  mInputSource = new InputSource(static_cast<unsigned char>(ovra->nextServiceId++), ovra->router());
  if (!ovra->registerService(mInputSource)) {
    utils::Log::E("Failed to register the input source (service id %d).",
                  static_cast<int>(mInputSource->serviceId()));
    return false;
  }
  for (int keycode : display.GetKeycodes()) mInputSource->mKeycodes.insert(keycode);
  mInputSource->mDisplayId = mDisplayId;
  mInputSource->mHasDisplayId = true;
  // The touch screen is described in the display's configured size, not the window's. Without
  // touch, no touch screen is announced.
  if (mHasTouch) {
    mInputSource->mTouchScreenWidth = display.GetDisplayWidth();
    mInputSource->mTouchScreenHeight = display.GetDisplayHeight();
    mInputSource->mTouchScreenType = ovra::RESISTIVE;
    mInputSource->mTouchScreenIsSecondary = false;
    mInputSource->mHasTouchScreen = true;
  }

  // 7. The numbered UI configurations.
  mUiConfigVariantCount = 0;
  ovra::UiConfig variant;
  while (display.GetUiConfig(mUiConfigVariantCount + 1, &variant)) ++mUiConfigVariantCount;
  return true;
}

// Uses the configured screen size; the other overload does the work.
bool Screen::initScreen(bool hidden) {
  if (mDisplayConfiguration == nullptr) return false;
  return initScreen(mDisplayConfiguration->GetScreenWidth(),
                    mDisplayConfiguration->GetScreenHeight(), hidden);
}

// Paints a filled circle of radius 64 centred in the texture. Pixels outside it stay 0, which is
// fully transparent once blending is on. The pitch is 128 pixels x 4 bytes.
void Screen::fillMarker(SDL_Texture* texture, uint32_t colour) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kMarkerSize) * kMarkerSize, 0);
  for (int row = 0; row < kMarkerSize; ++row) {
    for (int column = 0; column < kMarkerSize; ++column) {
      const int dy = row - kMarkerSize / 2;
      const int dx = column - kMarkerSize / 2;
      if (dy * dy + dx * dx <= (kMarkerSize / 2) * (kMarkerSize / 2)) {
        pixels[static_cast<size_t>(row) * kMarkerSize + column] = colour;
      }
    }
  }
  SDL_UpdateTexture(texture, nullptr, pixels.data(), kMarkerSize * 4);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
}

bool Screen::initScreen(int width, int height, bool hidden) {
  SdlMutexGuard guard(mDrawingMutex);
  // A failed lock ends the program at once rather than building the window without it.
  if (!guard.locked()) {
    utils::Log::E("Failed to lock drawing mutex.");
    exit(1);
  }
  // An existing window of the same size is kept, and the hidden flag is then ignored.
  if (mWindow != nullptr && width == mWindowWidth && height == mWindowHeight) return true;
  // A new size replaces the window with everything made for its renderer.
  destroyWindowResources();

  int windowWidth = width;
  int windowHeight = height;
  const DisplayConfiguration& display = *mDisplayConfiguration;
  // Cropped margins are cut off the picture, so the window is smaller by them.
  if (display.HasCroppedMargins()) {
    const ovra::Insets margins = display.GetMargins();
    windowWidth -= static_cast<int>(margins.left() + margins.right());
    windowHeight -= static_cast<int>(margins.top() + margins.bottom());
  }
  // Wide pixels widen the window and tall ones (aspect below 1) heighten it; an aspect of 0 or
  // less changes neither. Example: 1280 x 720 with 40-pixel side margins gives 1200 x 720, and an
  // aspect of 1.5 makes it 1800 x 720. With normalized dpi and a display dpi of 320, the scale of
  // 0.5 then gives 900 x 360.
  const double aspect = display.GetPixelAspectRatio();
  if (aspect >= 1.0) {
    windowWidth = static_cast<int>(windowWidth * aspect);
  } else if (aspect > 0.0) {
    windowHeight = static_cast<int>(windowHeight / aspect);
  }
  if (mApp->getConfiguration().HasNormalizedDpi() && display.GetDpi() > 0) {
    const double scale = 160.0 / display.GetDpi();
    windowWidth = static_cast<int>(windowWidth * scale);
    windowHeight = static_cast<int>(windowHeight * scale);
  }

  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (hidden) flags |= SDL_WINDOW_HIDDEN;
  if (SDL_CreateWindowAndRenderer(windowWidth, windowHeight, flags, &mWindow, &mRenderer) != 0) {
    utils::Log::E("SDL_CreateWindowRenderer failed: %s", SDL_GetError());
    mWindow = nullptr;
    mRenderer = nullptr;
    return false;
  }
  // Set before the textures below are created, since each texture takes its scaling mode from this
  // hint.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");

  std::string title = kWindowTitle;
  // A named display shows its name in brackets after the title.
  if (!mUnnamed) title += " [" + mDisplayName + "]";
  SDL_SetWindowTitle(mWindow, title.c_str());

  // The texture takes the picture's size, not the window's. If creation fails it stays null, and
  // drawPicture tries again.
  mVideoTexture = SDL_CreateTexture(mRenderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                    width, height);
  if (mVideoTexture != nullptr) {
    mTextureWidth = width;
    mTextureHeight = height;
  }
  mFirstMarker = SDL_CreateTexture(mRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                   kMarkerSize, kMarkerSize);
  mSecondMarker = SDL_CreateTexture(mRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                    kMarkerSize, kMarkerSize);
  // With an alpha of 0x7F in ARGB8888, both markers draw about half transparent: the first red,
  // the second green.
  if (mFirstMarker != nullptr) fillMarker(mFirstMarker, 0x7FFF0000u);
  if (mSecondMarker != nullptr) fillMarker(mSecondMarker, 0x7F00FF00u);

  // These hold the requested picture size until dispatchWindowEvent reads the window's real size
  // from SDL.
  mWindowWidth = width;
  mWindowHeight = height;
  SDL_GL_GetDrawableSize(mWindow, &mDrawableWidth, &mDrawableHeight);
  // The picture is opaque: copied without blending (about half the cost
  // with the software renderer). Markers and texts keep theirs.
  if (mVideoTexture != nullptr) SDL_SetTextureBlendMode(mVideoTexture, SDL_BLENDMODE_NONE);
  // Published only now, so the decoder thread's redraw posts name a window that is complete.
  SDL_AtomicSet(&mWindowId, static_cast<int>(SDL_GetWindowID(mWindow)));
  SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
  SDL_RenderClear(mRenderer);
  // drawMessage takes no lock itself; here it runs with the drawing mutex already held.
  drawMessage("Initializing...");
  SDL_RenderPresent(mRenderer);

  if (mWindow == nullptr) {
    utils::Log::E("SDL_SetVideoMode failed: %s", SDL_GetError());
    return false;
  }
  return true;
}

void Screen::stop() {
  if (mDecoder != nullptr) mDecoder->stop();
}

// Samples only once the interval has passed. For example, 15 pictures counted over 0.5 s give 15 x
// 1e9 / 5e8 = 30. Subtracting the count that was read, rather than setting zero, keeps pictures
// the decoder thread adds in between for the next sample.
void Screen::run(uint64_t nowNanos) {
  if (nowNanos - mLastSampleTime < kFrameRateSampleNanos) return;
  const int count = SDL_AtomicGet(&mFrameCounter);
  SDL_AtomicAdd(&mFrameCounter, -count);
  mFramesPerSecond = static_cast<int32_t>(static_cast<uint64_t>(count) * 1000000000ULL /
                                          (nowNanos - mLastSampleTime));
  mLastSampleTime = nowNanos;
}

// UINT64_MAX tells the caller no wake-up is needed: the rate is 0 and stays 0 until a picture
// arrives. The const_cast is there only because SDL_AtomicGet takes a non-const pointer.
uint64_t Screen::nanosUntilSample(uint64_t nowNanos) const {
  if (mFramesPerSecond == 0 && SDL_AtomicGet(const_cast<SDL_atomic_t*>(&mFrameCounter)) == 0) {
    return UINT64_MAX;
  }
  const uint64_t elapsed = nowNanos - mLastSampleTime;
  return elapsed >= kFrameRateSampleNanos ? 0 : kFrameRateSampleNanos - elapsed;
}

// ---------------------------------------------------------------------------
// Pictures from the decoder thread

void Screen::pushUserEvent(Sint32 code, intptr_t data1, intptr_t data2) {
  // The current window id, 0 when there is no window, travels with the event.
  mApp->postEvent(SDL_USEREVENT, code, static_cast<Uint32>(SDL_AtomicGet(&mWindowId)),
                  reinterpret_cast<void*>(data1), reinterpret_cast<void*>(data2));
}

void Screen::ChangeConfiguration(int width, int height, int dpi) {
  // A zero width, height or dpi posts nothing; apart from this check the dpi is unused.
  if (width == 0 || height == 0 || dpi == 0) return;
  pushUserEvent(kUserEventResizeScreen, width, height);
}

void Screen::GotFrame(uint32_t session, uint64_t /*timestamp*/, const ovra::UiConfig& uiConfig) {
  // Acknowledged before locking, so a long draw on the main thread does not hold back the
  // acknowledgement.
  if (mVideoSink != nullptr) mVideoSink->ackFrames(static_cast<int>(session), 1u);
  SdlMutexGuard guard(mDrawingMutex);
  if (!guard.locked()) {
    // Not from this thread: the main loop ends the program and tears it
    // down in order.
    utils::Log::E("Failed to lock drawing mutex.");
    mApp->requestQuit();
    return;
  }
  // MergeFrom keeps the fields this picture's UiConfig leaves unset, so the margins and insets
  // from Register remain until a picture changes them.
  mCurrentUiConfig.MergeFrom(uiConfig);
}

// Example: 1920 x 1080 with strides 1920 and 960 needs 1920 x 1080 + 2 x 960 x 540 = 3110400
// bytes, within the 6220800 allocated for a 1920 x 1080 configuration. A zero size, or a stride
// below the row width, is refused.
bool Screen::fitsFrameBuffer(int width, int height, const int* strides) const {
  if (width <= 0 || height <= 0 || strides[0] < width || strides[1] < (width + 1) / 2) {
    return false;
  }
  bool offered = false;
  for (const auto& size : mOfferedSizes) {
    if (width <= size.first && height <= size.second) {
      offered = true;
      break;
    }
  }
  if (!offered) return false;
  // Odd heights round up: 1081 rows have 541 chroma rows.
  const size_t chromaRows = static_cast<size_t>((height + 1) / 2);
  const size_t needed =
      static_cast<size_t>(strides[0]) * height + 2 * static_cast<size_t>(strides[1]) * chromaRows;
  return needed <= mFrameBuffer.size();
}

// The planes are copied back to back, Y then U then V, each with its own stride. drawPicture finds
// U and V again with the same offsets, so the two methods must change together.
void Screen::DrawFrame(int width, int height, int* strides, const uint8_t** planes) {
  {
    SdlMutexGuard guard(mDrawingMutex);
    // If the lock fails, this picture is dropped and a redraw of the last one is requested.
    if (!guard.locked()) {
      mApp->postRedraw(static_cast<Uint32>(SDL_AtomicGet(&mWindowId)));
      return;
    }
    if (!fitsFrameBuffer(width, height, strides)) {
      // Only a newly refused size is logged, so a stream of pictures of the same size logs once.
      if (width != mRefusedWidth || height != mRefusedHeight) {
        mRefusedWidth = width;
        mRefusedHeight = height;
        utils::Log::E("Picture of %dx%d is larger than the configured video sizes; not shown",
                      width, height);
      }
      return;
    }
    mFrameWidth = width;
    mFrameHeight = height;
    const size_t ySize = static_cast<size_t>(strides[0]) * height;
    const size_t uvSize = static_cast<size_t>(strides[1]) * ((height + 1) / 2);
    uint8_t* buffer = mFrameBuffer.data();
    std::memcpy(buffer, planes[0], ySize);
    std::memcpy(buffer + ySize, planes[1], uvSize);
    std::memcpy(buffer + ySize + uvSize, planes[2], uvSize);
    mYStride = strides[0];
    mUvStride = strides[1];
    // The overlays go into this fresh copy: shading first, then the outline.
    if (mShowContentInsets) shadeContentInsets();
    if (mShowStableContentInsets) outlineStableInsets();
    mHasFrame = true;
  }
  // The count and the redraw post happen after the lock is released.
  SDL_AtomicAdd(&mFrameCounter, 1);
  mApp->postRedraw(static_cast<Uint32>(SDL_AtomicGet(&mWindowId)));
}

void Screen::OnVideoFocusChange(int mode) { mVideoFocusManager.onOvraRequestedVideoFocus(mode); }

// ---------------------------------------------------------------------------
// Drawing, main thread

SDL_Texture* Screen::getCachedMessageTexture(const char* text, int* width, int* height) {
  // Keyed by the text. A failed render is not stored, so it is tried again on the next call.
  auto found = mMessageCache.find(text);
  if (found != mMessageCache.end()) {
    *width = found->second.size.first;
    *height = found->second.size.second;
    return found->second.texture;
  }
  TTF_Font* font = mApp->getMessageFont(kMessageFontSize);
  if (font == nullptr || mRenderer == nullptr) return nullptr;
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text, kMessageColour);
  if (surface == nullptr) return nullptr;
  SDL_Texture* texture = SDL_CreateTextureFromSurface(mRenderer, surface);
  const int w = surface->w;
  const int h = surface->h;
  SDL_FreeSurface(surface);
  if (texture == nullptr) return nullptr;
  mMessageCache[text] = CachedText{texture, {w, h}};
  *width = w;
  *height = h;
  return texture;
}

// Centred using the window size in points; the rectangle is not scaled to drawable pixels.
void Screen::drawMessage(const char* text) {
  int width = 0;
  int height = 0;
  SDL_Texture* texture = getCachedMessageTexture(text, &width, &height);
  if (texture == nullptr) return;
  SDL_Rect where = {(mWindowWidth - width) / 2, (mWindowHeight - height) / 2, width, height};
  SDL_RenderCopy(mRenderer, texture, nullptr, &where);
}

// Integer scaling: with a window 800 wide and a drawable 1600 wide, x = 100 becomes 200. A zero
// window size leaves the rectangle unchanged.
void Screen::scaleRectForHDPI(SDL_Rect* rect) {
  if (mWindowWidth <= 0 || mWindowHeight <= 0) return;
  rect->x = rect->x * mDrawableWidth / mWindowWidth;
  rect->y = rect->y * mDrawableHeight / mWindowHeight;
  rect->w = rect->w * mDrawableWidth / mWindowWidth;
  rect->h = rect->h * mDrawableHeight / mWindowHeight;
}

void Screen::drawPicture() {
  // The texture follows the size of the pictures the phone really sends.
  if (mVideoTexture == nullptr || mTextureWidth != mFrameWidth || mTextureHeight != mFrameHeight) {
    // If creation fails, the window is cleared and both sizes stay 0, so the next draw tries
    // again.
    if (mVideoTexture != nullptr) SDL_DestroyTexture(mVideoTexture);
    mTextureWidth = mTextureHeight = 0;
    mVideoTexture = SDL_CreateTexture(mRenderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                      mFrameWidth, mFrameHeight);
    if (mVideoTexture == nullptr) {
      SDL_RenderClear(mRenderer);
      return;
    }
    SDL_SetTextureBlendMode(mVideoTexture, SDL_BLENDMODE_NONE);
    mTextureWidth = mFrameWidth;
    mTextureHeight = mFrameHeight;
  }
  const uint8_t* y = mFrameBuffer.data();
  // Same layout that DrawFrame wrote.
  const uint8_t* u = y + static_cast<size_t>(mYStride) * mFrameHeight;
  const uint8_t* v = u + static_cast<size_t>(mUvStride) * ((mFrameHeight + 1) / 2);
  SDL_UpdateYUVTexture(mVideoTexture, nullptr, y, mYStride, u, mUvStride, v, mUvStride);
  // Uses the margins from the latest UiConfig. The picture is enlarged so its shown part fills the
  // drawable, with the margins falling outside it. Example: a 1280-wide frame with 40-pixel side
  // margins and a 1200-pixel drawable gives sx = 1.0, so it is drawn at x = -40 and 1280 wide.
  if (mDisplayConfiguration->HasCroppedMargins()) {
    SDL_RenderClear(mRenderer);
    const ovra::Insets& margins = mCurrentUiConfig.margins();
    const int shownWidth =
        mFrameWidth - static_cast<int>(margins.left()) - static_cast<int>(margins.right());
    const int shownHeight =
        mFrameHeight - static_cast<int>(margins.top()) - static_cast<int>(margins.bottom());
    // When the margins are as large as the picture, only the cleared window is shown.
    if (shownWidth <= 0 || shownHeight <= 0) return;
    const double sx = static_cast<double>(mDrawableWidth) / shownWidth;
    const double sy = static_cast<double>(mDrawableHeight) / shownHeight;
    SDL_Rect where = {static_cast<int>(-static_cast<double>(margins.left()) * sx),
                      static_cast<int>(-static_cast<double>(margins.top()) * sy),
                      static_cast<int>(mFrameWidth * sx), static_cast<int>(mFrameHeight * sy)};
    SDL_RenderCopy(mRenderer, mVideoTexture, nullptr, &where);
  } else {
    // The opaque picture covers the whole window: nothing to clear first.
    SDL_RenderCopy(mRenderer, mVideoTexture, nullptr, nullptr);
  }
}

// The number changes, so its texture is made and destroyed on every draw instead of being cached.
// It is placed 10 points from the right edge and 5 from the bottom, then scaled to drawable
// pixels.
void Screen::drawFrameRate() {
  TTF_Font* font = mApp->getMessageFont(kMessageFontSize);
  if (font == nullptr || mWindowWidth <= 0 || mWindowHeight <= 0) return;
  char text[16];
  SDL_snprintf(text, sizeof(text), "%d", mFramesPerSecond);
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text, kMessageColour);
  if (surface == nullptr) return;
  SDL_Texture* texture = SDL_CreateTextureFromSurface(mRenderer, surface);
  const int w = surface->w;
  const int h = surface->h;
  SDL_FreeSurface(surface);
  if (texture == nullptr) return;
  SDL_Rect where = {mWindowWidth - w - 10, mWindowHeight - h - 5, w, h};
  scaleRectForHDPI(&where);
  SDL_RenderCopy(mRenderer, texture, nullptr, &where);
  SDL_DestroyTexture(texture);
}

// Without projected focus, only the message is drawn and neither mutex is taken.
void Screen::drawScreen() {
  if (mRenderer == nullptr) return;
  SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
  if (!mVideoFocusManager.isProjected()) {
    SDL_RenderClear(mRenderer);
    drawMessage("Video focus is off.");
    SDL_RenderPresent(mRenderer);
    return;
  }
  // The fingers of the two-finger emulation, taken before the drawing mutex.
  int32_t points[2][2];
  int32_t pointCount = 0;
  {
    // Copied out and released at once, so the mouse mutex is not held during the drawing.
    SdlMutexGuard mouse(mMouseMutex);
    points[0][0] = mPointAX;
    points[0][1] = mPointAY;
    points[1][0] = mPointBX;
    points[1][1] = mPointBY;
    pointCount = mPointCount;
  }
  {
    SdlMutexGuard guard(mDrawingMutex);
    // If the lock fails, whatever the renderer already holds is presented.
    if (!guard.locked()) {
      SDL_RenderPresent(mRenderer);
      return;
    }
    // A phone that is not responding takes precedence over a picture already received.
    if (mApp->isPhoneNotResponding()) {
      SDL_RenderClear(mRenderer);
      drawMessage("The phone isn't responding. Please check the connection.");
    } else if (mHasFrame) {
      drawPicture();
      drawGrid(mRenderer);
    } else {
      SDL_RenderClear(mRenderer);
      drawMessage("Waiting for phone...");
    }

    // Touch markers of the two-finger emulation.
    if (pointCount > 0 && mWindowWidth > 0 && mWindowHeight > 0) {
      SDL_Texture* markers[2] = {mFirstMarker, mSecondMarker};
      // At most two markers, each centred on its window point.
      for (int i = 0; i < pointCount && i < 2; ++i) {
        SDL_Rect where = {points[i][0] - kMarkerHalf, points[i][1] - kMarkerHalf,
                          2 * kMarkerHalf, 2 * kMarkerHalf};
        scaleRectForHDPI(&where);
        if (markers[i] != nullptr) SDL_RenderCopy(mRenderer, markers[i], nullptr, &where);
      }
    }
    if (mShowFrameRate) drawFrameRate();
  }
  SDL_RenderPresent(mRenderer);
}

void Screen::showFrameRate(bool show) { mShowFrameRate = show; }

// ---------------------------------------------------------------------------
// Window

int Screen::getWindowID() {
  // Read from the window itself, unlike mWindowId, which the decoder thread reads.
  return mWindow != nullptr ? static_cast<int>(SDL_GetWindowID(mWindow)) : 0;
}

void Screen::getWindowSize(int* width, int* height) const {
  if (mWindow == nullptr) {
    *width = 0;
    *height = 0;
    return;
  }
  SDL_GetWindowSize(mWindow, width, height);
}

void Screen::setWindowPosition(int x, int y) {
  if (mWindow != nullptr) SDL_SetWindowPosition(mWindow, x, y);
}

void Screen::getWindowPosition(int* x, int* y) {
  if (mWindow == nullptr) {
    *x = 0;
    *y = 0;
    return;
  }
  SDL_GetWindowPosition(mWindow, x, y);
}

void Screen::dispatchWindowEvent(const SDL_WindowEvent& event) {
  if (mWindow != nullptr) {
    // The mouse scaling reads the window size from other threads.
    SdlMutexGuard guard(mDrawingMutex);
    SDL_GetWindowSize(mWindow, &mWindowWidth, &mWindowHeight);
    SDL_GL_GetDrawableSize(mWindow, &mDrawableWidth, &mDrawableHeight);
  }
  setInputFocus(event);
}

void Screen::setInputFocus(const SDL_WindowEvent& event) {
  // Without projected video focus, window focus changes send nothing.
  if (!mVideoFocusManager.isProjected()) return;
  // Gaining window focus gives input focus back to the phone; losing it keeps the picture but
  // drops input focus.
  if (event.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
    mVideoFocusManager.setVideoFocus(ovra::VIDEO_FOCUS_PROJECTED);
  } else if (event.event == SDL_WINDOWEVENT_FOCUS_LOST) {
    mVideoFocusManager.setVideoFocus(ovra::VIDEO_FOCUS_PROJECTED_NO_INPUT_FOCUS);
  }
}

Ovra* Screen::getOvra() { return mApp->getOvra(); }

// ---------------------------------------------------------------------------
// UI configurations

void Screen::setUiConfig(int variant) {
  // An unknown variant, or a call before Register, changes nothing. The current variant is
  // recorded only after the update is sent.
  ovra::UiConfig uiConfig;
  if (mDisplayConfiguration == nullptr || mVideoSink == nullptr ||
      !mDisplayConfiguration->GetUiConfig(variant, &uiConfig)) {
    return;
  }
  mVideoSink->updateUiConfig(uiConfig);
  mCurrentUiConfigVariant = variant;
}

void Screen::updateContentInsets(const ovra::Insets& insets) {
  if (mVideoSink == nullptr) return;
  // A UiConfig with only the content insets set.
  ovra::UiConfig uiConfig;
  *uiConfig.mutable_content_insets() = insets;
  mVideoSink->updateUiConfig(uiConfig);
}
