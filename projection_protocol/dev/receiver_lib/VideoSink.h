// The media sink of one projected display. It advertises the display's
// video configurations, offers the phone those of the codec it set up,
// hands the chosen configuration and every encoded frame to its callbacks,
// and carries the display's video focus and UI configuration exchanges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "IVideoSinkCallbacks.h"
#include "MediaSinkBase.h"

class VideoSink : public MediaSinkBase {
 public:
  // `autoFocus`: after an accepted Setup, tell the phone unsolicited that
  // the display shows its video.
  VideoSink(unsigned char serviceId, MessageRouter* router, bool autoFocus);
  ~VideoSink() override;

  int handleSetup(int codecType) override;
  int handleCodecConfig(void* data, size_t length) override;
  int handleDataAvailable(uint64_t timestamp, const std::shared_ptr<IoBuffer>& buffer,
                          size_t offset) override;
  // Offers only the configurations whose codec is mCodecType.
  void sendConfig(int status) override;
  int playbackStart(int sessionId) override;
  int playbackStop(int sessionId) override;
  int handleMediaConfiguration(int index) override;
  bool handleVideoFocusRequest(const ovra::VideoFocusRequestNotification& request) override;
  bool handleUpdateUiConfigReply(const ovra::UpdateUiConfigReply& reply) override;
  int getNumberOfConfigurations() override;
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override;

  // A configuration described key by key: its margins come from the UI
  // configuration, which it carries. Returns its index.
  int addSupportedConfiguration(int resolution, int framesPerSecond, int density,
                                int realDensity, int decoderAdditionalDepth,
                                int pixelAspectRatioE4, int codecType,
                                const ovra::UiConfig& uiConfig);
  // A configuration with explicit margins and no UI configuration. Returns
  // its index.
  int addSupportedConfiguration(int resolution, int framesPerSecond, int widthMargin,
                                int heightMargin, int density, int realDensity,
                                int decoderAdditionalDepth, int pixelAspectRatioE4,
                                int codecType);

  // Sends VideoFocusNotification {mode (ovra::VideoFocusMode), unsolicited}.
  void setVideoFocus(int mode, bool unsolicited);
  // Asks the phone to lay its UI out with `uiConfig`.
  void updateUiConfig(const ovra::UiConfig& uiConfig);
  // Appends `index` to the Config's indices when that configuration's codec
  // is mCodecType.
  void filterConfig(uint32_t index, ovra::Config* config);

  // Send an unsolicited focus notification after an accepted Setup.
  bool mAutoFocus;
  // Receives everything the phone sends on the video channel; set by the
  // application before registration.
  std::shared_ptr<IVideoSinkCallbacks> mCallbacks;
  // The advertised configurations; index = configuration index.
  std::vector<std::shared_ptr<ovra::VideoConfiguration>> mConfigurations;
  // When not 0, advertised as viewing_distance of every configuration.
  int32_t mViewingDistance = 0;
  // Advertised display_id and display_type (ovra::DisplayType) when
  // mHasDisplayInfo is set.
  int32_t mDisplayId = 0;
  int32_t mDisplayType = 0;
  bool mHasDisplayInfo = false;
  // Advertised initial_content_keycode (ovra::KeyCode), for an auxiliary
  // display only.
  int32_t mInitialContentKeycode = 0;

 private:
  // Whether configuration `index` exists and has codec mCodecType.
  bool offers(uint32_t index) const;
};
