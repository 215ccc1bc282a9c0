// What the application implements to receive the phone's media playback
// status and the metadata of the item that plays, with the records they
// arrive in.
#pragma once

#include <cstdint>
#include <string>

// One playback status report. Lives only for the duration of the callback.
struct MediaPlaybackStatusStruct {
  int32_t state = 1;  // ovra::MediaPlaybackStatus_State; STOPPED when absent
  std::string mediaSource;
  uint32_t playbackSeconds = 0;
  bool shuffle = false;
  bool repeat = false;
  bool repeatOne = false;
};

// The metadata of the item that plays; absent fields are empty or 0. Lives
// only for the duration of the callback.
struct MediaPlaybackMetadataStruct {
  std::string song;
  std::string album;
  std::string artist;
  std::string albumArt;  // image bytes
  std::string playlist;
  uint32_t durationSeconds = 0;
  int32_t rating = 0;
};

class IMediaPlaybackStatusCallbacks {
 public:
  virtual ~IMediaPlaybackStatusCallbacks() = default;
  // Transport reader thread. The results are ignored.
  virtual void mediaPlaybackStatusCallback(const MediaPlaybackStatusStruct& status) = 0;
  virtual void mediaPlaybackMetadataCallback(const MediaPlaybackMetadataStruct& metadata) = 0;
};
