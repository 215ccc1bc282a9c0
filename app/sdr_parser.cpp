/*
 * Turns a serialised ovra::ServiceDiscoveryResponse into section/key settings, in two passes.
 * ParseService walks every service entry, writing general, sensor and audio settings at once and
 * setting video sinks and input sources aside. Parse then names each video display, writes its
 * videoconfig and calls InitDisplayConfigurations. Only after that call does it attach input
 * sources to displays. Any failure returns false and leaves the settings already written.
 */
#include "sdr_parser.h"

#include <map>

#include "Configuration.h"
#include "DisplayConfiguration.h"
#include "Log.h"
#include "util.h"

namespace sdr_parser {

namespace {

const char kGeneral[] = "general";

const char* BoolText(bool value) { return value ? "true" : "false"; }

// A display id of 0 gives the empty name, which SectionOf maps to "general". A main or untyped
// display 3 gives "main-3", and a cluster 2 gives "cluster-2". Any other type keeps only the
// number, e.g. "5".
std::string DisplayName(const ovra::MediaSinkService& sink) {
  uint32_t id = sink.display_id();
  if (id == 0) return std::string();
  std::string prefix;
  if (!sink.has_display_type() || sink.display_type() == ovra::DISPLAY_TYPE_MAIN) {
    prefix = "main-";
  } else if (sink.display_type() == ovra::DISPLAY_TYPE_CLUSTER) {
    prefix = "cluster-";
  }
  return prefix + std::to_string(id);
}

// For example, "main-3" gives "display:main-3".
std::string SectionOf(const std::string& display_name) {
  return display_name.empty() ? std::string(kGeneral) : "display:" + display_name;
}

// Eight comma-separated numbers, with a fixed default for each absent field, so an empty message
// gives "1,30,0,0,160,160,0,10000". Any frame rate other than VIDEO_FPS_60, or none, gives 30.
std::string VideoConfigEntry(const ovra::VideoConfiguration& config) {
  int fps = config.has_frame_rate() && config.frame_rate() == ovra::VIDEO_FPS_60 ? 60 : 30;
  std::string entry;
  entry += std::to_string(config.has_codec_resolution() ? config.codec_resolution() : 1);
  entry += "," + std::to_string(fps);
  entry += "," + std::to_string(config.has_width_margin() ? config.width_margin() : 0);
  entry += "," + std::to_string(config.has_height_margin() ? config.height_margin() : 0);
  entry += "," + std::to_string(config.has_density() ? config.density() : 160);
  entry += "," + std::to_string(config.has_real_density() ? config.real_density() : 160);
  entry += "," + std::to_string(
                     config.has_decoder_additional_depth() ? config.decoder_additional_depth() : 0);
  entry += "," + std::to_string(
                     config.has_pixel_aspect_ratio_e4() ? config.pixel_aspect_ratio_e4() : 10000);
  return entry;
}

// Adds one "type,codec,rate,bits,channels" entry to the general audioconfig list and raises the
// flag for its stream type.
void ParseAudioSink(const ovra::MediaSinkService& sink, Configuration* configuration) {
  int codec = sink.has_available_type() ? sink.available_type() : ovra::MEDIA_CODEC_AUDIO_PCM;
  uint32_t rate = 16000;
  uint32_t bits = 16;
  uint32_t channels = 1;
  // A field is taken from the last config that sets it, so configs at 48000 and then 44100 Hz
  // leave 44100.
  for (const ovra::AudioConfiguration& config : sink.audio_configs()) {
    if (config.has_sampling_rate()) rate = config.sampling_rate();
    if (config.has_number_of_bits()) bits = config.number_of_bits();
    if (config.has_number_of_channels()) channels = config.number_of_channels();
  }
  std::string entry = std::to_string(sink.audio_type()) + "," + std::to_string(codec) + "," +
                      std::to_string(rate) + "," + std::to_string(bits) + "," +
                      std::to_string(channels);
  std::string audioconfig = configuration->GetString(kGeneral, "audioconfig", "");
  // Entries keep arrival order, joined with ':', e.g. "a:b" after two sinks.
  audioconfig = audioconfig.empty() ? entry : audioconfig + ":" + entry;
  configuration->SetContent(kGeneral, "audioconfig", audioconfig);
  utils::Log::I("audioconfig=%s", audioconfig.c_str());

  switch (sink.audio_type()) {
    case ovra::AUDIO_STREAM_GUIDANCE:
      configuration->SetContent(kGeneral, "guidance", "true");
      break;
    case ovra::AUDIO_STREAM_SYSTEM_AUDIO:
      configuration->SetContent(kGeneral, "systemaudio", "true");
      break;
    case ovra::AUDIO_STREAM_MEDIA:
      configuration->SetContent(kGeneral, "media", "true");
      break;
    // Telephony still got its audioconfig entry above; only the flag is withheld. Other stream
    // types get neither.
    case ovra::AUDIO_STREAM_TELEPHONY:
      utils::Log::W("MediaSinkService: AUDIO_STREAM_TELEPHONY not supported");
      break;
  }
}

}  // namespace

// Each sub-service is checked on its own, so an entry carrying several is handled for each. Only
// video sinks and input sources are deferred, because they need display names first.
void ParseService(const ovra::Service* service, Configuration* configuration,
                  std::vector<ovra::MediaSinkService>* video_sinks,
                  std::vector<ovra::InputSourceService>* input_sources) {
  if (service->has_sensor_source_service()) {
    for (const auto& sensor : service->sensor_source_service().sensors()) {
      // Sensors without a type, or outside SENSOR_LOCATION..SENSOR_TOLL_CARD, are dropped.
      if (!sensor.has_sensor_type()) continue;
      int type = sensor.sensor_type();
      if (type < ovra::SENSOR_LOCATION || type > ovra::SENSOR_TOLL_CARD) continue;
      configuration->SetContent("sensors", util::getSensorLabelFromId(type), "true");
    }
  }
  if (service->has_media_sink_service()) {
    const ovra::MediaSinkService& sink = service->media_sink_service();
    // A sink without an audio type is treated as video.
    if (sink.has_audio_type()) {
      ParseAudioSink(sink, configuration);
    } else {
      video_sinks->push_back(sink);
    }
  }
  if (service->has_input_source_service()) {
    input_sources->push_back(service->input_source_service());
  }
  if (service->has_media_source_service()) {
    configuration->SetContent(kGeneral, "microphone", "true");
  }
  if (service->has_bluetooth_service()) {
    utils::Log::E("BluetoothService: Not supported");
  }
  if (service->has_radio_service()) {
    // Recorded only; the head unit offers no radio.
    configuration->SetContent(kGeneral, "radio", "true");
  }
  if (service->has_navigation_status_service()) {
    const ovra::NavigationStatusService& nav = service->navigation_status_service();
    // With no fields set the value is "500,1,100,100,16". Image options, when present, replace
    // height, width and depth together.
    int height = 100, width = 100, depth = 16;
    if (nav.has_image_options()) {
      height = nav.image_options().height();
      width = nav.image_options().width();
      depth = nav.image_options().colour_depth_bits();
    }
    std::string value =
        std::to_string(nav.has_minimum_interval_ms() ? nav.minimum_interval_ms() : 500) + "," +
        std::to_string(nav.has_type() ? static_cast<int>(nav.type()) : 1) + "," +
        std::to_string(height) + "," + std::to_string(width) + "," + std::to_string(depth);
    configuration->SetContent(kGeneral, "navstatusconfig", value);
    configuration->SetContent(kGeneral, "navcluster", "true");
    utils::Log::I("navstatusconfig=%s", value.c_str());
  }
  if (service->has_phone_status_service()) {
    configuration->SetContent(kGeneral, "phonecluster", "true");
  }
  if (service->has_media_playback_service()) {
    configuration->SetContent(kGeneral, "playbackstatus", "true");
  }
  if (service->has_media_browser_service()) {
    utils::Log::W("MediaBrowserService: Not supported");
  }
  if (service->has_generic_notification_service()) {
    utils::Log::W("GenericNotificationService: bi-directional notification not supported");
  }
  if (service->has_wifi_projection_service()) {
    utils::Log::W("WifiProjectionService: Not supported");
  }
  if (service->has_vendor_extension_service()) {
    utils::Log::W("VendorExtensionService: Not supported");
  }
}

bool Parse(const std::string& path, Configuration* configuration) {
  if (path.empty()) {
    utils::Log::E("Service Discovery Response not found, quitting");
    return false;
  }
  std::string bytes;
  std::string problem;
  // Not returned here: on failure readFileBounded leaves bytes empty, so the check below rejects
  // the file.
  if (!util::readFileBounded(path, util::kMaxSettingsFileBytes, &bytes, &problem)) {
    utils::Log::E("Could not read '%s': %s.", path.c_str(), problem.c_str());
  }
  ovra::ServiceDiscoveryResponse response;
  // An empty file is refused before parsing, since it would parse as an empty message.
  if (bytes.empty() || !response.ParsePartialFromString(bytes)) {
    utils::Log::E("Service Discovery Response failed to parse, quitting");
    return false;
  }

  if (response.has_make()) configuration->SetContent("identity", "make", response.make());
  if (response.has_model()) configuration->SetContent("identity", "model", response.model());
  if (response.has_year()) configuration->SetContent("identity", "year", response.year());
  if (response.has_vehicle_id()) {
    configuration->SetContent("identity", "id", response.vehicle_id());
  }

  std::vector<ovra::MediaSinkService> video_sinks;
  std::vector<ovra::InputSourceService> input_sources;
  for (const ovra::Service& service : response.services()) {
    ParseService(&service, configuration, &video_sinks, &input_sources);
  }

  // Maps each video display id to its name for the input pass. Duplicate ids, including two sinks
  // without an id, abort.
  std::map<uint32_t, std::string> display_names;
  for (const ovra::MediaSinkService& sink : video_sinks) {
    uint32_t id = sink.display_id();
    if (display_names.count(id) != 0) {
      utils::Log::E("Display ID %u defined by multiple displays, quitting", id);
      return false;
    }
    std::string name = DisplayName(sink);
    display_names[id] = name;
    std::string section = SectionOf(name);
    // A sink without video configurations still writes an empty videoconfig.
    std::string videoconfig;
    for (const ovra::VideoConfiguration& config : sink.video_configs()) {
      if (!videoconfig.empty()) videoconfig += ":";
      videoconfig += VideoConfigEntry(config);
    }
    configuration->SetContent(section, "videoconfig", videoconfig);
    utils::Log::I("%s videoconfig=%s", section.c_str(), videoconfig.c_str());
  }

  // The input pass below looks displays up only after this call, so it must follow the video pass.
  configuration->InitDisplayConfigurations();

  for (const ovra::InputSourceService& source : input_sources) {
    uint32_t id = source.display_id();
    auto named = display_names.find(id);
    // An input source whose id no video sink declared ends the parse with false.
    DisplayConfiguration* display =
        named == display_names.end() ? nullptr
                                     : configuration->GetDisplayConfiguration(named->second);
    if (display == nullptr) {
      utils::Log::E("Display ID %u not defined, quitting", id);
      return false;
    }
    const std::string section = SectionOf(named->second);
    // The rotary controller code also sets controller=true in its display's section.
    for (int keycode : source.keycodes_supported()) {
      display->SetKeycode(keycode);
      if (keycode == ovra::KEYCODE_ROTARY_CONTROLLER) {
        configuration->SetContent(section, "controller", "true");
      }
    }
    // Touchpad settings are general, so only display 0 may carry them. With several touchpads,
    // each writes its flags in turn.
    if (source.touchpad_size() > 0) {
      if (id != 0) {
        utils::Log::W("Touchpads are not supported on secondary display %u", id);
      } else {
        configuration->SetContent(kGeneral, "touchpad", "true");
        for (const auto& touchpad : source.touchpad()) {
          if (touchpad.has_ui_absolute()) {
            configuration->SetContent(kGeneral, "touchpaduiabsolute",
                                      BoolText(touchpad.ui_absolute()));
          }
          if (touchpad.has_tap_as_select()) {
            configuration->SetContent(kGeneral, "touchpadtapasselect",
                                      BoolText(touchpad.tap_as_select()));
          }
          if (touchpad.has_ui_navigation()) {
            configuration->SetContent(kGeneral, "touchpadnavigation",
                                      BoolText(touchpad.ui_navigation()));
          }
        }
      }
    }
    // Applies to any display id, in that display's own section.
    if (source.touchscreen_size() > 0) {
      configuration->SetContent(section, "touch", "true");
    }
  }
  return true;
}

}  // namespace sdr_parser
