/*
 * Default operations that keep the video sink's UI state current: a setup forgets the
 * configuration index, a start with a new index replaces mUiConfig, and the phone's replies merge
 * into it. Each buffered frame then reaches the four-argument dataAvailableCallback by way of the
 * five-argument form, which carries mUiConfig.
 */
#include "IVideoSinkCallbacks.h"

IVideoSinkCallbacks::~IVideoSinkCallbacks() = default;

void IVideoSinkCallbacks::dataAvailableCallback(int /*sessionId*/, uint64_t /*timestamp*/,
                                                uint8_t* /*data*/, size_t /*length*/) {}

void IVideoSinkCallbacks::dataAvailableCallback(int sessionId, uint64_t timestamp,
                                                uint8_t* data, size_t length,
                                                const ovra::UiConfig& /*uiConfig*/) {
  dataAvailableCallback(sessionId, timestamp, data, length);
}

void IVideoSinkCallbacks::dataAvailableCallback(int sessionId, uint64_t timestamp,
                                                const std::shared_ptr<IoBuffer>& /*buffer*/,
                                                uint8_t* data, size_t length) {
  dataAvailableCallback(sessionId, timestamp, data, length, mUiConfig);
}

int IVideoSinkCallbacks::setupCallbackAndResetUiConfig(int codecType) {
  mCurrentConfigurationIndex = -1;
  return setupCallback(codecType);
}

void IVideoSinkCallbacks::sourceVideoConfigCallback(int index,
                                                    const ovra::VideoConfiguration& configuration) {
  // A repeated start of the same index keeps mUiConfig, so replies merged since the first start
  // survive. For example, starting index 2 twice without a setup in between leaves the merged
  // state in place.
  if (index != mCurrentConfigurationIndex) {
    // A configuration without a UI configuration leaves an empty one.
    mUiConfig.Clear();
    if (configuration.has_ui_config()) mUiConfig.CopyFrom(configuration.ui_config());
    mCurrentConfigurationIndex = index;
  }
  sourceVideoConfigCallback(index);
}

void IVideoSinkCallbacks::updateUiConfigReplyCallback(const ovra::UiConfig& uiConfig) {
  // Protobuf MergeFrom overwrites the fields the reply sets and appends its repeated fields;
  // fields the reply leaves unset keep their values.
  mUiConfig.MergeFrom(uiConfig);
}
