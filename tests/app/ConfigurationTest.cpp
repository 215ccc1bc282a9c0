// The configuration model: store, typed getters with absent, empty and
// malformed values, named getters, shortcuts, display map and credentials.
#include <SDL.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Configuration.h"
#include "DisplayConfiguration.h"
#include "TestFiles.h"

namespace {

// Runs `body` and returns what it wrote to standard error.
std::string StderrOf(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

TEST(ConfigurationTest, Store) {
  Configuration config;
  EXPECT_FALSE(config.IsPropertySet("general", "a"));
  config.SetContent("general", "a", "1");
  config.SetContent("general", "a", "2");
  config.SetContent("general", "empty", "");
  config.SetContent("General", "a", "3");
  EXPECT_EQ(config.GetString("general", "a", "d"), "2");
  EXPECT_EQ(config.GetString("General", "a", "d"), "3");
  EXPECT_EQ(config.GetString("general", "A", "d"), "d");
  EXPECT_EQ(config.GetString("general", "empty", "d"), "");
  EXPECT_EQ(config.GetString("nosection", "a", "d"), "d");
  EXPECT_TRUE(config.IsPropertySet("general", "empty"));
  std::string value = "unchanged";
  EXPECT_TRUE(config.LookupProperty("general", "a", &value));
  EXPECT_EQ(value, "2");
  EXPECT_TRUE(config.LookupProperty("general", "a", nullptr));
  EXPECT_FALSE(config.LookupProperty("general", "b", &value));
  EXPECT_EQ(value, "2");
  EXPECT_EQ(config.GetSectionNames(), (std::vector<std::string>{"General", "general"}));
}

TEST(ConfigurationTest, Booleans) {
  struct Case {
    const char* value;  // nullptr: key absent
    bool defaultValue;
    bool expected;
    bool warns;
  } cases[] = {
      {nullptr, true, true, false},   {nullptr, false, false, false},
      {"", false, true, false},       {"true", false, true, false},
      {"TRUE", false, true, false},   {"Yes", false, true, false},
      {"1", false, true, false},      {"false", true, false, false},
      {"No", true, false, false},     {"0", true, false, false},
      {"on", false, false, true},     {"on", true, true, true},
      {" true", false, false, true},  {"2", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    Configuration config;
    if (c.value) config.SetContent("general", "flag", c.value);
    bool result = false;
    std::string log = StderrOf([&] { result = config.GetBoolean("general", "flag", c.defaultValue); });
    EXPECT_EQ(result, c.expected);
    if (c.warns) {
      EXPECT_EQ(log, std::string("[W]: flag: Expecting a boolean (true|false yes|no 1|0), using "
                                 "default (") +
                         (c.defaultValue ? "true" : "false") + ").\n");
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

TEST(ConfigurationTest, Integers) {
  struct Case {
    const char* value;
    int expected;
    bool warns;
  } cases[] = {
      {nullptr, 30, false},      {"", 30, false},         {"60", 60, false},
      {"60fps", 60, false},      {" 42", 42, false},      {"\t7", 7, false},
      {"-7", -7, false},         {"+5", 5, false},        {"1.9", 1, false},
      {"0x10", 0, false},        {"fast", 30, true},      {"fps60", 30, true},
      {"-", 30, true},           {"99999999999", 30, true}, {"2147483647", 2147483647, false},
      {"-2147483648", -2147483647 - 1, false}, {"2147483648", 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    Configuration config;
    if (c.value) config.SetContent("general", "framerate", c.value, "/etc/hu.ini");
    int result = 0;
    std::string log = StderrOf([&] { result = config.GetInteger("general", "framerate", 30); });
    EXPECT_EQ(result, c.expected);
    if (c.warns) {
      EXPECT_EQ(log, std::string("[W]: [general] framerate in '/etc/hu.ini': '") + c.value +
                         "' is not an integer, using default (30).\n");
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

TEST(ConfigurationTest, FloatsAndDoubles) {
  struct Case {
    const char* value;
    double expected;
    bool warns;
  } cases[] = {
      {nullptr, 1.0, false}, {"", 1.0, false},     {"1.5", 1.5, false},   {".5", 0.5, false},
      {"-2.25x", -2.25, false}, {"2e3", 2000, false}, {"3e", 3, false},   {" 4", 4, false},
      {"wide", 1.0, true},   {".", 1.0, true},     {"inf", 1.0, true},    {"nan", 1.0, true},
      {"1e999", 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    Configuration config;
    if (c.value) config.SetContent("display:a", "pixelaspectratio", c.value);
    float f = 0;
    std::string log = StderrOf([&] { f = config.GetFloat("display:a", "pixelaspectratio", 1.0f); });
    EXPECT_FLOAT_EQ(f, static_cast<float>(c.expected));
    EXPECT_EQ(!log.empty(), c.warns) << log;
    if (c.warns) {
      EXPECT_NE(log.find("[display:a] pixelaspectratio: '"), std::string::npos) << log;
    }
    double d = 0;
    log = StderrOf([&] { d = config.GetDouble("display:a", "pixelaspectratio", 1.0); });
    EXPECT_DOUBLE_EQ(d, c.expected);
    EXPECT_EQ(!log.empty(), c.warns) << log;
  }
  // 1e39 is a double but too large for a float.
  Configuration config;
  config.SetContent("general", "x", "1e39");
  EXPECT_DOUBLE_EQ(config.GetDouble("general", "x", 1.0), 1e39);
  std::string log = StderrOf([&] { EXPECT_FLOAT_EQ(config.GetFloat("general", "x", 2.0f), 2.0f); });
  EXPECT_FALSE(log.empty());
}

TEST(ConfigurationTest, IntegerArrays) {
  struct Case {
    const char* value;
    std::vector<int> expected;
    bool warns;
  } cases[] = {
      {nullptr, {}, false},       {"", {}, false},          {"1,2,3", {1, 2, 3}, false},
      {"1,2,", {1, 2}, false},    {" 1, 2", {1, 2}, false}, {"1,,2", {}, true},
      {"1,x", {}, true},          {"10px,20", {10, 20}, false}, {",1", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    Configuration config;
    if (c.value) config.SetContent("general", "margins", c.value);
    std::vector<int> result;
    std::string log = StderrOf([&] { result = config.GetIntegerArray("general", "margins", ','); });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(!log.empty(), c.warns) << log;
  }
}

TEST(ConfigurationTest, Insets) {
  Configuration config;
  config.SetContent("general", "four", "1,2,3,4,5");
  config.SetContent("general", "three", "1,2,3");
  ovra::Insets insets;
  EXPECT_TRUE(config.GetInsets("general", "four", &insets));
  EXPECT_EQ(insets.top(), 1u);
  EXPECT_EQ(insets.bottom(), 2u);
  EXPECT_EQ(insets.left(), 3u);
  EXPECT_EQ(insets.right(), 4u);
  ovra::Insets untouched;
  EXPECT_FALSE(config.GetInsets("general", "three", &untouched));
  EXPECT_FALSE(untouched.has_top());
}

TEST(ConfigurationTest, DefaultsOfAnEmptyConfiguration) {
  Configuration config;
  EXPECT_FALSE(config.HasTouchPad());
  EXPECT_EQ(config.GetTouchPadPort(), -1);
  EXPECT_FALSE(config.HasTouchPadForUiNavigation());
  EXPECT_FALSE(config.HasTouchPadForUiAbsolute());
  EXPECT_FALSE(config.HasTouchPadForTapAsSelect());
  EXPECT_FALSE(config.HasInstrumentCluster());
  EXPECT_FALSE(config.HasNavCluster());
  EXPECT_FALSE(config.HasPhoneCluster());
  EXPECT_FALSE(config.HasPlaybackStatus());
  EXPECT_FALSE(config.HasGuidanceStream());
  EXPECT_FALSE(config.HasSystemAudioStream());
  EXPECT_FALSE(config.HasMediaStream());
  EXPECT_FALSE(config.HasEcho());
  EXPECT_FALSE(config.HasMicrophone());
  EXPECT_EQ(config.GetSessionConfig(), 0);
  EXPECT_EQ(config.GetDriverPosition(), ovra::DRIVER_POSITION_LEFT);
  EXPECT_EQ(config.GetVehicleType(), ovra::VEHICLE_TYPE_CAR);
  EXPECT_EQ(config.GetLocationCharacterization(), 256);
  EXPECT_FALSE(config.HasNormalizedDpi());
  EXPECT_EQ(config.GetAudioCodec(), ovra::MEDIA_CODEC_AUDIO_PCM);
  EXPECT_EQ(config.GetAudioConfiguration(), "");
  EXPECT_EQ(config.GetNavStatusConfiguration(), "");
  EXPECT_EQ(config.GetFuels(), (std::vector<ovra::FuelType>{ovra::FUEL_TYPE_UNLEADED}));
  EXPECT_TRUE(config.GetEvConnectors().empty());
  EXPECT_EQ(config.GetSensorLogPath(), "");
  EXPECT_EQ(config.GetCarMake(), "Brelvo");
  EXPECT_EQ(config.GetCarModel(), "Olvane");
  EXPECT_EQ(config.GetCarYear(), "2015");
  EXPECT_EQ(config.GetCarId(), "0582521f-87ac-40ed-8a99-9659ba2eb7f3");
  EXPECT_EQ(config.GetCarDisplayName(), "");
  EXPECT_FALSE(config.IsProbeOnly());
  EXPECT_EQ(config.GetHeadUnitMake(), "Brelvo");
  EXPECT_EQ(config.GetHeadUnitModel(), "Olvane");
  EXPECT_FALSE(config.GetHeadUnitBuild().empty());
  EXPECT_FALSE(config.GetHeadUnitVersion().empty());
  EXPECT_FALSE(config.IsSensorSupported(ovra::SENSOR_LOCATION));
  EXPECT_FALSE(config.IsNightModeInitially());
  EXPECT_EQ(config.GetSslPeerOrganization(), "VantrelDev");
  EXPECT_EQ(config.GetSslPeerOrganization().size(), 10u);
}

TEST(ConfigurationTest, BooleanSettings) {
  using Getter = bool (Configuration::*)() const;
  struct Case {
    const char* section;
    const char* key;
    Getter getter;
  } cases[] = {
      {"general", "touchpad", &Configuration::HasTouchPad},
      {"general", "touchpadnavigation", &Configuration::HasTouchPadForUiNavigation},
      {"general", "touchpaduiabsolute", &Configuration::HasTouchPadForUiAbsolute},
      {"general", "touchpadtapasselect", &Configuration::HasTouchPadForTapAsSelect},
      {"general", "instrumentcluster", &Configuration::HasInstrumentCluster},
      {"general", "navcluster", &Configuration::HasNavCluster},
      {"general", "phonecluster", &Configuration::HasPhoneCluster},
      {"general", "playbackstatus", &Configuration::HasPlaybackStatus},
      {"general", "guidance", &Configuration::HasGuidanceStream},
      {"general", "systemaudio", &Configuration::HasSystemAudioStream},
      {"general", "media", &Configuration::HasMediaStream},
      {"general", "echo", &Configuration::HasEcho},
      {"general", "microphone", &Configuration::HasMicrophone},
      {"general", "normalizedpi", &Configuration::HasNormalizedDpi},
      {"identity", "probeonly", &Configuration::IsProbeOnly},
      {"sensors", "nightmodestart", &Configuration::IsNightModeInitially},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Configuration config;
    config.SetContent(c.section, c.key, "yes");
    EXPECT_TRUE((config.*c.getter)());
    config.SetContent(c.section, c.key, "");
    EXPECT_TRUE((config.*c.getter)());
    config.SetContent(c.section, c.key, "no");
    EXPECT_FALSE((config.*c.getter)());
  }
}

TEST(ConfigurationTest, TextSettings) {
  using Getter = std::string (Configuration::*)() const;
  struct Case {
    const char* section;
    const char* key;
    Getter getter;
  } cases[] = {
      {"general", "audioconfig", &Configuration::GetAudioConfiguration},
      {"general", "navstatusconfig", &Configuration::GetNavStatusConfiguration},
      {"general", "sensorlogpath", &Configuration::GetSensorLogPath},
      {"identity", "make", &Configuration::GetCarMake},
      {"identity", "model", &Configuration::GetCarModel},
      {"identity", "year", &Configuration::GetCarYear},
      {"identity", "id", &Configuration::GetCarId},
      {"identity", "display_name", &Configuration::GetCarDisplayName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Configuration config;
    config.SetContent(c.section, c.key, "Some Value");
    EXPECT_EQ((config.*c.getter)(), "Some Value");
    config.SetContent(c.section, c.key, "");
    EXPECT_EQ((config.*c.getter)(), "");
  }
  Configuration config;
  config.SetContent("general", "touchpadport", "6000");
  EXPECT_EQ(config.GetTouchPadPort(), 6000);
  config.SetContent("general", "touchpadport", "proxy");
  EXPECT_EQ(StderrOf([&] { EXPECT_EQ(config.GetTouchPadPort(), -1); }).empty(), false);
}

TEST(ConfigurationTest, NameLists) {
  struct Case {
    const char* key;
    const char* value;
    int mask;
    int errors;
  } cases[] = {
      {"sessionconfig", "hideclock|hidesignal", 3, 0},
      {"sessionconfig", "hideclock||hidesignal", 3, 1},
      {"sessionconfig", "hidebattery", 4, 0},
      {"sessionconfig", "", 0, 0},
      {"sessionconfig", "HideClock", 0, 1},
      {"sessionconfig", "hideclock| hidesignal", 1, 1},
      {"locationcharacterization", "gyroscope|compass", 10, 0},
      {"locationcharacterization", "", 0, 0},
      {"locationcharacterization", "priorlocation|accelerometer|wheelspeed|steeringangle|"
                                   "carspeed|deadreckoned|rawgps", 1 + 4 + 16 + 32 + 64 + 128 + 256, 0},
      {"locationcharacterization", "gps", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    Configuration config;
    config.SetContent("general", c.key, c.value);
    int mask = -1;
    std::string log = StderrOf([&] {
      mask = std::string(c.key) == "sessionconfig" ? config.GetSessionConfig()
                                                   : config.GetLocationCharacterization();
    });
    EXPECT_EQ(mask, c.mask);
    size_t errors = 0;
    for (size_t at = log.find("[E]: Unknown configuration option "); at != std::string::npos;
         at = log.find("[E]: Unknown configuration option ", at + 1)) {
      ++errors;
    }
    EXPECT_EQ(errors, static_cast<size_t>(c.errors)) << log;
  }
}

TEST(ConfigurationTest, FuelAndConnectorLists) {
  Configuration config;
  config.SetContent("general", "fueltypes", "");
  EXPECT_TRUE(config.GetFuels().empty());
  config.SetContent("general", "fueltypes", "diesel-1,electric,diesel-1");
  EXPECT_EQ(config.GetFuels(),
            (std::vector<ovra::FuelType>{ovra::FUEL_TYPE_DIESEL_1, ovra::FUEL_TYPE_ELECTRIC,
                                         ovra::FUEL_TYPE_DIESEL_1}));
  config.SetContent("general", "fueltypes", "unknown,leaded,diesel-2,biodiesel,e85,lpg,cng,lng,"
                                            "hydrogen,other,petrol");
  std::vector<ovra::FuelType> fuels;
  std::string log = StderrOf([&] { fuels = config.GetFuels(); });
  EXPECT_EQ(fuels.size(), 10u);
  EXPECT_EQ(fuels.back(), ovra::FUEL_TYPE_OTHER);
  EXPECT_EQ(log, "[E]: Unknown configuration option petrol\n");

  config.SetContent("general", "evconnectors",
                    "unknown,j1772,mennekes,chademo,combo-1,combo-2,roadster,hpwc,supercharger,gbt,"
                    "other");
  std::vector<ovra::EvConnectorType> connectors = config.GetEvConnectors();
  std::vector<int> numbers(connectors.begin(), connectors.end());
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 101}));
}

TEST(ConfigurationTest, SingleNames) {
  struct Case {
    const char* key;
    const char* value;
    int expected;
    const char* warning;  // nullptr: none
  } cases[] = {
      {"driverposition", "left", 0, nullptr},
      {"driverposition", "right", 1, nullptr},
      {"driverposition", "center", 2, nullptr},
      {"driverposition", "Right", 0, "[W]: Unrecognized driver position Right, using left\n"},
      {"driverposition", "", 0, "[W]: Unrecognized driver position , using left\n"},
      {"vehicletype", "invalid", 0, nullptr},
      {"vehicletype", "car", 1, nullptr},
      {"vehicletype", "truck", 2, nullptr},
      {"vehicletype", "motorcycle", 3, nullptr},
      {"vehicletype", "boat", 1, "[W]: Unrecognized vehicle type boat, using car\n"},
      {"audiocodec", "pcm", 1, nullptr},
      {"audiocodec", "aac", 1, "[W]: Unrecognized audio type aac, using pcm\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    Configuration config;
    config.SetContent("general", c.key, c.value);
    int result = -1;
    std::string log = StderrOf([&] {
      std::string key = c.key;
      if (key == "driverposition") result = config.GetDriverPosition();
      if (key == "vehicletype") result = config.GetVehicleType();
      if (key == "audiocodec") result = config.GetAudioCodec();
    });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(log, c.warning ? c.warning : "");
  }
}

TEST(ConfigurationTest, Sensors) {
  Configuration config;
  config.SetContent("sensors", "night_mode", "true");
  config.SetContent("sensors", "toll_card", "false");
  config.SetContent("sensors", "Speed", "true");
  EXPECT_TRUE(config.IsSensorSupported(ovra::SENSOR_NIGHT_MODE));
  EXPECT_FALSE(config.IsSensorSupported(ovra::SENSOR_TOLL_CARD));
  EXPECT_FALSE(config.IsSensorSupported(ovra::SENSOR_SPEED));
  EXPECT_FALSE(config.IsSensorSupported(99));
}

TEST(ConfigurationTest, KeyboardShortcuts) {
  struct Case {
    const char* command;
    const char* setting;  // nullptr: not set in [keyboard]
    int key;
    uint16_t modifiers;
  } cases[] = {
      {"dpad up", nullptr, SDLK_UP, 0},
      {"dpad up", "", 0, 0},
      {"dpad up", "shift+w", SDLK_w, KMOD_SHIFT},
      {"dpad soft left", nullptr, SDLK_LEFT, KMOD_SHIFT},
      {"dpad click", nullptr, SDLK_RETURN, 0},
      {"dpad back", nullptr, SDLK_BACKSPACE, 0},
      {"dpad flick right", nullptr, SDLK_2, KMOD_SHIFT},
      {"quit", nullptr, SDLK_q, KMOD_ALT},
      {"night", nullptr, SDLK_n, KMOD_CTRL},
      {"day", nullptr, SDLK_n, KMOD_SHIFT},
      {"daynight", nullptr, SDLK_n, 0},
      {"restrict all", nullptr, SDLK_u, KMOD_SHIFT},
      {"restrict message", nullptr, SDLK_5, KMOD_CTRL},
      {"focus video toggle", nullptr, SDLK_v, 0},
      {"mic begin", nullptr, SDLK_m, 0},
      {"dpad 0", nullptr, SDLK_KP_0, 0},
      {"dpad 9", nullptr, SDLK_KP_9, 0},
      {"no such command", nullptr, 0, 0},
      {"no such command", "ctrl+k", SDLK_k, KMOD_CTRL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Configuration config;
    if (c.setting) config.SetContent("keyboard", c.command, c.setting);
    int key = 123;
    uint16_t modifiers = 123;
    config.GetKeyboardShortcut(c.command, &key, &modifiers);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(modifiers, c.modifiers);
  }
}

TEST(ConfigurationTest, DisplayMap) {
  struct Case {
    const char* name;
    std::vector<std::string> sections;
    std::vector<std::string> displays;
    bool warns;
  } cases[] = {
      {"none", {}, {}, false},
      {"one", {"display:aux"}, {"aux"}, false},
      {"ordered", {"display:b", "display:a", "general"}, {"a", "b"}, false},
      {"no name", {"display:"}, {}, true},
      {"only spaces", {"display:   "}, {}, true},
      {"spaces trimmed", {"display: aux "}, {"aux"}, false},
      {"not a display", {"Display:aux", "displays:x"}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config;
    for (const std::string& section : c.sections) config.SetContent(section, "dpi", "240");
    std::string log = StderrOf([&] { config.InitDisplayConfigurations(); });
    EXPECT_EQ(config.GetSecondaryDisplayNames(), c.displays);
    ASSERT_NE(config.GetDisplayConfiguration(""), nullptr);
    EXPECT_EQ(config.GetDisplayConfiguration("")->GetSection(), "general");
    EXPECT_EQ(config.GetDisplayConfiguration("")->GetKeycodeSection(), "keycodes");
    EXPECT_EQ(config.GetDisplayConfiguration("never"), nullptr);
    EXPECT_EQ(log, c.warns ? "[W]: Secondary display must specify a name, skipping\n" : "");
    for (const std::string& name : c.displays) {
      DisplayConfiguration* display = config.GetDisplayConfiguration(name);
      ASSERT_NE(display, nullptr);
      EXPECT_EQ(display->GetSection(), "display:" + name);
      EXPECT_EQ(display->GetKeycodeSection(), "keycodes:" + name);
    }
  }
  // A display section written with spaces is looked up under the trimmed
  // name, so its settings are not found.
  Configuration config;
  config.SetContent("display: aux ", "dpi", "240");
  config.SetContent("display:b", "dpi", "240");
  config.InitDisplayConfigurations();
  EXPECT_EQ(config.GetDisplayConfiguration("aux")->GetDpi(), 160);
  EXPECT_EQ(config.GetDisplayConfiguration("b")->GetDpi(), 240);
}

TEST(ConfigurationTest, CredentialsDefaultToTheDevelopmentSet) {
  const std::string dir = std::string(OLVANE_SOURCE_DIR) + "/assets/ssl/";
  struct Case {
    const char* key;
    std::string (Configuration::*getter)() const;
    const char* asset;
  } cases[] = {
      {"ssl_root_certificate", &Configuration::GetSslRootCertificate, "root_certificate.pem"},
      {"ssl_client_certificate", &Configuration::GetSslClientCertificate,
       "client_certificate.pem"},
      {"ssl_private_key", &Configuration::GetSslPrivateKey, "client_private_key.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string asset = ReadFile(dir + c.asset);
    ASSERT_FALSE(asset.empty());
    Configuration absent;
    EXPECT_EQ((absent.*c.getter)(), asset);
    Configuration empty;
    empty.SetContent("general", c.key, "");
    EXPECT_EQ((empty.*c.getter)(), asset);
  }
}

TEST(ConfigurationTest, CredentialsFromFiles) {
  TempDir dir;
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nc2VjcmV0\n-----END PRIVATE KEY-----\n";
  std::string file = dir.Write("key.pem", pem);
  std::string emptyFile = dir.Write("empty.pem", "");
  struct Case {
    const char* key;
    std::string (Configuration::*getter)() const;
    const char* what;
  } cases[] = {
      {"ssl_root_certificate", &Configuration::GetSslRootCertificate, "root certificate"},
      {"ssl_client_certificate", &Configuration::GetSslClientCertificate, "client certificate"},
      {"ssl_private_key", &Configuration::GetSslPrivateKey, "private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Configuration config;
    config.SetContent("general", c.key, file, "/home/me/hu.ini");
    std::string text;
    std::string log = StderrOf([&] { text = (config.*c.getter)(); });
    EXPECT_EQ(text, pem);
    EXPECT_EQ(log, "");

    // Each unreadable file with the reason given.
    const std::pair<std::string, const char*> unreadables[] = {
        {dir.path() + "/missing.pem", "No such file or directory"},
        {emptyFile, "it is empty"},
        {dir.path(), "it is a directory"},
        {"/dev/zero", "it is a device"},
    };
    for (const auto& [unreadable, reason] : unreadables) {
      config.SetContent("general", c.key, unreadable, "/home/me/hu.ini");
      log = StderrOf([&] { text = (config.*c.getter)(); });
      EXPECT_EQ(text, "");
      EXPECT_EQ(log, std::string("[E]: Could not read the ") + c.what + " from '" + unreadable +
                         "' named by [general] " + c.key + " in '/home/me/hu.ini': " + reason +
                         ".\n");
    }
  }

  ScopedEnv home("HOME", dir.path());
  Configuration config;
  config.SetContent("general", "ssl_private_key", "~/key.pem");
  EXPECT_EQ(config.GetSslPrivateKey(), pem);
}

TEST(ConfigurationTest, PeerOrganization) {
  Configuration config;
  config.SetContent("general", "ssl_peer_organization", "Phone Corp");
  EXPECT_EQ(config.GetSslPeerOrganization(), "Phone Corp");
  config.SetContent("general", "ssl_peer_organization", "");
  EXPECT_EQ(config.GetSslPeerOrganization(), Configuration::kDefaultSslPeerOrganization);
}

// The built-in set must work together: the client certificate is signed by
// the root and matches the private key.
TEST(ConfigurationTest, DevelopmentCredentialsAreConsistent) {
  Configuration config;
  std::string rootPem = config.GetSslRootCertificate();
  std::string clientPem = config.GetSslClientCertificate();
  std::string keyPem = config.GetSslPrivateKey();

  auto readCert = [](const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
  };
  X509* root = readCert(rootPem);
  X509* client = readCert(clientPem);
  BIO* keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(client, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_check_private_key(client, key), 1);

  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, root);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, client, nullptr);
  EXPECT_EQ(X509_verify_cert(ctx), 1)
      << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  EVP_PKEY_free(key);
  X509_free(client);
  X509_free(root);
}

}  // namespace
