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

constexpr int kMarkerSize = 128;
constexpr int kMarkerHalf = 16;

const char kWindowTitle[] = "Vantrel - Olvane";

}  // namespace

Screen::Screen(SdlApp* app, int displayId, std::string name)
    : app_(app),
      sharedDecoder_(std::make_shared<VideoDecoder>(this)),
      drawingMutex_(SDL_CreateMutex()),
      mMouseMutex(SDL_CreateMutex()),
      displayId_(displayId),
      unnamed_(name.empty()),
      displayName_(std::move(name)) {
  decoder_ = sharedDecoder_.get();
  SDL_AtomicSet(&frameCounter_, 0);
  SDL_AtomicSet(&windowId_, 0);
  displayConfiguration_ = app_->getConfiguration().GetDisplayConfiguration(displayName_);
}

Screen::~Screen() {
  // The decoder thread writes into what follows; it has ended before.
  if (decoder_ != nullptr) decoder_->stop();
  SDL_DestroyMutex(drawingMutex_);
  drawingMutex_ = nullptr;
  SDL_DestroyMutex(mMouseMutex);
  mMouseMutex = nullptr;
  delete videoSink_;
  videoSink_ = nullptr;
  delete inputSource_;
  inputSource_ = nullptr;
  destroyWindowResources();
  decoder_ = nullptr;
  sharedDecoder_.reset();
}

void Screen::destroyWindowResources() {
  for (auto& entry : messageCache_) SDL_DestroyTexture(entry.second.texture);
  messageCache_.clear();
  if (videoTexture_ != nullptr) SDL_DestroyTexture(videoTexture_);
  if (firstMarker_ != nullptr) SDL_DestroyTexture(firstMarker_);
  if (secondMarker_ != nullptr) SDL_DestroyTexture(secondMarker_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  videoTexture_ = firstMarker_ = secondMarker_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  textureWidth_ = textureHeight_ = 0;
  SDL_AtomicSet(&windowId_, 0);
}

// ---------------------------------------------------------------------------
// Set-up

bool Screen::init() {
  if (displayConfiguration_ == nullptr) {
    utils::Log::E("No configuration for display '%s'", displayName_.c_str());
    return false;
  }
  hasTouch_ = displayConfiguration_->HasTouch();
  showContentInsets_ = displayConfiguration_->ShowContentInsets();
  showStableContentInsets_ = displayConfiguration_->ShowStableContentInsets();
  if (!decoder_->init()) {
    utils::Log::E("Can't init decoder");
    return false;
  }
  return true;
}

bool Screen::Register() {
  if (displayConfiguration_ == nullptr) return false;
  const DisplayConfiguration& display = *displayConfiguration_;
  Ovra* ovra = app_->getOvra();

  // 1. The video sink and the display's video focus.
  const bool autoFocus = display.GrantStartupFocus();
  videoSink_ =
      new VideoSink(static_cast<unsigned char>(ovra->nextServiceId++), ovra->router(), autoFocus);
  videoFocusManager_.Init(videoSink_, autoFocus);
  videoSink_->mMaxUnacked = 2;
  videoSink_->mCodecType = ovra::MEDIA_CODEC_VIDEO_H264_BP;

  bool valid = true;
  const std::string videoConfiguration = display.GetVideoConfiguration();
  if (!videoConfiguration.empty()) {
    // 2. Explicit configurations: resolution, frames per second, width and
    // height margins, density, real density, decoder depth and pixel aspect
    // ratio x 10000, joined by ',', entries joined by ':'.
    std::vector<std::string> entries;
    util::split(videoConfiguration, ':', &entries);
    for (const std::string& entry : entries) {
      int values[8];
      if (!SdlApp::parseNumberFields(entry, 8, values)) {
        utils::Log::E("Invalid videoconfig setting. %s", entry.c_str());
        valid = false;
        break;
      }
      videoSink_->addSupportedConfiguration(values[0], values[1], values[2], values[3], values[4],
                                            values[5], values[6], values[7],
                                            ovra::MEDIA_CODEC_VIDEO_H264_BP);
      decoder_->SetEmulatedAdditionalDepth(values[6]);
    }
  } else {
    // 3. One configuration described key by key, with its UI configuration.
    ovra::UiConfig uiConfig;
    {
      SdlMutexGuard guard(drawingMutex_);
      currentUiConfig_.Clear();
      *currentUiConfig_.mutable_margins() = display.GetMargins();
      *currentUiConfig_.mutable_content_insets() = display.GetContentInsets();
      *currentUiConfig_.mutable_stable_content_insets() = display.GetStableContentInsets();
      currentUiConfig_.set_ui_theme(display.GetUiTheme());
      uiConfig = currentUiConfig_;
    }
    const int pixelAspectRatioE4 =
        static_cast<int>(static_cast<double>(display.GetPixelAspectRatio()) * 10000.0 + 0.5);
    videoSink_->addSupportedConfiguration(
        display.GetResolutionId(), display.GetFramerate(), display.GetDpi(), display.GetRealDpi(),
        display.GetDecoderDepth(), pixelAspectRatioE4, ovra::MEDIA_CODEC_VIDEO_H264_BP, uiConfig);
    decoder_->SetEmulatedAdditionalDepth(display.GetDecoderDepth());
  }

  // The frame buffer holds the largest picture any offered configuration
  // allows; it is allocated once, here.
  offeredSizes_.clear();
  size_t capacity = 0;
  for (const auto& configuration : videoSink_->mConfigurations) {
    int width = 0;
    int height = 0;
    if (!DisplayConfiguration::GetResolutionSize(configuration->codec_resolution(), &width,
                                                 &height)) {
      continue;
    }
    offeredSizes_.emplace_back(width, height);
    capacity = std::max(capacity, static_cast<size_t>(width) * height * kBytesPerPixelAllowance);
  }
  if (offeredSizes_.empty()) {
    offeredSizes_.emplace_back(kFallbackWidth, kFallbackHeight);
    capacity = static_cast<size_t>(kFallbackWidth) * kFallbackHeight * kBytesPerPixelAllowance;
  }
  {
    SdlMutexGuard guard(drawingMutex_);
    frameBuffer_.assign(capacity, 0);
  }
  if (!valid) return false;

  // 4. The display's description.
  videoSink_->mViewingDistance = display.GetViewingDistance();
  videoSink_->mDisplayId = displayId_;
  videoSink_->mDisplayType = display.GetDisplayType();
  videoSink_->mHasDisplayInfo = true;
  if (display.GetDisplayType() == ovra::DISPLAY_TYPE_AUXILIARY) {
    videoSink_->mInitialContentKeycode = display.GetWidgetType();
  }
  if (display.HasQuorDecoderDepth()) {
    decoder_->SetEmulatedAdditionalDepth(display.GetQuorDecoderDepth());
  }

  // 5. The decoder receives the stream.
  videoSink_->mCallbacks = sharedDecoder_;
  if (!ovra->registerService(videoSink_)) {
    utils::Log::E("Failed to register the video sink (service id %d).",
                  static_cast<int>(videoSink_->serviceId()));
    return false;
  }

  // 6. The input source.
  inputSource_ = new InputSource(static_cast<unsigned char>(ovra->nextServiceId++), ovra->router());
  if (!ovra->registerService(inputSource_)) {
    utils::Log::E("Failed to register the input source (service id %d).",
                  static_cast<int>(inputSource_->serviceId()));
    return false;
  }
  for (int keycode : display.GetKeycodes()) inputSource_->mKeycodes.insert(keycode);
  inputSource_->mDisplayId = displayId_;
  inputSource_->mHasDisplayId = true;
  if (hasTouch_) {
    inputSource_->mTouchScreenWidth = display.GetDisplayWidth();
    inputSource_->mTouchScreenHeight = display.GetDisplayHeight();
    inputSource_->mTouchScreenType = ovra::RESISTIVE;
    inputSource_->mTouchScreenIsSecondary = false;
    inputSource_->mHasTouchScreen = true;
  }

  // 7. The numbered UI configurations.
  uiConfigVariantCount_ = 0;
  ovra::UiConfig variant;
  while (display.GetUiConfig(uiConfigVariantCount_ + 1, &variant)) ++uiConfigVariantCount_;
  return true;
}

bool Screen::initScreen(bool hidden) {
  if (displayConfiguration_ == nullptr) return false;
  return initScreen(displayConfiguration_->GetScreenWidth(),
                    displayConfiguration_->GetScreenHeight(), hidden);
}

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
  SdlMutexGuard guard(drawingMutex_);
  if (!guard.locked()) {
    utils::Log::E("Failed to lock drawing mutex.");
    exit(1);
  }
  if (window_ != nullptr && width == windowWidth_ && height == windowHeight_) return true;
  // A new size replaces the window with everything made for its renderer.
  destroyWindowResources();

  int windowWidth = width;
  int windowHeight = height;
  const DisplayConfiguration& display = *displayConfiguration_;
  if (display.HasCroppedMargins()) {
    const ovra::Insets margins = display.GetMargins();
    windowWidth -= static_cast<int>(margins.left() + margins.right());
    windowHeight -= static_cast<int>(margins.top() + margins.bottom());
  }
  const double aspect = display.GetPixelAspectRatio();
  if (aspect >= 1.0) {
    windowWidth = static_cast<int>(windowWidth * aspect);
  } else if (aspect > 0.0) {
    windowHeight = static_cast<int>(windowHeight / aspect);
  }
  if (app_->getConfiguration().HasNormalizedDpi() && display.GetDpi() > 0) {
    const double scale = 160.0 / display.GetDpi();
    windowWidth = static_cast<int>(windowWidth * scale);
    windowHeight = static_cast<int>(windowHeight * scale);
  }

  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (hidden) flags |= SDL_WINDOW_HIDDEN;
  if (SDL_CreateWindowAndRenderer(windowWidth, windowHeight, flags, &window_, &renderer_) != 0) {
    utils::Log::E("SDL_CreateWindowRenderer failed: %s", SDL_GetError());
    window_ = nullptr;
    renderer_ = nullptr;
    return false;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");

  std::string title = kWindowTitle;
  if (!unnamed_) title += " [" + displayName_ + "]";
  SDL_SetWindowTitle(window_, title.c_str());

  videoTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                    width, height);
  if (videoTexture_ != nullptr) {
    textureWidth_ = width;
    textureHeight_ = height;
  }
  firstMarker_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                   kMarkerSize, kMarkerSize);
  secondMarker_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                    kMarkerSize, kMarkerSize);
  if (firstMarker_ != nullptr) fillMarker(firstMarker_, 0x7FFF0000u);
  if (secondMarker_ != nullptr) fillMarker(secondMarker_, 0x7F00FF00u);

  windowWidth_ = width;
  windowHeight_ = height;
  SDL_GL_GetDrawableSize(window_, &drawableWidth_, &drawableHeight_);
  // The picture is opaque: copied without blending (about half the cost
  // with the software renderer). Markers and texts keep theirs.
  if (videoTexture_ != nullptr) SDL_SetTextureBlendMode(videoTexture_, SDL_BLENDMODE_NONE);
  SDL_AtomicSet(&windowId_, static_cast<int>(SDL_GetWindowID(window_)));
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  drawMessage("Initializing...");
  SDL_RenderPresent(renderer_);

  if (window_ == nullptr) {
    utils::Log::E("SDL_SetVideoMode failed: %s", SDL_GetError());
    return false;
  }
  return true;
}

void Screen::stop() {
  if (decoder_ != nullptr) decoder_->stop();
}

void Screen::run(uint64_t nowNanos) {
  if (nowNanos - lastSampleTime_ < kFrameRateSampleNanos) return;
  const int count = SDL_AtomicGet(&frameCounter_);
  SDL_AtomicAdd(&frameCounter_, -count);
  framesPerSecond_ = static_cast<int32_t>(static_cast<uint64_t>(count) * 1000000000ULL /
                                          (nowNanos - lastSampleTime_));
  lastSampleTime_ = nowNanos;
}

uint64_t Screen::nanosUntilSample(uint64_t nowNanos) const {
  if (framesPerSecond_ == 0 && SDL_AtomicGet(const_cast<SDL_atomic_t*>(&frameCounter_)) == 0) {
    return UINT64_MAX;
  }
  const uint64_t elapsed = nowNanos - lastSampleTime_;
  return elapsed >= kFrameRateSampleNanos ? 0 : kFrameRateSampleNanos - elapsed;
}

// ---------------------------------------------------------------------------
// Pictures from the decoder thread

void Screen::pushUserEvent(Sint32 code, intptr_t data1, intptr_t data2) {
  app_->postEvent(SDL_USEREVENT, code, static_cast<Uint32>(SDL_AtomicGet(&windowId_)),
                  reinterpret_cast<void*>(data1), reinterpret_cast<void*>(data2));
}

void Screen::ChangeConfiguration(int width, int height, int dpi) {
  if (width == 0 || height == 0 || dpi == 0) return;
  pushUserEvent(kUserEventResizeScreen, width, height);
}

void Screen::GotFrame(uint32_t session, uint64_t /*timestamp*/, const ovra::UiConfig& uiConfig) {
  if (videoSink_ != nullptr) videoSink_->ackFrames(static_cast<int>(session), 1u);
  SdlMutexGuard guard(drawingMutex_);
  if (!guard.locked()) {
    // Not from this thread: the main loop ends the program and tears it
    // down in order.
    utils::Log::E("Failed to lock drawing mutex.");
    app_->requestQuit();
    return;
  }
  currentUiConfig_.MergeFrom(uiConfig);
}

bool Screen::fitsFrameBuffer(int width, int height, const int* strides) const {
  if (width <= 0 || height <= 0 || strides[0] < width || strides[1] < (width + 1) / 2) {
    return false;
  }
  bool offered = false;
  for (const auto& size : offeredSizes_) {
    if (width <= size.first && height <= size.second) {
      offered = true;
      break;
    }
  }
  if (!offered) return false;
  const size_t chromaRows = static_cast<size_t>((height + 1) / 2);
  const size_t needed =
      static_cast<size_t>(strides[0]) * height + 2 * static_cast<size_t>(strides[1]) * chromaRows;
  return needed <= frameBuffer_.size();
}

void Screen::DrawFrame(int width, int height, int* strides, const uint8_t** planes) {
  {
    SdlMutexGuard guard(drawingMutex_);
    if (!guard.locked()) {
      app_->postRedraw(static_cast<Uint32>(SDL_AtomicGet(&windowId_)));
      return;
    }
    if (!fitsFrameBuffer(width, height, strides)) {
      if (width != refusedWidth_ || height != refusedHeight_) {
        refusedWidth_ = width;
        refusedHeight_ = height;
        utils::Log::E("Picture of %dx%d is larger than the configured video sizes; not shown",
                      width, height);
      }
      return;
    }
    frameWidth_ = width;
    frameHeight_ = height;
    const size_t ySize = static_cast<size_t>(strides[0]) * height;
    const size_t uvSize = static_cast<size_t>(strides[1]) * ((height + 1) / 2);
    uint8_t* buffer = frameBuffer_.data();
    std::memcpy(buffer, planes[0], ySize);
    std::memcpy(buffer + ySize, planes[1], uvSize);
    std::memcpy(buffer + ySize + uvSize, planes[2], uvSize);
    yStride_ = strides[0];
    uvStride_ = strides[1];
    // The overlays go into this fresh copy: shading first, then the outline.
    if (showContentInsets_) shadeContentInsets();
    if (showStableContentInsets_) outlineStableInsets();
    hasFrame_ = true;
  }
  SDL_AtomicAdd(&frameCounter_, 1);
  app_->postRedraw(static_cast<Uint32>(SDL_AtomicGet(&windowId_)));
}

void Screen::OnVideoFocusChange(int mode) { videoFocusManager_.onOvraRequestedVideoFocus(mode); }

// ---------------------------------------------------------------------------
// Drawing, main thread

SDL_Texture* Screen::getCachedMessageTexture(const char* text, int* width, int* height) {
  auto found = messageCache_.find(text);
  if (found != messageCache_.end()) {
    *width = found->second.size.first;
    *height = found->second.size.second;
    return found->second.texture;
  }
  TTF_Font* font = app_->getMessageFont(kMessageFontSize);
  if (font == nullptr || renderer_ == nullptr) return nullptr;
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text, kMessageColour);
  if (surface == nullptr) return nullptr;
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, surface);
  const int w = surface->w;
  const int h = surface->h;
  SDL_FreeSurface(surface);
  if (texture == nullptr) return nullptr;
  messageCache_[text] = CachedText{texture, {w, h}};
  *width = w;
  *height = h;
  return texture;
}

void Screen::drawMessage(const char* text) {
  int width = 0;
  int height = 0;
  SDL_Texture* texture = getCachedMessageTexture(text, &width, &height);
  if (texture == nullptr) return;
  SDL_Rect where = {(windowWidth_ - width) / 2, (windowHeight_ - height) / 2, width, height};
  SDL_RenderCopy(renderer_, texture, nullptr, &where);
}

void Screen::scaleRectForHDPI(SDL_Rect* rect) {
  if (windowWidth_ <= 0 || windowHeight_ <= 0) return;
  rect->x = rect->x * drawableWidth_ / windowWidth_;
  rect->y = rect->y * drawableHeight_ / windowHeight_;
  rect->w = rect->w * drawableWidth_ / windowWidth_;
  rect->h = rect->h * drawableHeight_ / windowHeight_;
}

void Screen::drawPicture() {
  // The texture follows the size of the pictures the phone really sends.
  if (videoTexture_ == nullptr || textureWidth_ != frameWidth_ || textureHeight_ != frameHeight_) {
    if (videoTexture_ != nullptr) SDL_DestroyTexture(videoTexture_);
    textureWidth_ = textureHeight_ = 0;
    videoTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                      frameWidth_, frameHeight_);
    if (videoTexture_ == nullptr) {
      SDL_RenderClear(renderer_);
      return;
    }
    SDL_SetTextureBlendMode(videoTexture_, SDL_BLENDMODE_NONE);
    textureWidth_ = frameWidth_;
    textureHeight_ = frameHeight_;
  }
  const uint8_t* y = frameBuffer_.data();
  const uint8_t* u = y + static_cast<size_t>(yStride_) * frameHeight_;
  const uint8_t* v = u + static_cast<size_t>(uvStride_) * ((frameHeight_ + 1) / 2);
  SDL_UpdateYUVTexture(videoTexture_, nullptr, y, yStride_, u, uvStride_, v, uvStride_);
  if (displayConfiguration_->HasCroppedMargins()) {
    SDL_RenderClear(renderer_);
    const ovra::Insets& margins = currentUiConfig_.margins();
    const int shownWidth =
        frameWidth_ - static_cast<int>(margins.left()) - static_cast<int>(margins.right());
    const int shownHeight =
        frameHeight_ - static_cast<int>(margins.top()) - static_cast<int>(margins.bottom());
    if (shownWidth <= 0 || shownHeight <= 0) return;
    const double sx = static_cast<double>(drawableWidth_) / shownWidth;
    const double sy = static_cast<double>(drawableHeight_) / shownHeight;
    SDL_Rect where = {static_cast<int>(-static_cast<double>(margins.left()) * sx),
                      static_cast<int>(-static_cast<double>(margins.top()) * sy),
                      static_cast<int>(frameWidth_ * sx), static_cast<int>(frameHeight_ * sy)};
    SDL_RenderCopy(renderer_, videoTexture_, nullptr, &where);
  } else {
    // The opaque picture covers the whole window: nothing to clear first.
    SDL_RenderCopy(renderer_, videoTexture_, nullptr, nullptr);
  }
}

void Screen::drawFrameRate() {
  TTF_Font* font = app_->getMessageFont(kMessageFontSize);
  if (font == nullptr || windowWidth_ <= 0 || windowHeight_ <= 0) return;
  char text[16];
  SDL_snprintf(text, sizeof(text), "%d", framesPerSecond_);
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text, kMessageColour);
  if (surface == nullptr) return;
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, surface);
  const int w = surface->w;
  const int h = surface->h;
  SDL_FreeSurface(surface);
  if (texture == nullptr) return;
  SDL_Rect where = {windowWidth_ - w - 10, windowHeight_ - h - 5, w, h};
  scaleRectForHDPI(&where);
  SDL_RenderCopy(renderer_, texture, nullptr, &where);
  SDL_DestroyTexture(texture);
}

void Screen::drawScreen() {
  if (renderer_ == nullptr) return;
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  if (!videoFocusManager_.isProjected()) {
    SDL_RenderClear(renderer_);
    drawMessage("Video focus is off.");
    SDL_RenderPresent(renderer_);
    return;
  }
  // The fingers of the two-finger emulation, taken before the drawing mutex.
  int32_t points[2][2];
  int32_t pointCount = 0;
  {
    SdlMutexGuard mouse(mMouseMutex);
    points[0][0] = pointAX_;
    points[0][1] = pointAY_;
    points[1][0] = pointBX_;
    points[1][1] = pointBY_;
    pointCount = pointCount_;
  }
  {
    SdlMutexGuard guard(drawingMutex_);
    if (!guard.locked()) {
      SDL_RenderPresent(renderer_);
      return;
    }
    if (app_->isPhoneNotResponding()) {
      SDL_RenderClear(renderer_);
      drawMessage("The phone isn't responding. Please check the connection.");
    } else if (hasFrame_) {
      drawPicture();
      drawGrid(renderer_);
    } else {
      SDL_RenderClear(renderer_);
      drawMessage("Waiting for phone...");
    }

    // Touch markers of the two-finger emulation.
    if (pointCount > 0 && windowWidth_ > 0 && windowHeight_ > 0) {
      SDL_Texture* markers[2] = {firstMarker_, secondMarker_};
      for (int i = 0; i < pointCount && i < 2; ++i) {
        SDL_Rect where = {points[i][0] - kMarkerHalf, points[i][1] - kMarkerHalf,
                          2 * kMarkerHalf, 2 * kMarkerHalf};
        scaleRectForHDPI(&where);
        if (markers[i] != nullptr) SDL_RenderCopy(renderer_, markers[i], nullptr, &where);
      }
    }
    if (showFrameRate_) drawFrameRate();
  }
  SDL_RenderPresent(renderer_);
}

void Screen::showFrameRate(bool show) { showFrameRate_ = show; }

// ---------------------------------------------------------------------------
// Window

int Screen::getWindowID() {
  return window_ != nullptr ? static_cast<int>(SDL_GetWindowID(window_)) : 0;
}

void Screen::getWindowSize(int* width, int* height) const {
  if (window_ == nullptr) {
    *width = 0;
    *height = 0;
    return;
  }
  SDL_GetWindowSize(window_, width, height);
}

void Screen::setWindowPosition(int x, int y) {
  if (window_ != nullptr) SDL_SetWindowPosition(window_, x, y);
}

void Screen::getWindowPosition(int* x, int* y) {
  if (window_ == nullptr) {
    *x = 0;
    *y = 0;
    return;
  }
  SDL_GetWindowPosition(window_, x, y);
}

void Screen::dispatchWindowEvent(const SDL_WindowEvent& event) {
  if (window_ != nullptr) {
    // The mouse scaling reads the window size from other threads.
    SdlMutexGuard guard(drawingMutex_);
    SDL_GetWindowSize(window_, &windowWidth_, &windowHeight_);
    SDL_GL_GetDrawableSize(window_, &drawableWidth_, &drawableHeight_);
  }
  setInputFocus(event);
}

void Screen::setInputFocus(const SDL_WindowEvent& event) {
  if (!videoFocusManager_.isProjected()) return;
  if (event.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
    videoFocusManager_.setVideoFocus(ovra::VIDEO_FOCUS_PROJECTED);
  } else if (event.event == SDL_WINDOWEVENT_FOCUS_LOST) {
    videoFocusManager_.setVideoFocus(ovra::VIDEO_FOCUS_PROJECTED_NO_INPUT_FOCUS);
  }
}

Ovra* Screen::getOvra() { return app_->getOvra(); }

// ---------------------------------------------------------------------------
// UI configurations

void Screen::setUiConfig(int variant) {
  ovra::UiConfig uiConfig;
  if (displayConfiguration_ == nullptr || videoSink_ == nullptr ||
      !displayConfiguration_->GetUiConfig(variant, &uiConfig)) {
    return;
  }
  videoSink_->updateUiConfig(uiConfig);
  currentUiConfigVariant_ = variant;
}

void Screen::updateContentInsets(const ovra::Insets& insets) {
  if (videoSink_ == nullptr) return;
  ovra::UiConfig uiConfig;
  *uiConfig.mutable_content_insets() = insets;
  videoSink_->updateUiConfig(uiConfig);
}
