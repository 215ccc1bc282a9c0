// The service-discovery description reader, on files made here from the
// schema: settings written, displays, key codes, unsupported services and
// broken files.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Configuration.h"
#include "DisplayConfiguration.h"
#include "TestFiles.h"
#include "protos.pb.h"
#include "sdr_parser.h"

namespace {

using Builder = std::function<void(ovra::ServiceDiscoveryResponse*)>;

// Holds what Parse returned together with everything it wrote to standard error, so cases can
// check both the verdict and the messages.
struct Outcome {
  bool result = false;
  std::string log;
};

// Writes the bytes to a file in a fresh temporary folder and captures standard error only around
// the Parse call, so each outcome's log holds just that parse's messages; the folder and file are
// removed when the function returns, after Parse has finished with them.
Outcome ParseBytes(const std::string& bytes, Configuration* config) {
  TempDir dir;
  std::string path = dir.Write("sdr.bin", bytes);
  Outcome outcome;
  testing::internal::CaptureStderr();
  outcome.result = sdr_parser::Parse(path, config);
  outcome.log = testing::internal::GetCapturedStderr();
  return outcome;
}

// SerializePartialToString is used so that messages missing required fields, such as a service
// without its id, still produce bytes for the parser to read.
Outcome ParseMessage(const Builder& build, Configuration* config) {
  ovra::ServiceDiscoveryResponse response;
  build(&response);
  std::string bytes;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void and this one returns an Outcome.
  EXPECT_TRUE(response.SerializePartialToString(&bytes));
  return ParseBytes(bytes, config);
}

// Service ids are the 1-based position in the list, since services_size is read after the add: the
// first service gets 1, the second 2, so ids never repeat within one response.
ovra::Service* AddService(ovra::ServiceDiscoveryResponse* r) {
  ovra::Service* service = r->add_services();
  service->set_id(r->services_size());
  return service;
}

// A media sink with no audio type and no display id set; the failure cases show an unset display
// id counts as display 0.
ovra::MediaSinkService* AddVideoSink(ovra::ServiceDiscoveryResponse* r) {
  return AddService(r)->mutable_media_sink_service();
}

ovra::MediaSinkService* AddAudioSink(ovra::ServiceDiscoveryResponse* r,
                                     ovra::AudioStreamType type) {
  ovra::MediaSinkService* sink = AddService(r)->mutable_media_sink_service();
  sink->set_audio_type(type);
  return sink;
}

// One 1920x1080, 60 fps configuration with density 240 on the default display; the cases expect it
// as "3,60,0,0,240,160,0,10000", where unset fields take the same defaults as in the
// empty-configuration case (real density 160, depth 0, aspect 10000).
void MainVideo(ovra::ServiceDiscoveryResponse* r) {
  ovra::VideoConfiguration* config = AddVideoSink(r)->add_video_configs();
  config->set_codec_resolution(ovra::VIDEO_1920x1080);
  config->set_frame_rate(ovra::VIDEO_FPS_60);
  config->set_density(240);
}

// One expected property; a null value means the key must be absent from the configuration.
struct Setting {
  const char* section;
  const char* key;
  const char* value;  // nullptr: absent
};

// Each case builds a response, parses it into its own Configuration, then checks the listed
// properties and that the listed log lines appear in the listed order.
TEST(SdrParserTest, Settings) {
  struct Case {
    const char* name;
    Builder build;
    std::vector<Setting> settings;
    std::vector<std::string> logLines;  // expected among the log lines
  };
  std::vector<Case> cases = {
      {"main video sink", MainVideo,
       {{"general", "videoconfig", "3,60,0,0,240,160,0,10000"}},
       {"[I]: general videoconfig=3,60,0,0,240,160,0,10000"}},
      {"empty video configuration",
       [](ovra::ServiceDiscoveryResponse* r) { AddVideoSink(r)->add_video_configs(); },
       {{"general", "videoconfig", "1,30,0,0,160,160,0,10000"}}, {}},
      {"every video field",
       [](ovra::ServiceDiscoveryResponse* r) {
         // The expected line shows the field order the parser writes: resolution, frame rate,
         // width margin, height margin, density, real density, decoder depth, pixel aspect ratio;
         // the viewing distance of 900 does not appear in it.
         ovra::MediaSinkService* sink = AddVideoSink(r);
         ovra::VideoConfiguration* c = sink->add_video_configs();
         c->set_codec_resolution(ovra::VIDEO_1280x720);
         c->set_frame_rate(ovra::VIDEO_FPS_30);
         c->set_width_margin(10);
         c->set_height_margin(20);
         c->set_density(120);
         c->set_real_density(130);
         c->set_decoder_additional_depth(2);
         c->set_pixel_aspect_ratio_e4(12000);
         c->set_viewing_distance(900);
         // A second configuration with only the resolution set falls back to the defaults for
         // every other field, and configurations are joined with ':' in the order they were added.
         sink->add_video_configs()->set_codec_resolution(ovra::VIDEO_800x480);
       },
       {{"general", "videoconfig", "2,30,10,20,120,130,2,12000:1,30,0,0,160,160,0,10000"}}, {}},
      {"video sink without configurations",
       [](ovra::ServiceDiscoveryResponse* r) { AddVideoSink(r); },
       {{"general", "videoconfig", ""}}, {"[I]: general videoconfig="}},
      {"audio sinks",
       [](ovra::ServiceDiscoveryResponse* r) {
         // Audio entries are written as stream type, codec, sampling rate, bits, channels; a
         // sink's configuration fields override the defaults 1, 16000, 16 and 1.
         ovra::AudioConfiguration* c =
             AddAudioSink(r, ovra::AUDIO_STREAM_MEDIA)->add_audio_configs();
         c->set_sampling_rate(48000);
         c->set_number_of_bits(16);
         c->set_number_of_channels(2);
         // A guidance sink without configurations still adds a default entry and sets guidance;
         // the log shows the running audioconfig value after each sink, first with one entry, then
         // with both.
         AddAudioSink(r, ovra::AUDIO_STREAM_GUIDANCE);
       },
       {{"general", "audioconfig", "3,1,48000,16,2:1,1,16000,16,1"},
        {"general", "media", "true"},
        {"general", "guidance", "true"},
        {"general", "systemaudio", nullptr}},
       {"[I]: audioconfig=3,1,48000,16,2", "[I]: audioconfig=3,1,48000,16,2:1,1,16000,16,1"}},
      {"last audio configuration decides each field",
       [](ovra::ServiceDiscoveryResponse* r) {
         // The codec comes from available_type, giving 2 here instead of the default 1.
         ovra::MediaSinkService* sink = AddAudioSink(r, ovra::AUDIO_STREAM_SYSTEM_AUDIO);
         sink->set_available_type(ovra::MEDIA_CODEC_AUDIO_AAC_LC);
         sink->add_audio_configs()->set_sampling_rate(8000);
         // Both configurations merge into one entry: the rate 8000 set by the first survives the
         // second, which sets only channels, giving "2,2,8000,16,2".
         sink->add_audio_configs()->set_number_of_channels(2);
       },
       {{"general", "audioconfig", "2,2,8000,16,2"}, {"general", "systemaudio", "true"}}, {}},
      {"telephony stream",
       [](ovra::ServiceDiscoveryResponse* r) { AddAudioSink(r, ovra::AUDIO_STREAM_TELEPHONY); },
       {{"general", "audioconfig", "4,1,16000,16,1"}},
       {"[W]: MediaSinkService: AUDIO_STREAM_TELEPHONY not supported"}},
      {"identity",
       [](ovra::ServiceDiscoveryResponse* r) {
         // Only make, model, year and vehicle id are written, the vehicle id under the key "id";
         // the head unit make and display name are not stored.
         r->set_make("Make");
         r->set_model("Model");
         r->set_year("2030");
         r->set_vehicle_id("vin-1");
         r->set_head_unit_make("ignored");
         r->set_display_name("ignored");
       },
       {{"identity", "make", "Make"},
        {"identity", "model", "Model"},
        {"identity", "year", "2030"},
        {"identity", "id", "vin-1"},
        {"identity", "display_name", nullptr}},
       {}},
      {"no identity",
       [](ovra::ServiceDiscoveryResponse* r) { AddService(r)->mutable_phone_status_service(); },
       {{"identity", "make", nullptr}, {"identity", "id", nullptr}}, {}},
      {"sensors",
       [](ovra::ServiceDiscoveryResponse* r) {
         // Sensor types map to the sensor table's names, so the OBD-II diagnostic code type
         // becomes "diagnostics".
         ovra::SensorSourceService* sensors = AddService(r)->mutable_sensor_source_service();
         sensors->add_sensors()->set_sensor_type(ovra::SENSOR_LOCATION);
         sensors->add_sensors()->set_sensor_type(ovra::SENSOR_TOLL_CARD);
         sensors->add_sensors()->set_sensor_type(ovra::SENSOR_OBDII_DIAGNOSTIC_CODE);
         // A sensor entry with no type writes no key.
         sensors->add_sensors();  // no type
       },
       {{"sensors", "location", "true"},
        {"sensors", "toll_card", "true"},
        {"sensors", "diagnostics", "true"},
        {"sensors", "speed", nullptr}},
       {}},
      {"navigation status without image options",
       [](ovra::ServiceDiscoveryResponse* r) { AddService(r)->mutable_navigation_status_service(); },
       {{"general", "navstatusconfig", "500,1,100,100,16"}, {"general", "navcluster", "true"}},
       {"[I]: navstatusconfig=500,1,100,100,16"}},
      {"navigation status with image options",
       [](ovra::ServiceDiscoveryResponse* r) {
         // The expected line orders the values as interval, type, height, width, colour depth, so
         // height precedes width; without image options the defaults are "500,1,100,100,16".
         ovra::NavigationStatusService* nav =
             AddService(r)->mutable_navigation_status_service();
         nav->set_minimum_interval_ms(250);
         nav->set_type(ovra::NavigationStatusService::ENUM);
         nav->mutable_image_options()->set_height(64);
         nav->mutable_image_options()->set_width(128);
         nav->mutable_image_options()->set_colour_depth_bits(32);
       },
       {{"general", "navstatusconfig", "250,2,64,128,32"}}, {}},
      {"status services and microphone",
       [](ovra::ServiceDiscoveryResponse* r) {
         // Phone status, media playback and media source services set phonecluster, playbackstatus
         // and microphone respectively.
         AddService(r)->mutable_phone_status_service();
         AddService(r)->mutable_media_playback_service();
         AddService(r)->mutable_media_source_service();
       },
       {{"general", "phonecluster", "true"},
        {"general", "playbackstatus", "true"},
        {"general", "microphone", "true"},
        {"general", "navcluster", nullptr}},
       {}},
      {"unsupported services",
       [](ovra::ServiceDiscoveryResponse* r) {
         // Bluetooth is reported at error level, yet the parse still succeeds, as the loop expects
         // a true result for every case; the other unsupported services only warn, in service
         // order.
         AddService(r)->mutable_bluetooth_service()->set_car_address("00:11");
         AddService(r)->mutable_wifi_projection_service();
         AddService(r)->mutable_vendor_extension_service()->set_service_name("x");
         AddService(r)->mutable_media_browser_service();
         AddService(r)->mutable_generic_notification_service();
         // The radio service sets radio with no message expected.
         AddService(r)->mutable_radio_service();
       },
       {{"general", "radio", "true"}},
       {"[E]: BluetoothService: Not supported", "[W]: WifiProjectionService: Not supported",
        "[W]: VendorExtensionService: Not supported", "[W]: MediaBrowserService: Not supported",
        "[W]: GenericNotificationService: bi-directional notification not supported"}},
      {"touchpad on the main display",
       [](ovra::ServiceDiscoveryResponse* r) {
         MainVideo(r);
         ovra::InputSourceService* input = AddService(r)->mutable_input_source_service();
         auto* first = input->add_touchpad();
         first->set_width(100);
         first->set_height(100);
         first->set_ui_absolute(true);
         first->set_tap_as_select(true);
         // Touchpad settings merge across touchpads: the second's explicit tap_as_select false
         // overrides the first's true, while ui_absolute, unset on the second, keeps the first's
         // true.
         auto* second = input->add_touchpad();
         second->set_width(100);
         second->set_height(100);
         second->set_tap_as_select(false);
       },
       {{"general", "touchpad", "true"},
        {"general", "touchpaduiabsolute", "true"},
        {"general", "touchpadtapasselect", "false"},
        {"general", "touchpadnavigation", nullptr},
        {"general", "touch", nullptr}},
       {}},
      {"touch screen and rotary controller",
       [](ovra::ServiceDiscoveryResponse* r) {
         // A touch screen sets touch, and the rotary controller key code sets controller.
         MainVideo(r);
         ovra::InputSourceService* input = AddService(r)->mutable_input_source_service();
         input->add_touchscreen()->set_width(800);
         input->add_keycodes_supported(ovra::KEYCODE_ROTARY_CONTROLLER);
       },
       {{"general", "touch", "true"}, {"general", "controller", "true"}}, {}},
      {"secondary displays",
       [](ovra::ServiceDiscoveryResponse* r) {
         // Secondary display sections are named from type and id: the cluster on id 1 becomes
         // "display:cluster-1", the untyped id 2 becomes "display:main-2", and the auxiliary id 3
         // becomes "display:3".
         MainVideo(r);
         ovra::MediaSinkService* cluster = AddVideoSink(r);
         cluster->set_display_id(1);
         cluster->set_display_type(ovra::DISPLAY_TYPE_CLUSTER);
         cluster->add_video_configs();
         AddVideoSink(r)->set_display_id(2);
         ovra::MediaSinkService* aux = AddVideoSink(r);
         aux->set_display_id(3);
         aux->set_display_type(ovra::DISPLAY_TYPE_AUXILIARY);
         // Input for display 1 writes controller and touch into that display's section and not
         // into general; its touchpad is dropped with a warning, so no touchpad key appears in
         // general.
         ovra::InputSourceService* input = AddService(r)->mutable_input_source_service();
         input->set_display_id(1);
         input->add_keycodes_supported(ovra::KEYCODE_ROTARY_CONTROLLER);
         input->add_touchscreen()->set_width(1);
         auto* touchpad = input->add_touchpad();
         touchpad->set_width(1);
         touchpad->set_height(1);
         touchpad->set_ui_navigation(true);
       },
       {{"display:cluster-1", "videoconfig", "1,30,0,0,160,160,0,10000"},
        {"display:cluster-1", "controller", "true"},
        {"display:cluster-1", "touch", "true"},
        {"display:main-2", "videoconfig", ""},
        {"display:3", "videoconfig", ""},
        {"general", "touchpad", nullptr},
        {"general", "touchpadnavigation", nullptr},
        {"general", "controller", nullptr}},
       {"[I]: display:cluster-1 videoconfig=1,30,0,0,160,160,0,10000",
        "[W]: Touchpads are not supported on secondary display 1"}},
  };
  // A fresh Configuration for each case keeps settings from leaking between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config;
    Outcome outcome = ParseMessage(c.build, &config);
    EXPECT_TRUE(outcome.result) << outcome.log;
    for (const Setting& s : c.settings) {
      std::string value;
      bool present = config.LookupProperty(s.section, s.key, &value);
      EXPECT_EQ(present, s.value != nullptr) << s.section << " " << s.key;
      // The value is compared only when the key was found and a value is expected; absence was
      // already checked above.
      if (present && s.value) {
        EXPECT_EQ(value, s.value) << s.section << " " << s.key;
      }
    }
    // Each search starts after the previous match, so the lines must appear in order; appending
    // "\n" makes a line match only where a log line ends, so "[I]: general videoconfig=" matches
    // only an empty value and not the start of a longer one.
    size_t at = 0;
    for (const std::string& line : c.logLines) {
      size_t found = outcome.log.find(line + "\n", at);
      EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n"
                                          << outcome.log;
      if (found != std::string::npos) at = found + line.size();
    }
  }
}

// Two input sources on different displays, checked through the display objects rather than raw
// properties.
TEST(SdrParserTest, DisplaysAndKeyCodes) {
  Configuration config;
  Outcome outcome = ParseMessage(
      [](ovra::ServiceDiscoveryResponse* r) {
        MainVideo(r);
        ovra::MediaSinkService* cluster = AddVideoSink(r);
        cluster->set_display_id(1);
        cluster->set_display_type(ovra::DISPLAY_TYPE_CLUSTER);
        ovra::InputSourceService* main = AddService(r)->mutable_input_source_service();
        main->add_keycodes_supported(ovra::KEYCODE_HOME);
        main->add_keycodes_supported(ovra::KEYCODE_BACK);
        // The repeated home key collapses, leaving a set of two codes.
        main->add_keycodes_supported(ovra::KEYCODE_HOME);
        // The second input source fills the cluster's key codes; the rotary controller key appears
        // in that set as 65536 and also turns on the cluster's rotary controller.
        ovra::InputSourceService* second = AddService(r)->mutable_input_source_service();
        second->set_display_id(1);
        second->add_keycodes_supported(ovra::KEYCODE_DPAD_CENTER);
        second->add_keycodes_supported(ovra::KEYCODE_ROTARY_CONTROLLER);
      },
      &config);
  ASSERT_TRUE(outcome.result) << outcome.log;
  // Only secondary displays are listed, by their section name without the "display:" prefix.
  EXPECT_EQ(config.GetSecondaryDisplayNames(), (std::vector<std::string>{"cluster-1"}));
  // The main display is looked up by the empty name.
  const DisplayConfiguration* main = config.GetDisplayConfiguration("");
  const DisplayConfiguration* cluster = config.GetDisplayConfiguration("cluster-1");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(cluster, nullptr);
  EXPECT_EQ(main->GetKeycodes(), (std::set<int>{3, 4}));
  EXPECT_EQ(cluster->GetKeycodes(), (std::set<int>{23, 65536}));
  // Without touch screens the main display keeps its own default: touch.
  EXPECT_TRUE(main->HasTouch());
  EXPECT_FALSE(main->HasRotaryController());
  EXPECT_EQ(main->GetResolutionId(), 1);  // resolution is not written
  EXPECT_EQ(cluster->GetDisplayType(), ovra::DISPLAY_TYPE_MAIN);
  EXPECT_TRUE(cluster->HasRotaryController());
  // The cluster sink had no video configurations, so its video configuration is empty.
  EXPECT_EQ(cluster->GetVideoConfiguration(), "");
  // Nothing is seeded: settings not written keep the getters' defaults.
  EXPECT_FALSE(config.HasEcho());
  EXPECT_FALSE(config.HasGuidanceStream());
  EXPECT_FALSE(config.IsSensorSupported(ovra::SENSOR_LOCATION));
  EXPECT_EQ(config.GetCarId(), "0582521f-87ac-40ed-8a99-9659ba2eb7f3");
}

// Each broken response makes Parse return false and log an error ending in "quitting".
TEST(SdrParserTest, Failures) {
  struct Case {
    const char* name;
    Builder build;
    std::string error;
  };
  std::vector<Case> cases = {
      {"duplicate display id",
       [](ovra::ServiceDiscoveryResponse* r) {
         AddVideoSink(r);
         // An unset display id counts as 0, so setting 0 explicitly on a second sink collides with
         // the first.
         AddVideoSink(r)->set_display_id(0);
       },
       "[E]: Display ID 0 defined by multiple displays, quitting\n"},
      {"duplicate secondary id",
       [](ovra::ServiceDiscoveryResponse* r) {
         AddVideoSink(r)->set_display_id(7);
         AddVideoSink(r)->set_display_id(7);
       },
       "[E]: Display ID 7 defined by multiple displays, quitting\n"},
      {"input source for an unknown display",
       [](ovra::ServiceDiscoveryResponse* r) {
         MainVideo(r);
         // Input sources may only refer to a display defined by some video sink.
         AddService(r)->mutable_input_source_service()->set_display_id(4);
       },
       "[E]: Display ID 4 not defined, quitting\n"},
      {"input source without any video sink",
       [](ovra::ServiceDiscoveryResponse* r) { AddService(r)->mutable_input_source_service(); },
       "[E]: Display ID 0 not defined, quitting\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config;
    Outcome outcome = ParseMessage(c.build, &config);
    EXPECT_FALSE(outcome.result);
    // The message is searched for rather than compared whole, since other lines may be logged
    // before it.
    EXPECT_NE(outcome.log.find(c.error), std::string::npos) << outcome.log;
  }
}

TEST(SdrParserTest, Files) {
  ovra::ServiceDiscoveryResponse good;
  good.set_make("M");
  std::string goodBytes;
  // A response holding only a make; it serializes to a few bytes, from which the truncated case
  // drops the last.
  ASSERT_TRUE(good.SerializePartialToString(&goodBytes));
  // A service entry without its required id still reads.
  ovra::ServiceDiscoveryResponse partial;
  // The service lacks its required id, and partial serialization lets it be written anyway.
  partial.add_services()->mutable_phone_status_service();
  std::string partialBytes;
  ASSERT_TRUE(partial.SerializePartialToString(&partialBytes));

  // The closing message logged after every read or decode failure.
  const std::string parseError = "[E]: Service Discovery Response failed to parse, quitting\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool result;
    std::string log;
  } cases[] = {
      {"good", goodBytes, true, ""},
      {"required fields missing", partialBytes, true, ""},
      {"empty", "", false, parseError},
      {"unparsable", std::string("\xff\xff\xff\xff", 4), false, parseError},
      {"truncated", goodBytes.substr(0, goodBytes.size() - 1), false, parseError},
      {"text", "[general]\ntouch = true\n", false, parseError},
  };
  // The log is compared whole, so a readable file must write nothing at all to standard error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config;
    Outcome outcome = ParseBytes(c.bytes, &config);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.log, c.log);
  }

  // A directory or a device is refused with its reason, and nothing throws.
  TempDir dir;
  // For a directory or a device, the read error names the path and reason, followed by the common
  // parse message.
  for (const auto& [path, reason] : {std::make_pair(dir.path(), "it is a directory"),
                                     std::make_pair(std::string("/dev/zero"), "it is a device")}) {
    SCOPED_TRACE(path);
    Configuration refused;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdr_parser::Parse(path, &refused));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[E]: Could not read '" + path + "': " + reason + ".\n" + parseError);
  }

  Configuration config;
  testing::internal::CaptureStderr();
  // An empty path is reported as not found, without a read error line.
  EXPECT_FALSE(sdr_parser::Parse("", &config));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[E]: Service Discovery Response not found, quitting\n");
  testing::internal::CaptureStderr();
  // A missing file logs the system's error text, then the common parse message; the same
  // Configuration is reused because both parses fail.
  EXPECT_FALSE(sdr_parser::Parse("/no/such/sdr.bin", &config));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[E]: Could not read '/no/such/sdr.bin': No such file or directory.\n" + parseError);
}

}  // namespace
