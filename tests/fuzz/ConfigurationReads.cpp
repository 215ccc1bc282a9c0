// Every getter of a read configuration, for the fuzz targets of its readers.
#include "ConfigurationReads.h"

#include "DisplayConfiguration.h"
#include "protos.pb.h"

namespace fuzzreads {

const std::set<std::string> kKnownKeys = {
    "controller", "cropmargins", "debugkeycodes", "decoderdepth", "displaytype", "dpi",
    "driving_status", "framerate", "gridspacing", "id", "inputmode", "location", "make",
    "marginheight", "marginwidth", "model", "night_mode", "pixelaspectratio",
    "quordecoderdepth", "realdpi", "resolution", "showcontentinsets",
    "showstablecontentinsets", "startupfocus", "touch", "uitheme", "videoconfig",
    "viewingdistance", "widgettype", "year", "contentinsets", "stablecontentinsets",
    "audioconfig", "navstatusconfig", "home", "rotary"};

namespace {

void readDisplay(const DisplayConfiguration& display) {
  int width = 0, height = 0;
  DisplayConfiguration::GetResolutionSize(display.GetResolutionId(), &width, &height);
  volatile long sink = 0;
  sink += display.GetScreenWidth() + display.GetScreenHeight();
  sink += display.GetMarginWidth() + display.GetMarginHeight();
  sink += display.GetDisplayWidth() + display.GetDisplayHeight();
  sink += display.GetMargins().ByteSizeLong() + display.GetContentInsets().ByteSizeLong() +
          display.GetStableContentInsets().ByteSizeLong();
  for (int n = -1; n < 5; ++n) {
    ovra::UiConfig config;
    sink += display.GetUiConfig(n, &config);
  }
  sink += display.ShowContentInsets() + display.ShowStableContentInsets() +
          display.HasCroppedMargins();
  sink += static_cast<long>(display.GetPixelAspectRatio() * 10000.0f > 0);
  sink += display.GetFramerate() + display.GetDpi() + display.GetRealDpi();
  sink += display.GetDecoderDepth() + display.HasQuorDecoderDepth() + display.GetQuorDecoderDepth();
  sink += display.GrantStartupFocus() + display.GetViewingDistance() + display.GetGridSpacing();
  sink += display.GetDisplayType() + display.GetUiTheme() + display.GetWidgetType();
  sink += display.GetVideoConfiguration().size() + display.GetInputMode();
  sink += display.HasTouch() + display.HasRotaryController() + display.HasDebugKeycodes();
  sink += display.HasKeycode("home", false) + display.HasKeycode("rotary", true);
  for (int keycode : display.GetKeycodes()) sink += display.IsKeycodeEnabled(keycode);
  sink += display.GetSection().size() + display.GetKeycodeSection().size();
}

}  // namespace

void readEverything(const Configuration& configuration, const std::set<std::string>& keys) {
  volatile long sink = 0;
  for (const std::string& section : configuration.GetSectionNames()) {
    for (const std::string& key : keys) {
      std::string value;
      sink += configuration.GetString(section, key, "default").size();
      sink += configuration.IsPropertySet(section, key);
      sink += configuration.LookupProperty(section, key, &value);
      sink += configuration.GetBoolean(section, key, true);
      sink += configuration.GetInteger(section, key, 7);
      sink += static_cast<long>(configuration.GetFloat(section, key, 1.5f) > 0);
      sink += static_cast<long>(configuration.GetDouble(section, key, 2.5) > 0);
      sink += configuration.GetIntegerArray(section, key, ',').size();
      sink += configuration.GetIntegerArray(section, key, ':').size();
      ovra::Insets insets;
      sink += configuration.GetInsets(section, key, &insets);
    }
  }
  for (const std::string& key : keys) {
    int code = 0;
    uint16_t modifiers = 0;
    configuration.GetKeyboardShortcut(key, &code, &modifiers);
    sink += code + modifiers;
  }

  sink += configuration.HasTouchPad() + configuration.GetTouchPadPort();
  sink += configuration.HasTouchPadForUiNavigation() + configuration.HasTouchPadForUiAbsolute() +
          configuration.HasTouchPadForTapAsSelect();
  sink += configuration.HasInstrumentCluster() + configuration.HasNavCluster() +
          configuration.HasPhoneCluster() + configuration.HasPlaybackStatus();
  sink += configuration.HasGuidanceStream() + configuration.HasSystemAudioStream() +
          configuration.HasMediaStream() + configuration.HasEcho() + configuration.HasMicrophone();
  sink += configuration.GetSessionConfig() + configuration.GetDriverPosition() +
          configuration.GetVehicleType() + configuration.GetLocationCharacterization();
  sink += configuration.HasNormalizedDpi() + configuration.GetAudioCodec();
  sink += configuration.GetAudioConfiguration().size() +
          configuration.GetNavStatusConfiguration().size();
  sink += configuration.GetFuels().size() + configuration.GetEvConnectors().size();
  sink += configuration.GetSensorLogPath().size();
  sink += configuration.GetSslRootCertificate().size() +
          configuration.GetSslClientCertificate().size() + configuration.GetSslPrivateKey().size() +
          configuration.GetSslPeerOrganization().size();
  sink += configuration.GetCarMake().size() + configuration.GetCarModel().size() +
          configuration.GetCarYear().size() + configuration.GetCarId().size() +
          configuration.GetCarDisplayName().size() + configuration.IsProbeOnly();
  sink += configuration.GetHeadUnitMake().size() + configuration.GetHeadUnitModel().size() +
          configuration.GetHeadUnitBuild().size() + configuration.GetHeadUnitVersion().size();
  for (int sensor = -1; sensor < 30; ++sensor) sink += configuration.IsSensorSupported(sensor);
  sink += configuration.IsNightModeInitially();

  if (const DisplayConfiguration* main = configuration.GetDisplayConfiguration("")) {
    readDisplay(*main);
  }
  for (const std::string& name : configuration.GetSecondaryDisplayNames()) {
    if (const DisplayConfiguration* display = configuration.GetDisplayConfiguration(name)) {
      readDisplay(*display);
    }
  }
}

}  // namespace fuzzreads
