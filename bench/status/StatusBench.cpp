// Figures of the status windows, each beside its limit:
//   - one instrument-cluster update at 600 x 600 (a callback from the reader
//     thread's side, then the main thread's redraw: rendering every line
//     into the picture, uploading it and presenting the window), for the
//     navigation-state layout and for the next-turn layout with its
//     picture, each with the phone pane; the limit is the bare SDL_ttf
//     rendering of the same lines at the same sizes, blitted into a picture
//     of the same size, uploaded and presented the same way;
//   - one playback-window update at 400 x 250 (a status report, then the
//     redraw); the limit is the bare SDL_ttf rendering of the same text,
//     made a texture and presented.
// The figures are medians over many updates, the window's and the limit's
// taken in turn. Runs under SDL's dummy video
// driver unless SDL_VIDEODRIVER says otherwise.
//
// Usage: status_bench [updates]   (default 300)
#include <SDL.h>
#include <SDL_ttf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Configuration.h"
#include "InstrumentCluster.h"
#include "PlaybackStatus.h"
#include "SdlApp.h"
#include "StatusPeer.h"
#include "ini_parser.h"
#include "util.h"

namespace {

using Clock = std::chrono::steady_clock;

const SDL_Color kColour = {200, 200, 200, 0};

double medianMicros(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs `ours` and `limit` `count` times each, alternately so that both see
// the same machine, and gives the median time of one run of each in µs.
void timeBoth(int count, const std::function<void(int)>& ours,
              const std::function<void(int)>& limit, double* oursMicros, double* limitMicros) {
  std::vector<double> oursTimes;
  std::vector<double> limitTimes;
  for (int i = 0; i < count; ++i) {
    Clock::time_point start = Clock::now();
    ours(i);
    oursTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    start = Clock::now();
    limit(i);
    limitTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  *oursMicros = medianMicros(oursTimes);
  *limitMicros = medianMicros(limitTimes);
}

ovra::NavigationState navigationState() {
  ovra::NavigationState state;
  for (int i = 0; i < 2; ++i) {
    ovra::NavigationStep* step = state.add_steps();
    step->mutable_maneuver()->set_type(ovra::NavigationManeuver::TURN_NORMAL_LEFT);
    step->mutable_road()->set_name("Avenue des Champs-Élysées");
    ovra::NavigationLane* lane = step->add_lanes();
    lane->add_lane_directions()->set_shape(ovra::NavigationLane_LaneDirection::NORMAL_LEFT);
    lane->add_lane_directions()->set_shape(ovra::NavigationLane_LaneDirection::STRAIGHT);
    step->mutable_cue()->add_alternate_text("Turn left onto Avenue des Champs-Élysées");
  }
  state.add_destinations()->set_address("Arc de Triomphe, Place Charles de Gaulle, Paris");
  return state;
}

ovra::NavigationCurrentPosition currentPosition(int seconds) {
  ovra::NavigationCurrentPosition position;
  position.mutable_current_road()->set_name("Rue de Rivoli");
  ovra::NavigationStepDistance* step = position.mutable_step_distance();
  step->mutable_distance()->set_meters(1200 - seconds);
  step->mutable_distance()->set_display_value("1.2");
  step->mutable_distance()->set_display_units(ovra::NavigationDistance::KILOMETERS_P1);
  step->set_time_to_step_seconds(90 - seconds % 90);
  ovra::NavigationDestinationDistance* destination = position.add_destination_distances();
  destination->mutable_distance()->set_meters(5400);
  destination->set_estimated_time_at_arrival("10:05");
  destination->set_time_to_arrival_seconds(600);
  return position;
}

// The limit: the same lines rendered by SDL_ttf, blitted into a picture,
// uploaded and presented.
struct BareRenderer {
  BareRenderer(SdlApp& app, SDL_Renderer* renderer, int width, int height)
      : app(app), renderer(renderer) {
    picture = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                width, height);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  }
  ~BareRenderer() {
    SDL_DestroyTexture(texture);
    SDL_FreeSurface(picture);
  }
  void draw(const std::vector<InstrumentCluster::DrawnLine>& lines, SDL_Surface* image) {
    SDL_FillRect(picture, nullptr, 0);
    if (image != nullptr) {
      SDL_Rect where = {10, 10, image->w, image->h};
      SDL_BlitSurface(image, nullptr, picture, &where);
    }
    for (const auto& line : lines) {
      TTF_Font* font = app.getMessageFont(line.pointSize);
      SDL_Surface* text =
          line.wrapWidth != 0
              ? TTF_RenderUTF8_Blended_Wrapped(font, line.text.c_str(), kColour,
                                               static_cast<Uint32>(line.wrapWidth))
              : TTF_RenderUTF8_Blended(font, line.text.c_str(), kColour);
      SDL_Rect where = {line.rect.x, line.rect.y, text->w, text->h};
      SDL_BlitSurface(text, nullptr, picture, &where);
      SDL_FreeSurface(text);
    }
    SDL_UpdateTexture(texture, nullptr, picture->pixels, picture->pitch);
    SDL_RenderClear(renderer);
    SDL_Rect where = {0, 0, picture->w, picture->h};
    SDL_RenderCopy(renderer, texture, nullptr, &where);
    SDL_RenderPresent(renderer);
  }
  SdlApp& app;
  SDL_Renderer* renderer;
  SDL_Surface* picture;
  SDL_Texture* texture;
};

SDL_Renderer* rendererOf(Window* window) {
  return SDL_GetRenderer(SDL_GetWindowFromID(static_cast<Uint32>(window->getWindowID())));
}

void printRow(const char* what, double ours, double limit) {
  std::printf("%-44s %10.1f %10.1f %8.2f\n", what, ours, limit, limit > 0 ? ours / limit : 0);
}

}  // namespace

int main(int argc, char** argv) {
  int updates = 300;
  if (argc > 1) {
    updates = std::atoi(argv[1]);
    if (updates <= 0) {
      std::fprintf(stderr, "usage: %s [updates > 0]\n", argv[0]);
      return 2;
    }
  }
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0 || TTF_Init() != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  char path[] = "/tmp/olvane-status-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 1;
  close(fd);
  std::ofstream(path) << "[general]\ninstrumentcluster=true\nplaybackstatus=true\n";
  Configuration configuration;
  const bool configured = ini_parser::Parse({path}, &configuration, "");
  unlink(path);
  {
    SdlApp app("status_bench", true, configuration);
    if (!configured || !app.init()) {
      std::fprintf(stderr, "the application could not be set up\n");
      return 1;
    }
    InstrumentCluster& cluster = *app.getInstrumentCluster();
    PlaybackStatus& playback = *app.getPlaybackStatus();

    std::printf("Median time of one update, %d updates each, in microseconds\n", updates);
    std::printf("%-44s %10s %10s %8s\n", "update", "window", "bare ttf", "ratio");

    // The navigation-state layout with the phone pane.
    cluster.navigationStatusCallback(ovra::NavigationStatus::ACTIVE);
    cluster.navigationStateCallback(navigationState());
    PhoneStatusStruct phone;
    phone.calls.resize(1);
    phone.calls[0].state = 1;
    phone.calls[0].callerNumber = "+33 1 23 45 67 89";
    phone.calls[0].callerId = "Zoë";
    phone.calls[0].callerNumberType = "mobile";
    phone.numCalls = 1;
    phone.signalStrength = 4;
    cluster.phoneStatusCallback(phone);
    // One row: the update, then the redraw, beside the bare rendering of the
    // lines that redraw drew (and of the turn picture, when there is one).
    auto clusterRow = [&](const char* name, const std::function<void(int)>& update,
                          SDL_Surface* image) {
      update(0);
      cluster.drawScreen();
      const std::vector<InstrumentCluster::DrawnLine> lines = cluster.drawnLines();
      BareRenderer bare(app, rendererOf(&cluster), InstrumentCluster::kWidth, cluster.height());
      double ours = 0;
      double limit = 0;
      timeBoth(
          updates,
          [&](int i) {
            update(i);
            cluster.drawScreen();
          },
          [&](int) { bare.draw(lines, image); }, &ours, &limit);
      printRow(name, ours, limit);
    };
    clusterRow(
        "cluster, navigation state + phone (600x600)",
        [&](int i) { cluster.navigationCurrentPositionCallback(currentPosition(i)); }, nullptr);

    // The next-turn layout with a 100 x 100 picture and the phone pane.
    const std::string png = phonepeer::makePng(100, 100, 40, 160, 40);
    SDL_Surface* image =
        util::pngToSurface(reinterpret_cast<const unsigned char*>(png.data()), png.size());
    cluster.navigationNextTurnCallback("Avenue des Champs-Élysées", 1, 4, png, -1, 2);
    clusterRow(
        "cluster, next turn + phone (600x600)",
        [&](int i) {
          cluster.navigationNextTurnDistanceCallback(
              1500 - i % 2, 90, 1500 - i % 2, ovra::NavigationNextTurnDistanceEvent::KILOMETERS_P1);
        },
        image);
    SDL_FreeSurface(image);

    // The playback window.
    MediaPlaybackMetadataStruct metadata;
    metadata.song = "Jóga";
    metadata.album = "Homogenic";
    metadata.artist = "Björk";
    metadata.playlist = "Favourites";
    metadata.durationSeconds = 305;
    metadata.rating = 5;
    playback.mediaPlaybackMetadataCallback(metadata);
    MediaPlaybackStatusStruct status;
    status.state = 2;
    status.mediaSource = "Spotify";
    status.shuffle = true;
    SDL_Renderer* renderer = rendererOf(&playback);
    TTF_Font* font = app.getMessageFont(15);
    double playbackOurs = 0;
    double playbackLimit = 0;
    timeBoth(
        updates,
        [&](int i) {
          status.playbackSeconds = static_cast<uint32_t>(i);
          playback.mediaPlaybackStatusCallback(status);
          playback.drawScreen();
        },
        [&](int i) {
          status.playbackSeconds = static_cast<uint32_t>(i);
          const std::string text = PlaybackStatus::formatStatus(status) + "\n" +
                                   PlaybackStatus::formatMetadata(metadata);
          SDL_Surface* rendered =
              TTF_RenderUTF8_Blended_Wrapped(font, text.c_str(), kColour, PlaybackStatus::kWidth);
          SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, rendered);
          SDL_RenderClear(renderer);
          SDL_Rect where = {0, 0, rendered->w, rendered->h};
          SDL_RenderCopy(renderer, texture, nullptr, &where);
          SDL_RenderPresent(renderer);
          SDL_DestroyTexture(texture);
          SDL_FreeSurface(rendered);
        },
        &playbackOurs, &playbackLimit);
    printRow("playback status (400x250)", playbackOurs, playbackLimit);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    app.shutdown();
  }
  TTF_Quit();
  SDL_Quit();
  return 0;
}
