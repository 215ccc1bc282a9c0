// The configuration of one display: the section that holds its settings, the
// section that switches its key codes on and off, and its set of enabled key
// codes. The main display reads "general" and "keycodes"; a display named N
// reads "display:N" and "keycodes:N".
#pragma once

#include <set>
#include <string>

#include "protos.pb.h"

class Configuration;

class DisplayConfiguration {
 public:
  // Input modes.
  static constexpr int kInputModeDefault = 0;
  static constexpr int kInputModeTouch = 1;
  static constexpr int kInputModeHybrid = 2;
  static constexpr int kInputModeRotary = 3;  // also "controller"
  static constexpr int kInputModeDpad1d = 4;
  static constexpr int kInputModeDpad2d = 5;
  static constexpr int kInputModeNone = 6;

  DisplayConfiguration(const Configuration* configuration, const std::string& section,
                       const std::string& keycode_section);

  const std::string& GetSection() const { return mSection; }
  const std::string& GetKeycodeSection() const { return mKeycodeSection; }

  int GetResolutionId() const;  // an ovra::VideoCodecResolutionType value
  // Width and height of an ovra::VideoCodecResolutionType value; false when
  // the value names no known resolution.
  static bool GetResolutionSize(int id, int* width, int* height);
  int GetScreenWidth() const;
  int GetScreenHeight() const;
  int GetMarginWidth() const;
  int GetMarginHeight() const;
  int GetDisplayWidth() const;
  int GetDisplayHeight() const;
  ovra::Insets GetMargins() const;
  ovra::Insets GetContentInsets() const;
  ovra::Insets GetStableContentInsets() const;
  bool GetUiConfig(int n, ovra::UiConfig* config) const;
  bool ShowContentInsets() const;
  bool ShowStableContentInsets() const;
  bool HasCroppedMargins() const;
  // From kMinPixelAspectRatio to kMaxPixelAspectRatio; 1 otherwise.
  float GetPixelAspectRatio() const;
  static constexpr float kMinPixelAspectRatio = 0.1f;
  static constexpr float kMaxPixelAspectRatio = 10.0f;
  int GetFramerate() const;
  int GetDpi() const;
  int GetRealDpi() const;
  int GetDecoderDepth() const;
  bool HasQuorDecoderDepth() const;
  int GetQuorDecoderDepth() const;
  bool GrantStartupFocus() const;
  int GetViewingDistance() const;
  int GetGridSpacing() const;
  ovra::DisplayType GetDisplayType() const;
  ovra::UiTheme GetUiTheme() const;
  int GetWidgetType() const;  // an ovra::KeyCode value
  std::string GetVideoConfiguration() const;
  int GetInputMode() const;
  bool HasTouch() const;
  bool HasRotaryController() const;
  bool HasDebugKeycodes() const;
  bool HasKeycode(const std::string& name, bool default_value) const;

  const std::set<int>& GetKeycodes() const { return mKeycodes; }
  bool IsKeycodeEnabled(int keycode) const;
  void SetKeycode(int keycode);
  void EraseKeycode(int keycode);

 private:
  bool ReadInsets(const std::string& key, ovra::Insets* insets) const;
  // ReadInsets for margins, which must be non-negative and leave a picture.
  bool ReadMargins(const std::string& key, ovra::Insets* insets) const;

  // Set, and the key codes filled, on the main thread while the
  // configuration is read at start-up; read-only from any thread after that.
  const Configuration* mConfiguration;
  std::string mSection;
  std::string mKeycodeSection;
  std::set<int> mKeycodes;
};
