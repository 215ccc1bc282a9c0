/*
 * Reads one display's settings from the shared Configuration, using the settings section and
 * key-code section fixed at construction. It turns those texts into resolutions, margins, insets,
 * input capabilities and enum values. Nothing is cached: each getter asks the Configuration again,
 * so derived sizes recompute the resolution and margins every call. Unknown or out-of-range texts
 * fall back to a default with a warning. The only state owned here is the set of enabled key
 * codes, which callers change through SetKeycode and EraseKeycode.
 */
#include "DisplayConfiguration.h"

#include <cstdint>

#include "Configuration.h"
#include "Log.h"
#include "ini_parser.h"

namespace {

struct Resolution {
  const char* name;
  int id;
  int width;
  int height;
};

// Maps each configured name to its resolution id and pixel size; the first entry is also
// ResolutionById's fallback, so reordering the table changes what an unknown id resolves to.
const Resolution kResolutions[] = {
    {"800x480", ovra::VIDEO_800x480, 800, 480},
    {"1280x720", ovra::VIDEO_1280x720, 1280, 720},
    {"1920x1080", ovra::VIDEO_1920x1080, 1920, 1080},
    {"2560x1440", ovra::VIDEO_2560x1440, 2560, 1440},
    {"3840x2160", ovra::VIDEO_3840x2160, 3840, 2160},
    {"720x1280", ovra::VIDEO_720x1280, 720, 1280},
    {"1080x1920", ovra::VIDEO_1080x1920, 1080, 1920},
    {"1440x2560", ovra::VIDEO_1440x2560, 1440, 2560},
    {"2160x3840", ovra::VIDEO_2160x3840, 2160, 3840},
};

// Linear search over the table; nullptr when no entry carries the id.
const Resolution* FindResolution(int id) {
  for (const Resolution& resolution : kResolutions) {
    if (resolution.id == id) return &resolution;
  }
  return nullptr;
}

const Resolution& ResolutionById(int id) {
  const Resolution* resolution = FindResolution(id);
  // An unknown id gets the first entry, 800x480.
  return resolution != nullptr ? *resolution : kResolutions[0];
}

// The caller must supply at least four values, in the order top, bottom, left, right; further
// values are ignored.
void SetInsets(const std::vector<int>& values, ovra::Insets* insets) {
  insets->set_top(values[0]);
  insets->set_bottom(values[1]);
  insets->set_left(values[2]);
  insets->set_right(values[3]);
}

}  // namespace

DisplayConfiguration::DisplayConfiguration(const Configuration* configuration,
                                           const std::string& section,
                                           const std::string& keycode_section)
    : mConfiguration(configuration), mSection(section), mKeycodeSection(keycode_section) {}

int DisplayConfiguration::GetResolutionId() const {
  // Only an exact name matches: "1280x720" works, while "1280X720" or one with spaces warns and
  // yields 800x480.
  std::string value = mConfiguration->GetString(mSection, "resolution", "800x480");
  for (const Resolution& resolution : kResolutions) {
    if (value == resolution.name) return resolution.id;
  }
  utils::Log::W("Resolution %s is not supported, reverting to 800x480", value.c_str());
  return ovra::VIDEO_800x480;
}

bool DisplayConfiguration::GetResolutionSize(int id, int* width, int* height) {
  const Resolution* resolution = FindResolution(id);
  if (resolution == nullptr) return false;
  *width = resolution->width;
  *height = resolution->height;
  return true;
}

int DisplayConfiguration::GetScreenWidth() const {
  return ResolutionById(GetResolutionId()).width;
}

int DisplayConfiguration::GetScreenHeight() const {
  return ResolutionById(GetResolutionId()).height;
}

// A margin leaves at least one pixel of the picture; the window size and
// the touch area are computed from it.
int DisplayConfiguration::GetMarginWidth() const {
  // The range follows the screen: for 1280x720, marginwidth 0 to 1279 is taken, and 1280 gives 0
  // with a log line.
  return mConfiguration->GetInteger(mSection, "marginwidth", 0, 0, GetScreenWidth() - 1);
}

int DisplayConfiguration::GetMarginHeight() const {
  return mConfiguration->GetInteger(mSection, "marginheight", 0, 0, GetScreenHeight() - 1);
}

// For a 1280-wide screen with marginwidth 80, the display is 1200 wide.
int DisplayConfiguration::GetDisplayWidth() const { return GetScreenWidth() - GetMarginWidth(); }

int DisplayConfiguration::GetDisplayHeight() const {
  return GetScreenHeight() - GetMarginHeight();
}

bool DisplayConfiguration::ReadMargins(const std::string& key, ovra::Insets* insets) const {
  std::vector<int> values = mConfiguration->GetIntegerArray(mSection, key, ',');
  // Fewer than four numbers covers an absent key and an incomplete list; any fifth value is
  // ignored.
  if (values.size() < 4) return false;
  // Top and bottom, left and right together leave at least one pixel.
  const int64_t width = GetScreenWidth();
  const int64_t height = GetScreenHeight();
  bool fits = true;
  for (size_t i = 0; i < 4; ++i) fits = fits && values[i] >= 0;
  // The sums must be strictly smaller: on a 720-high screen, top 400 plus bottom 320 equals 720
  // and is rejected.
  fits = fits && static_cast<int64_t>(values[0]) + values[1] < height &&
         static_cast<int64_t>(values[2]) + values[3] < width;
  if (!fits) {
    // The raw text is read again so that the warning shows exactly what was configured.
    utils::Log::W("[%s] %s: '%s' does not fit the %lldx%lld screen, ignoring it.",
                  mSection.c_str(), key.c_str(),
                  mConfiguration->GetString(mSection, key, "").c_str(),
                  static_cast<long long>(width), static_cast<long long>(height));
    return false;
  }
  SetInsets(values, insets);
  return true;
}

ovra::Insets DisplayConfiguration::GetMargins() const {
  ovra::Insets margins;
  // An explicit "margins" list wins; otherwise marginheight and marginwidth are split between the
  // two sides.
  if (ReadMargins("margins", &margins)) return margins;
  int mh = GetMarginHeight();
  int mw = GetMarginWidth();
  // An odd remainder goes to the top and right: marginheight 5 gives top 3 and bottom 2, and
  // marginwidth 5 gives left 2 and right 3.
  margins.set_top((mh + 1) / 2);
  margins.set_bottom(mh / 2);
  margins.set_left(mw / 2);
  margins.set_right((mw + 1) / 2);
  return margins;
}

// Unlike ReadMargins, this does no sign or fit check.
bool DisplayConfiguration::ReadInsets(const std::string& key, ovra::Insets* insets) const {
  std::vector<int> values = mConfiguration->GetIntegerArray(mSection, key, ',');
  if (values.size() < 4) return false;
  SetInsets(values, insets);
  return true;
}

ovra::Insets DisplayConfiguration::GetContentInsets() const {
  ovra::Insets insets;
  // The result is ignored on purpose: without a usable key the message comes back with no fields
  // set.
  ReadInsets("contentinsets", &insets);
  return insets;
}

ovra::Insets DisplayConfiguration::GetStableContentInsets() const {
  ovra::Insets insets;
  if (!ReadInsets("stablecontentinsets", &insets)) {
    // Without its own key, the stable insets copy the content insets, which may themselves be
    // empty.
    return GetContentInsets();
  }
  return insets;
}

bool DisplayConfiguration::GetUiConfig(int n, ovra::UiConfig* config) const {
  // Keys take the form "margins#2", "contentinsets#2" and so on.
  std::string suffix = "#" + std::to_string(n);
  bool any = false;
  ovra::Insets insets;
  if (ReadMargins("margins" + suffix, &insets)) {
    *config->mutable_margins() = insets;
    any = true;
  }
  // Each key is read into an empty message.
  insets.Clear();
  if (ReadInsets("contentinsets" + suffix, &insets)) {
    *config->mutable_content_insets() = insets;
    any = true;
  }
  insets.Clear();
  if (ReadInsets("stablecontentinsets" + suffix, &insets)) {
    *config->mutable_stable_content_insets() = insets;
    any = true;
  }
  // True when at least one of the three keys gave values; the fields of config for the others are
  // left as they were.
  return any;
}

bool DisplayConfiguration::ShowContentInsets() const {
  return mConfiguration->GetBoolean(mSection, "showcontentinsets", true);
}

bool DisplayConfiguration::ShowStableContentInsets() const {
  return mConfiguration->GetBoolean(mSection, "showstablecontentinsets", true);
}

bool DisplayConfiguration::HasCroppedMargins() const {
  return mConfiguration->GetBoolean(mSection, "cropmargins", false);
}

float DisplayConfiguration::GetPixelAspectRatio() const {
  // The window's width or height is multiplied by it, and it is announced
  // as a whole number of ten-thousandths.
  return mConfiguration->GetFloat(mSection, "pixelaspectratio", 1.0f, kMinPixelAspectRatio,
                                  kMaxPixelAspectRatio);
}

int DisplayConfiguration::GetFramerate() const {
  return mConfiguration->GetInteger(mSection, "framerate", 30);
}

int DisplayConfiguration::GetDpi() const { return mConfiguration->GetInteger(mSection, "dpi", 160); }

int DisplayConfiguration::GetRealDpi() const {
  return mConfiguration->GetInteger(mSection, "realdpi", 160);
}

int DisplayConfiguration::GetDecoderDepth() const {
  return mConfiguration->GetInteger(mSection, "decoderdepth", 0);
}

// This checks presence only, so a malformed value still counts as set even though
// GetQuorDecoderDepth then falls back.
bool DisplayConfiguration::HasQuorDecoderDepth() const {
  return mConfiguration->IsPropertySet(mSection, "quordecoderdepth");
}

int DisplayConfiguration::GetQuorDecoderDepth() const {
  // When unset or malformed, this depth equals decoderdepth.
  return mConfiguration->GetInteger(mSection, "quordecoderdepth", GetDecoderDepth());
}

bool DisplayConfiguration::GrantStartupFocus() const {
  return mConfiguration->GetBoolean(mSection, "startupfocus", true);
}

int DisplayConfiguration::GetViewingDistance() const {
  return mConfiguration->GetInteger(mSection, "viewingdistance", 500);
}

int DisplayConfiguration::GetGridSpacing() const {
  return mConfiguration->GetInteger(mSection, "gridspacing", 0);
}

ovra::DisplayType DisplayConfiguration::GetDisplayType() const {
  std::string value = mConfiguration->GetString(mSection, "displaytype", "main");
  if (value == "main") return ovra::DISPLAY_TYPE_MAIN;
  if (value == "cluster") return ovra::DISPLAY_TYPE_CLUSTER;
  if (value == "auxiliary") return ovra::DISPLAY_TYPE_AUXILIARY;
  utils::Log::W("Unrecognized display type %s, using main", value.c_str());
  return ovra::DISPLAY_TYPE_MAIN;
}

ovra::UiTheme DisplayConfiguration::GetUiTheme() const {
  std::string value = mConfiguration->GetString(mSection, "uitheme", "auto");
  if (value == "auto") return ovra::UI_THEME_AUTOMATIC;
  if (value == "light") return ovra::UI_THEME_LIGHT;
  if (value == "dark") return ovra::UI_THEME_DARK;
  utils::Log::W("Unrecognized UI theme %s, using automatic", value.c_str());
  return ovra::UI_THEME_AUTOMATIC;
}

int DisplayConfiguration::GetWidgetType() const {
  std::string value = mConfiguration->GetString(mSection, "widgettype", "navigation");
  // Widget names share the key-code name table of ini_parser, and the first name that matches is
  // used.
  for (const ini_parser::KeyCodeInfo& info : ini_parser::kKeyCodeInfo) {
    if (info.name == value) return info.code;
  }
  utils::Log::W("Unrecognized widget type %s, using navigation", value.c_str());
  return ovra::KEYCODE_NAVIGATION;
}

std::string DisplayConfiguration::GetVideoConfiguration() const {
  return mConfiguration->GetString(mSection, "videoconfig", "");
}

int DisplayConfiguration::GetInputMode() const {
  std::string value = mConfiguration->GetString(mSection, "inputmode", "default");
  if (value == "default") return kInputModeDefault;
  if (value == "touch") return kInputModeTouch;
  if (value == "hybrid") return kInputModeHybrid;
  // Two names select the same mode.
  if (value == "rotary" || value == "controller") return kInputModeRotary;
  if (value == "dpad-1d") return kInputModeDpad1d;
  if (value == "dpad-2d") return kInputModeDpad2d;
  if (value == "none") return kInputModeNone;
  utils::Log::W("Unrecognized input mode %s, using default", value.c_str());
  return kInputModeDefault;
}

bool DisplayConfiguration::HasTouch() const {
  // In the default mode the "touch" key decides, and it defaults to true only on the main display,
  // so a cluster display in default mode without that key has no touch.
  switch (GetInputMode()) {
    case kInputModeTouch:
    case kInputModeHybrid:
      return true;
    case kInputModeDefault:
      return mConfiguration->GetBoolean(mSection, "touch",
                                        GetDisplayType() == ovra::DISPLAY_TYPE_MAIN);
    default:
      return false;
  }
}

bool DisplayConfiguration::HasRotaryController() const {
  // Hybrid counts as both touch and rotary, dpad-1d counts as rotary, and dpad-2d and none give
  // false; in default mode the "controller" key defaults to true only on a cluster display.
  switch (GetInputMode()) {
    case kInputModeHybrid:
    case kInputModeRotary:
    case kInputModeDpad1d:
      return true;
    case kInputModeDefault:
      return mConfiguration->GetBoolean(mSection, "controller",
                                        GetDisplayType() == ovra::DISPLAY_TYPE_CLUSTER);
    default:
      return false;
  }
}

bool DisplayConfiguration::HasDebugKeycodes() const {
  return mConfiguration->GetBoolean(mSection, "debugkeycodes", false);
}

bool DisplayConfiguration::HasKeycode(const std::string& name, bool default_value) const {
  // This reads the key-code section, not the display's settings section.
  return mConfiguration->GetBoolean(mKeycodeSection, name, default_value);
}

bool DisplayConfiguration::IsKeycodeEnabled(int keycode) const {
  // This checks only the in-memory set built through SetKeycode, never the configuration texts.
  return mKeycodes.count(keycode) != 0;
}

void DisplayConfiguration::SetKeycode(int keycode) { mKeycodes.insert(keycode); }

void DisplayConfiguration::EraseKeycode(int keycode) { mKeycodes.erase(keycode); }
