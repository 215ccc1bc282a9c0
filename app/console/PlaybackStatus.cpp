/*
 * Shows the phone's media playback status and metadata as wrapped text in a desktop window.
 * Reports arrive through the endpoint's callbacks via the PlaybackStatusCallbacks adapter. Each
 * report is formatted into text and stored under mMutex, and the main loop is asked for at most
 * one redraw at a time. drawScreen takes a copy of both texts under the lock and renders it
 * outside the lock. Destruction detaches the adapter first, so no callback reaches a
 * half-destroyed window.
 */
#include "PlaybackStatus.h"

#include <SDL_ttf.h>

#include "Log.h"
#include "MediaPlaybackStatusEndpoint.h"
#include "Ovra.h"
#include "SdlApp.h"
#include "SdlMutexGuard.h"
#include "util.h"

namespace {

constexpr int kFontSize = 15;
const SDL_Color kTextColour = {200, 200, 200, 0};

// Appends one line of a text: the label, then as much of the phone's value
// as the line limit allows.
void appendLine(std::string* text, const char* label, const std::string& value) {
  std::string line = label;
  util::appendCut(&line, value, PlaybackStatus::kLineLimit);
  text->append(line);
}

}  // namespace

PlaybackStatus::PlaybackStatus(SdlApp* app, Ovra* connection)
    : mApp(app), mMutex(SDL_CreateMutex()) {
  // In headless mode the window is created hidden but still rendered to.
  const Uint32 flags = mApp->isHeadless() ? SDL_WINDOW_HIDDEN : 0;
  if (SDL_CreateWindowAndRenderer(kWidth, kHeight, flags, &mWindow, &mRenderer) != 0) {
    utils::Log::E("Failed to create the media playback status window: %s", SDL_GetError());
    // On failure both stay null and mWindowId stays 0, so drawScreen and the window operations do
    // nothing.
    mWindow = nullptr;
    mRenderer = nullptr;
  } else {
    SDL_SetWindowTitle(mWindow, kWindowTitle);
    mWindowId = SDL_GetWindowID(mWindow);
  }
  mCallbacks = std::make_shared<PlaybackStatusCallbacks>(this);
  mEndpoint = std::make_unique<MediaPlaybackStatusEndpoint>(
      static_cast<unsigned char>(connection->nextServiceId++), connection->router(), mCallbacks);
  // A failed registration only logs and clears mRegistered; the window and endpoint are kept.
  if (!connection->registerService(mEndpoint.get())) {
    utils::Log::E("Failed to register the media playback status service (service id %d).",
                  static_cast<int>(mEndpoint->serviceId()));
    mRegistered = false;
  }
}

PlaybackStatus::~PlaybackStatus() {
  // A callback still in progress ends before anything goes; none reaches
  // this window afterwards.
  mCallbacks->detach();
  if (mRenderer != nullptr) SDL_DestroyRenderer(mRenderer);
  if (mWindow != nullptr) SDL_DestroyWindow(mWindow);
  SDL_DestroyMutex(mMutex);
}

// 1, 2 and 3 map to stopped, playing and paused; any other value gives kErrorState.
const char* PlaybackStatus::stateToString(unsigned state) {
  switch (state) {
    case 1:
      return kStoppedState;
    case 2:
      return kPlayingState;
    case 3:
      return kPausedState;
    default:
      return kErrorState;
  }
}

std::string PlaybackStatus::secondsToString(unsigned seconds) {
  // Seconds are not zero-padded: 125 gives "2m5s".
  return std::to_string(seconds / 60) + "m" + std::to_string(seconds % 60) + "s";
}

const char* PlaybackStatus::boolToString(bool value) { return value ? "on" : "off"; }

std::string PlaybackStatus::formatStatus(const MediaPlaybackStatusStruct& status) {
  std::string text = "State: ";
  text += stateToString(static_cast<unsigned>(status.state));
  text += '\n';
  appendLine(&text, "Source: ", status.mediaSource);
  text += "\nCurrent Playback: ";
  text += secondsToString(status.playbackSeconds);
  text += "\nShuffle: ";
  text += boolToString(status.shuffle);
  text += "\nRepeat: ";
  text += boolToString(status.repeat);
  text += "\nRepeat One: ";
  text += boolToString(status.repeatOne);
  return text;
}

std::string PlaybackStatus::formatMetadata(const MediaPlaybackMetadataStruct& metadata) {
  // The leading line break, together with the one text() and drawScreen insert, puts an empty line
  // between the status and the metadata.
  std::string text = "\n";
  appendLine(&text, "Song: ", metadata.song);
  text += '\n';
  appendLine(&text, "Album: ", metadata.album);
  text += '\n';
  appendLine(&text, "Artist: ", metadata.artist);
  text += '\n';
  appendLine(&text, "Playlist: ", metadata.playlist);
  text += "\nLength: ";
  text += secondsToString(metadata.durationSeconds);
  text += "\nRating: ";
  text += std::to_string(metadata.rating);
  return text;
}

void PlaybackStatus::storeText(std::string* field, std::string text) {
  bool askRedraw = false;
  {
    SdlMutexGuard guard(mMutex);
    // If the lock cannot be taken, the report is dropped and no redraw is asked.
    if (!guard.locked()) return;
    // Swapping moves the new text in without a second copy.
    field->swap(text);
    mNeedsRedraw = true;
    // Only the first report after a draw posts a redraw; later ones just update the text that draw
    // will pick up.
    askRedraw = !mRedrawPosted;
    mRedrawPosted = true;
  }
  // Posted after the lock is released.
  if (askRedraw && mApp != nullptr) mApp->postRedraw(mWindowId);
}

void PlaybackStatus::mediaPlaybackStatusCallback(const MediaPlaybackStatusStruct& status) {
  storeText(&mStatusText, formatStatus(status));
}

void PlaybackStatus::mediaPlaybackMetadataCallback(const MediaPlaybackMetadataStruct& metadata) {
  storeText(&mMetadataText, formatMetadata(metadata));
}

std::string PlaybackStatus::statusText() const {
  SdlMutexGuard guard(mMutex);
  return guard.locked() ? mStatusText : std::string();
}

std::string PlaybackStatus::metadataText() const {
  SdlMutexGuard guard(mMutex);
  return guard.locked() ? mMetadataText : std::string();
}

std::string PlaybackStatus::text() const {
  SdlMutexGuard guard(mMutex);
  return guard.locked() ? mStatusText + "\n" + mMetadataText : std::string();
}

void PlaybackStatus::drawScreen() {
  if (mRenderer == nullptr) return;
  std::string text;
  {
    SdlMutexGuard guard(mMutex);
    if (!guard.locked()) return;
    // Cleared even when nothing changed, so the next stored text posts a redraw again.
    mRedrawPosted = false;
    if (!mNeedsRedraw) return;
    // Copied under the lock so that rendering, which can be slow, runs without blocking the reader
    // thread.
    text = mStatusText + "\n" + mMetadataText;
    mNeedsRedraw = false;
  }
  TTF_Font* font = mApp->getMessageFont(kFontSize);
  // mNeedsRedraw was already cleared, so it is set again for the next attempt.
  if (font == nullptr) {
    // The next redraw tries again.
    SdlMutexGuard guard(mMutex);
    if (guard.locked()) mNeedsRedraw = true;
    return;
  }
  // The clear and the present also run when rendering fails, which leaves a blank window rather
  // than a stale one.
  SDL_RenderClear(mRenderer);
  // The phone's texts are UTF-8.
  SDL_Surface* rendered = TTF_RenderUTF8_Blended_Wrapped(font, text.c_str(), kTextColour, kWidth);
  if (rendered != nullptr) {
    SDL_Texture* texture = SDL_CreateTextureFromSurface(mRenderer, rendered);
    if (texture != nullptr) {
      int width = 0;
      int height = 0;
      SDL_QueryTexture(texture, nullptr, nullptr, &width, &height);
      const SDL_Rect where = {0, 0, width, height};
      SDL_RenderCopy(mRenderer, texture, nullptr, &where);
    }
    SDL_RenderPresent(mRenderer);
    if (texture != nullptr) SDL_DestroyTexture(texture);
    SDL_FreeSurface(rendered);
  } else {
    SDL_RenderPresent(mRenderer);
  }
}

// 0 when the window could not be created.
int PlaybackStatus::getWindowID() { return static_cast<int>(mWindowId); }

void PlaybackStatus::getWindowSize(int* width, int* height) const {
  if (mWindow == nullptr) {
    *width = 0;
    *height = 0;
    return;
  }
  SDL_GetWindowSize(mWindow, width, height);
}

void PlaybackStatus::setWindowPosition(int x, int y) {
  if (mWindow != nullptr) SDL_SetWindowPosition(mWindow, x, y);
}

// ---------------------------------------------------------------------------
// The callbacks adapter

void PlaybackStatusCallbacks::detach() {
  std::lock_guard<std::mutex> lock(mLock);
  mWindow = nullptr;
}

void PlaybackStatusCallbacks::mediaPlaybackStatusCallback(const MediaPlaybackStatusStruct& status) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mWindow != nullptr) mWindow->mediaPlaybackStatusCallback(status);
}

void PlaybackStatusCallbacks::mediaPlaybackMetadataCallback(
    const MediaPlaybackMetadataStruct& metadata) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mWindow != nullptr) mWindow->mediaPlaybackMetadataCallback(metadata);
}
