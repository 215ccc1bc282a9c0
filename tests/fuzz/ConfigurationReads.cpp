// Every getter of a read configuration, for the fuzz targets of its readers.
#include "ConfigurationReads.h"

#include <cstdint>
#include <type_traits>

#include "DisplayConfiguration.h"
#include "protos.pb.h"

namespace fuzzreads {

// std::set sorts the keys and drops duplicates, so the order of this list does not matter.
const std::set<std::string> kKnownKeys = {
    "controller", "cropmargins", "debugkeycodes", "decoderdepth", "displaytype", "dpi",
    "driving_status", "framerate", "gridspacing", "id", "inputmode", "location", "make",
    "marginheight", "marginwidth", "model", "night_mode", "pixelaspectratio",
    "quordecoderdepth", "realdpi", "resolution", "showcontentinsets",
    "showstablecontentinsets", "startupfocus", "touch", "uitheme", "videoconfig",
    "viewingdistance", "widgettype", "year", "contentinsets", "stablecontentinsets",
    "audioconfig", "navstatusconfig", "home", "rotary"};

namespace {

// Keeps what the getters return, so that no call is left out as unused. The
// values are whatever the input made them (any int), so they are never added
// to one another as they stand: each is folded in on its own as an unsigned
// 64-bit number, whose wrapping round is defined.
class Sink {
 public:
  // The fold adds each value to the total as a uint64_t in turn. A negative int such as -1 becomes
  // 2^64 - 1, and a bool adds 0 or 1. Every sum wraps modulo 2^64, which is defined behaviour.
  template <typename... Values>
  void keep(Values... values) {
    // Floating-point values are rejected at compile time, so call sites pass a comparison such as
    // GetFloat(...) > 0, which is a bool.
    static_assert((... && (std::is_integral_v<Values> || std::is_enum_v<Values>)),
                  "a floating-point value is kept as a comparison (x > 0)");
    ((mTotal = mTotal + static_cast<uint64_t>(values)), ...);
  }

 private:
  // Because mTotal is volatile, every store to it must be performed, so the getters that feed it
  // cannot be removed as unused.
  volatile uint64_t mTotal = 0;
};

// Calls each getter of one display configuration and folds the results into a local Sink; strings,
// vectors and messages are kept by their size.
void readDisplay(const DisplayConfiguration& display) {
  int width = 0, height = 0;
  // Feeds the display's own resolution id back through the static size lookup.
  DisplayConfiguration::GetResolutionSize(display.GetResolutionId(), &width, &height);
  Sink sink;
  sink.keep(display.GetScreenWidth(), display.GetScreenHeight());
  sink.keep(display.GetMarginWidth(), display.GetMarginHeight());
  sink.keep(display.GetDisplayWidth(), display.GetDisplayHeight());
  // Messages are kept by ByteSizeLong, which walks every set field.
  sink.keep(display.GetMargins().ByteSizeLong(), display.GetContentInsets().ByteSizeLong(),
            display.GetStableContentInsets().ByteSizeLong());
  // n runs from -1 to 4, so the lookup also gets a negative index; each call gets a fresh
  // UiConfig.
  for (int n = -1; n < 5; ++n) {
    ovra::UiConfig config;
    sink.keep(display.GetUiConfig(n, &config));
  }
  sink.keep(display.ShowContentInsets(), display.ShowStableContentInsets(),
            display.HasCroppedMargins());
  // Scaling by 10000 and comparing with 0 turns the float into a bool, which keep accepts.
  sink.keep(display.GetPixelAspectRatio() * 10000.0f > 0);
  sink.keep(display.GetFramerate(), display.GetDpi(), display.GetRealDpi());
  sink.keep(display.GetDecoderDepth(), display.HasQuorDecoderDepth(),
            display.GetQuorDecoderDepth());
  sink.keep(display.GrantStartupFocus(), display.GetViewingDistance(), display.GetGridSpacing());
  sink.keep(display.GetDisplayType(), display.GetUiTheme(), display.GetWidgetType());
  sink.keep(display.GetVideoConfiguration().size(), display.GetInputMode());
  sink.keep(display.HasTouch(), display.HasRotaryController(), display.HasDebugKeycodes());
  // The two lookups pass false and then true as the second argument, so both values of that flag
  // are used.
  sink.keep(display.HasKeycode("home", false), display.HasKeycode("rotary", true));
  // Every keycode that the display returns is also checked for being enabled.
  for (int keycode : display.GetKeycodes()) sink.keep(display.IsKeycodeEnabled(keycode));
  sink.keep(display.GetSection().size(), display.GetKeycodeSection().size());
}

}  // namespace

// For every section, the generic getters run on every key in keys. The fixed getters then run
// once, and last every display, the main one and each secondary one, goes through readDisplay.
void readEverything(const Configuration& configuration, const std::set<std::string>& keys) {
  Sink sink;
  for (const std::string& section : configuration.GetSectionNames()) {
    for (const std::string& key : keys) {
      // A fresh value string for each key, so LookupProperty never starts from an earlier result.
      std::string value;
      sink.keep(configuration.GetString(section, key, "default").size());
      sink.keep(configuration.IsPropertySet(section, key));
      sink.keep(configuration.LookupProperty(section, key, &value));
      sink.keep(configuration.GetBoolean(section, key, true));
      sink.keep(configuration.GetInteger(section, key, 7));
      sink.keep(configuration.GetFloat(section, key, 1.5f) > 0);
      sink.keep(configuration.GetDouble(section, key, 2.5) > 0);
      // Integer arrays are parsed from the same text with two separators, ',' and ':'.
      sink.keep(configuration.GetIntegerArray(section, key, ',').size());
      sink.keep(configuration.GetIntegerArray(section, key, ':').size());
      // A fresh Insets for each key, for GetInsets to fill.
      ovra::Insets insets;
      sink.keep(configuration.GetInsets(section, key, &insets));
    }
  }
  for (const std::string& key : keys) {
    // The outputs start at 0, so a key that is not a shortcut still adds a defined value.
    int code = 0;
    uint16_t modifiers = 0;
    configuration.GetKeyboardShortcut(key, &code, &modifiers);
    sink.keep(code, modifiers);
  }

  sink.keep(configuration.HasTouchPad(), configuration.GetTouchPadPort());
  sink.keep(configuration.HasTouchPadForUiNavigation(), configuration.HasTouchPadForUiAbsolute(),
            configuration.HasTouchPadForTapAsSelect());
  sink.keep(configuration.HasInstrumentCluster(), configuration.HasNavCluster(),
            configuration.HasPhoneCluster(), configuration.HasPlaybackStatus());
  sink.keep(configuration.HasGuidanceStream(), configuration.HasSystemAudioStream(),
            configuration.HasMediaStream(), configuration.HasEcho(), configuration.HasMicrophone());
  sink.keep(configuration.GetSessionConfig(), configuration.GetDriverPosition(),
            configuration.GetVehicleType(), configuration.GetLocationCharacterization());
  sink.keep(configuration.HasNormalizedDpi(), configuration.GetAudioCodec());
  sink.keep(configuration.GetAudioConfiguration().size(),
            configuration.GetNavStatusConfiguration().size());
  sink.keep(configuration.GetFuels().size(), configuration.GetEvConnectors().size());
  sink.keep(configuration.GetSensorLogPath().size());
  sink.keep(configuration.GetSslRootCertificate().size(),
            configuration.GetSslClientCertificate().size(), configuration.GetSslPrivateKey().size(),
            configuration.GetSslPeerOrganization().size());
  sink.keep(configuration.GetCarMake().size(), configuration.GetCarModel().size(),
            configuration.GetCarYear().size(), configuration.GetCarId().size(),
            configuration.GetCarDisplayName().size(), configuration.IsProbeOnly());
  sink.keep(configuration.GetHeadUnitMake().size(), configuration.GetHeadUnitModel().size(),
            configuration.GetHeadUnitBuild().size(), configuration.GetHeadUnitVersion().size());
  // Sensor numbers run from -1 to 29, so a negative number is also asked.
  for (int sensor = -1; sensor < 30; ++sensor) sink.keep(configuration.IsSensorSupported(sensor));
  sink.keep(configuration.IsNightModeInitially());

  // The empty name selects the main display; a null result is skipped.
  if (const DisplayConfiguration* main = configuration.GetDisplayConfiguration("")) {
    readDisplay(*main);
  }
  // Each secondary display is looked up by name; a name without a configuration is skipped.
  for (const std::string& name : configuration.GetSecondaryDisplayNames()) {
    if (const DisplayConfiguration* display = configuration.GetDisplayConfiguration(name)) {
      readDisplay(*display);
    }
  }
}

}  // namespace fuzzreads
