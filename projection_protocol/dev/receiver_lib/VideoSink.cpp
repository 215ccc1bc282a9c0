#include "VideoSink.h"

#include "MessageRouter.h"

namespace {

ovra::VideoConfiguration* newConfiguration(int resolution, int framesPerSecond, int density,
                                           int realDensity, int decoderAdditionalDepth,
                                           int pixelAspectRatioE4, int codecType) {
  auto* configuration = new ovra::VideoConfiguration();
  configuration->set_codec_resolution(static_cast<ovra::VideoCodecResolutionType>(resolution));
  configuration->set_frame_rate(framesPerSecond == 60 ? ovra::VIDEO_FPS_60 : ovra::VIDEO_FPS_30);
  configuration->set_density(static_cast<uint32_t>(density));
  configuration->set_real_density(static_cast<uint32_t>(realDensity));
  configuration->set_decoder_additional_depth(static_cast<uint32_t>(decoderAdditionalDepth));
  configuration->set_pixel_aspect_ratio_e4(static_cast<uint32_t>(pixelAspectRatioE4));
  configuration->set_video_codec_type(static_cast<ovra::MediaCodecType>(codecType));
  return configuration;
}

}  // namespace

VideoSink::VideoSink(unsigned char serviceId, MessageRouter* router, bool autoFocus)
    : MediaSinkBase(serviceId, router), mAutoFocus(autoFocus) {}

VideoSink::~VideoSink() = default;

int VideoSink::handleSetup(int codecType) {
  if (mCallbacks->setupCallbackAndResetUiConfig(codecType) != 0) {
    return ovra::STATUS_MEDIA_CONFIG_MISMATCH;
  }
  mCodecType = codecType;
  sendConfig(ovra::Config_Status_STATUS_READY);
  if (mAutoFocus) setVideoFocus(ovra::VIDEO_FOCUS_PROJECTED, true);
  return ovra::STATUS_SUCCESS;
}

int VideoSink::handleCodecConfig(void* data, size_t length) {
  return mCallbacks->codecConfigCallback(static_cast<uint8_t*>(data), length);
}

int VideoSink::handleDataAvailable(uint64_t timestamp, const std::shared_ptr<IoBuffer>& buffer,
                                   size_t offset) {
  mCallbacks->dataAvailableCallback(mSessionId, timestamp, buffer, buffer->begin() + offset,
                                    buffer->size() - offset);
  return ovra::STATUS_SUCCESS;
}

bool VideoSink::offers(uint32_t index) const {
  return index < mConfigurations.size() &&
         mConfigurations[index]->video_codec_type() == mCodecType;
}

void VideoSink::filterConfig(uint32_t index, ovra::Config* config) {
  if (offers(index)) config->add_configuration_indices(index);
}

void VideoSink::sendConfig(int status) {
  ovra::Config config;
  config.set_status(static_cast<ovra::Config_Status>(status));
  config.set_max_unacked(static_cast<uint32_t>(mMaxUnacked));
  if (!mAllowedConfigurations.empty()) {
    for (uint32_t index : mAllowedConfigurations) {
      if (offers(index)) config.add_configuration_indices(index);
    }
  } else {
    for (uint32_t index = 0; index < mConfigurations.size(); ++index) {
      if (offers(index)) config.add_configuration_indices(index);
    }
  }
  sendProto(ovra::MEDIA_MESSAGE_CONFIG, config);
}

int VideoSink::playbackStart(int sessionId) {
  mCallbacks->playbackStartCallback(sessionId);
  return ovra::STATUS_SUCCESS;
}

int VideoSink::playbackStop(int sessionId) {
  mCallbacks->playbackStopCallback(sessionId);
  return ovra::STATUS_SUCCESS;
}

int VideoSink::handleMediaConfiguration(int index) {
  if (index < 0 || index >= getNumberOfConfigurations()) return ovra::STATUS_INVALID_INPUT;
  mCallbacks->sourceVideoConfigCallback(index, *mConfigurations[static_cast<size_t>(index)]);
  return ovra::STATUS_SUCCESS;
}

bool VideoSink::handleVideoFocusRequest(const ovra::VideoFocusRequestNotification& request) {
  mCallbacks->videoFocusCallback(request.mode(), request.has_reason() ? request.reason() : 0);
  return true;
}

bool VideoSink::handleUpdateUiConfigReply(const ovra::UpdateUiConfigReply& reply) {
  // An absent ui_config reads as an empty one, which changes nothing.
  mCallbacks->updateUiConfigReplyCallback(reply.ui_config());
  return true;
}

int VideoSink::getNumberOfConfigurations() { return static_cast<int>(mConfigurations.size()); }

void VideoSink::addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) {
  ovra::Service* service = response->add_services();
  service->set_id(mServiceId);
  ovra::MediaSinkService* sink = service->mutable_media_sink_service();
  for (const auto& configuration : mConfigurations) {
    ovra::VideoConfiguration* copy = sink->add_video_configs();
    copy->CopyFrom(*configuration);
    if (mViewingDistance != 0) copy->set_viewing_distance(static_cast<uint32_t>(mViewingDistance));
  }
  if (mHasDisplayInfo) {
    sink->set_display_id(static_cast<uint32_t>(mDisplayId));
    sink->set_display_type(static_cast<ovra::DisplayType>(mDisplayType));
    if (mDisplayType == ovra::DISPLAY_TYPE_AUXILIARY) {
      sink->set_initial_content_keycode(static_cast<ovra::KeyCode>(mInitialContentKeycode));
    }
  }
}

int VideoSink::addSupportedConfiguration(int resolution, int framesPerSecond, int density,
                                         int realDensity, int decoderAdditionalDepth,
                                         int pixelAspectRatioE4, int codecType,
                                         const ovra::UiConfig& uiConfig) {
  std::shared_ptr<ovra::VideoConfiguration> configuration(
      newConfiguration(resolution, framesPerSecond, density, realDensity,
                       decoderAdditionalDepth, pixelAspectRatioE4, codecType));
  const ovra::Insets& margins = uiConfig.margins();
  configuration->set_width_margin(margins.left() + margins.right());
  configuration->set_height_margin(margins.top() + margins.bottom());
  configuration->mutable_ui_config()->MergeFrom(uiConfig);
  mConfigurations.push_back(configuration);
  return static_cast<int>(mConfigurations.size()) - 1;
}

int VideoSink::addSupportedConfiguration(int resolution, int framesPerSecond, int widthMargin,
                                         int heightMargin, int density, int realDensity,
                                         int decoderAdditionalDepth, int pixelAspectRatioE4,
                                         int codecType) {
  std::shared_ptr<ovra::VideoConfiguration> configuration(
      newConfiguration(resolution, framesPerSecond, density, realDensity,
                       decoderAdditionalDepth, pixelAspectRatioE4, codecType));
  configuration->set_width_margin(static_cast<uint32_t>(widthMargin));
  configuration->set_height_margin(static_cast<uint32_t>(heightMargin));
  mConfigurations.push_back(configuration);
  return static_cast<int>(mConfigurations.size()) - 1;
}

void VideoSink::setVideoFocus(int mode, bool unsolicited) {
  ovra::VideoFocusNotification notification;
  notification.set_focus(static_cast<ovra::VideoFocusMode>(mode));
  notification.set_unsolicited(unsolicited);
  sendProto(ovra::MEDIA_MESSAGE_VIDEO_FOCUS_NOTIFICATION, notification);
}

void VideoSink::updateUiConfig(const ovra::UiConfig& uiConfig) {
  ovra::UpdateUiConfigRequest request;
  request.mutable_ui_config()->MergeFrom(uiConfig);
  sendProto(ovra::MEDIA_MESSAGE_UPDATE_UI_CONFIG_REQUEST, request);
}
