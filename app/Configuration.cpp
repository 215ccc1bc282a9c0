/*
 * Stores settings as text by section and key, each with the source it came from, and converts the
 * text when it is read. Every typed getter falls back to its default when the key is absent. On
 * text it cannot parse, or on a value out of range, it first logs a warning naming the section,
 * key and source. The named getters fix the section, key and default of each setting, and they map
 * names to protocol enums through static tables. InitDisplayConfigurations has to run once the
 * settings are loaded, because it builds a display for each display section it finds.
 */
#include "Configuration.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdlib>

#include "DisplayConfiguration.h"
#include "Log.h"
#include "credentials.h"
#include "util.h"

#ifndef OLVANE_BUILD_LABEL
// This label and the version below are used when the build does not define them; GetHeadUnitBuild
// and GetHeadUnitVersion return them.
#define OLVANE_BUILD_LABEL "olvane-dev"
#endif
#ifndef OLVANE_VERSION_TEXT
#define OLVANE_VERSION_TEXT "0.0.0"
#endif

namespace {

const char kGeneral[] = "general";
const char kIdentity[] = "identity";
const char kSensors[] = "sensors";
const char kKeyboard[] = "keyboard";
// Each section whose name starts with this prefix describes a secondary display, and the rest of
// the name, trimmed, is that display's name.
const char kDisplayPrefix[] = "display:";

// Reads a base-10 integer from the start of the text: leading white space and
// a sign are accepted, reading stops at the first character that cannot
// continue the number.
bool ParseInteger(const std::string& text, int* out) {
  const char* cursor = text.c_str();
  return util::readInteger(&cursor, out);
}

// The leading decimal number of the text (white space, sign, digits with an
// optional fraction and exponent), or the empty text when it has none.
std::string LeadingDecimal(const std::string& text) {
  // Leading white space is skipped and left out of the result. Example: " -12.5e3x" gives
  // "-12.5e3", ".5" gives ".5" because digits after the point count, and "-" or "e5" gives the
  // empty text.
  size_t i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) {
    return std::string();
  }
  // The exponent is taken only when a digit follows the 'e' and its optional sign, so "1e" and
  // "1e+" both give "1".
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) {
      while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) ++j;
      i = j;
    }
  }
  return text.substr(start, i - start);
}

// Only the cut-out number reaches strtof, so trailing text such as a unit is ignored. A value out
// of float's range sets ERANGE and is refused, with *out left untouched.
bool ParseFloat(const std::string& text, float* out) {
  std::string number = LeadingDecimal(text);
  if (number.empty()) return false;
  // errno is cleared first because strtof sets it on a range error but never resets it.
  errno = 0;
  float value = strtof(number.c_str(), nullptr);
  if (errno == ERANGE) return false;
  *out = value;
  return true;
}

// Works like ParseFloat, at double precision.
bool ParseDouble(const std::string& text, double* out) {
  std::string number = LeadingDecimal(text);
  if (number.empty()) return false;
  errno = 0;
  double value = strtod(number.c_str(), nullptr);
  if (errno == ERANGE) return false;
  *out = value;
  return true;
}

const absl::node_hash_map<std::string, ovra::SessionConfiguration>& SessionConfigNames() {
  // A function-local static is built once, on the first call; C++11 makes that initialisation
  // thread-safe.
  static const absl::node_hash_map<std::string, ovra::SessionConfiguration> names = {
      {"hideclock", ovra::UI_CONFIG_HIDE_CLOCK},
      {"hidesignal", ovra::UI_CONFIG_HIDE_PHONE_SIGNAL},
      {"hidebattery", ovra::UI_CONFIG_HIDE_BATTERY_LEVEL},
  };
  return names;
}

const absl::node_hash_map<std::string, ovra::LocationCharacterization>&
LocationCharacterizationNames() {
  // These are the names for the '|'-separated locationcharacterization list, whose values
  // GetLocationCharacterization ORs into a mask.
  static const absl::node_hash_map<std::string, ovra::LocationCharacterization> names = {
      {"priorlocation", ovra::PRIOR_LOCATIONS},
      {"gyroscope", ovra::GYROSCOPE_FUSION},
      {"accelerometer", ovra::ACCELEROMETER_FUSION},
      {"compass", ovra::COMPASS_FUSION},
      {"wheelspeed", ovra::WHEEL_SPEED_FUSION},
      {"steeringangle", ovra::STEERING_ANGLE_FUSION},
      {"carspeed", ovra::CAR_SPEED_FUSION},
      {"deadreckoned", ovra::DEAD_RECKONED},
      {"rawgps", ovra::RAW_GPS_ONLY},
  };
  return names;
}

const absl::node_hash_map<std::string, ovra::FuelType>& FuelNames() {
  // These are the names for the comma-separated fueltypes list.
  static const absl::node_hash_map<std::string, ovra::FuelType> names = {
      {"unknown", ovra::FUEL_TYPE_UNKNOWN},     {"unleaded", ovra::FUEL_TYPE_UNLEADED},
      {"leaded", ovra::FUEL_TYPE_LEADED},       {"diesel-1", ovra::FUEL_TYPE_DIESEL_1},
      {"diesel-2", ovra::FUEL_TYPE_DIESEL_2},   {"biodiesel", ovra::FUEL_TYPE_BIODIESEL},
      {"e85", ovra::FUEL_TYPE_E85},             {"lpg", ovra::FUEL_TYPE_LPG},
      {"cng", ovra::FUEL_TYPE_CNG},             {"lng", ovra::FUEL_TYPE_LNG},
      {"electric", ovra::FUEL_TYPE_ELECTRIC},   {"hydrogen", ovra::FUEL_TYPE_HYDROGEN},
      {"other", ovra::FUEL_TYPE_OTHER},
  };
  return names;
}

const absl::node_hash_map<std::string, ovra::EvConnectorType>& EvConnectorNames() {
  // These are the names for the comma-separated evconnectors list; two entries give the enum value
  // as a number.
  static const absl::node_hash_map<std::string, ovra::EvConnectorType> names = {
      {"unknown", ovra::EV_CONNECTOR_TYPE_UNKNOWN},
      {"j1772", ovra::EV_CONNECTOR_TYPE_J1772},
      {"mennekes", ovra::EV_CONNECTOR_TYPE_MENNEKES},
      {"chademo", ovra::EV_CONNECTOR_TYPE_CHADEMO},
      {"combo-1", ovra::EV_CONNECTOR_TYPE_COMBO_1},
      {"combo-2", ovra::EV_CONNECTOR_TYPE_COMBO_2},
      {"roadster", static_cast<ovra::EvConnectorType>(6)},
      {"hpwc", static_cast<ovra::EvConnectorType>(7)},
      {"supercharger", ovra::EV_CONNECTOR_TYPE_TESLA_SUPERCHARGER},
      {"gbt", ovra::EV_CONNECTOR_TYPE_GBT},
      {"other", ovra::EV_CONNECTOR_TYPE_OTHER},
  };
  return names;
}

}  // namespace

// The organisation name of the phone-side development certificates (the
// stack's own default as well).
const char Configuration::kDefaultSslPeerOrganization[] = "VantrelDev";

Configuration::Configuration() {
  // These are the built-in keyboard shortcuts by command. A [keyboard] setting with the same
  // command name replaces the text in GetKeyboardShortcut.
  mShortcuts = {
      {"dpad up", "up"},
      {"dpad down", "down"},
      {"dpad left", "left"},
      {"dpad right", "right"},
      {"dpad click", "return"},
      {"dpad back", "backspace"},
      {"dpad soft left", "shift+left"},
      {"dpad soft right", "shift+right"},
      {"dpad rotate left", "1"},
      {"dpad rotate right", "2"},
      {"dpad flick left", "shift+1"},
      {"dpad flick right", "shift+2"},
      {"mic begin", "m"},
      {"mic repeat", "r"},
      {"daynight", "n"},
      {"focus video toggle", "v"},
      {"night", "ctrl+n"},
      {"day", "shift+n"},
      {"quit", "alt+q"},
      {"restrict none", "u"},
      {"restrict all", "shift+u"},
      {"restrict video", "ctrl+1"},
      {"restrict keyboard", "ctrl+2"},
      {"restrict voice", "ctrl+3"},
      {"restrict config", "ctrl+4"},
      {"restrict message", "ctrl+5"},
  };
  // Adds "dpad 0" to "dpad 9", each bound to the matching keypad digit.
  for (int digit = 0; digit <= 9; ++digit) {
    mShortcuts["dpad " + std::to_string(digit)] = "Keypad " + std::to_string(digit);
  }
}

Configuration::~Configuration() = default;

void Configuration::SetContent(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& source) {
  // operator[] creates a missing section or key, so a later value for the same key replaces both
  // the earlier text and its source.
  Value& stored = mSections[section][key];
  stored.text = value;
  stored.source = source;
}

const Configuration::Value* Configuration::Find(const std::string& section,
                                                const std::string& key) const {
  // Returns null when either the section or the key is missing, and unlike SetContent it never
  // creates them.
  auto s = mSections.find(section);
  if (s == mSections.end()) return nullptr;
  auto k = s->second.find(key);
  if (k == s->second.end()) return nullptr;
  return &k->second;
}

std::string Configuration::Describe(const std::string& section, const std::string& key,
                                    const Value& value) const {
  // Example: section general, key media, source "a.ini" gives "[general] media in 'a.ini'"; an
  // empty source leaves out the "in" part.
  std::string text = "[" + section + "] " + key;
  if (!value.source.empty()) {
    text += " in '" + value.source + "'";
  }
  return text;
}

std::string Configuration::GetString(const std::string& section, const std::string& key,
                                      const std::string& default_value) const {
  const Value* value = Find(section, key);
  return value ? value->text : default_value;
}

bool Configuration::IsPropertySet(const std::string& section, const std::string& key) const {
  return Find(section, key) != nullptr;
}

bool Configuration::LookupProperty(const std::string& section, const std::string& key,
                                   std::string* value) const {
  const Value* found = Find(section, key);
  if (found == nullptr) return false;
  // value may be null when the caller only tests whether the key is present.
  if (value != nullptr) *value = found->text;
  return true;
}

std::vector<std::string> Configuration::GetSectionNames() const {
  std::vector<std::string> names;
  for (const auto& section : mSections) {
    names.push_back(section.first);
  }
  return names;
}

// A key that is present with empty text counts as true, so a bare key switches a feature on. The
// text is compared after util::toLower, and anything other than the six listed words logs a
// warning and returns the default.
bool Configuration::GetBoolean(const std::string& section, const std::string& key,
                               bool default_value) const {
  const Value* value = Find(section, key);
  if (value == nullptr) return default_value;
  if (value->text.empty()) return true;
  std::string text = util::toLower(value->text);
  if (text == "true" || text == "yes" || text == "1") return true;
  if (text == "false" || text == "no" || text == "0") return false;
  utils::Log::W("%s: Expecting a boolean (true|false yes|no 1|0), using default (%s).",
                key.c_str(), default_value ? "true" : "false");
  return default_value;
}

int Configuration::GetInteger(const std::string& section, const std::string& key,
                              int default_value) const {
  const Value* value = Find(section, key);
  // Unlike GetBoolean, this treats an empty value as absent and returns the default.
  if (value == nullptr || value->text.empty()) return default_value;
  int result = 0;
  if (!ParseInteger(value->text, &result)) {
    utils::Log::W("%s: '%s' is not an integer, using default (%d).",
                  Describe(section, key, *value).c_str(), value->text.c_str(), default_value);
    return default_value;
  }
  return result;
}

float Configuration::GetFloat(const std::string& section, const std::string& key,
                              float default_value) const {
  const Value* value = Find(section, key);
  if (value == nullptr || value->text.empty()) return default_value;
  float result = 0;
  if (!ParseFloat(value->text, &result)) {
    utils::Log::W("%s: '%s' is not a number, using default (%g).",
                  Describe(section, key, *value).c_str(), value->text.c_str(),
                  static_cast<double>(default_value));
    return default_value;
  }
  return result;
}

// The range check applies only when the key is present. There it tests the parsed result, or the
// default if parsing failed, against min_value to max_value inclusive. An absent key returns the
// default without the check.
int Configuration::GetInteger(const std::string& section, const std::string& key,
                              int default_value, int min_value, int max_value) const {
  const int result = GetInteger(section, key, default_value);
  const Value* value = Find(section, key);
  if (value != nullptr && (result < min_value || result > max_value)) {
    utils::Log::W("%s: '%s' is out of range (%d to %d), using default (%d).",
                  Describe(section, key, *value).c_str(), value->text.c_str(), min_value,
                  max_value, default_value);
    return default_value;
  }
  return result;
}

float Configuration::GetFloat(const std::string& section, const std::string& key,
                              float default_value, float min_value, float max_value) const {
  const float result = GetFloat(section, key, default_value);
  const Value* value = Find(section, key);
  // The negated in-range test also rejects a NaN, for which both comparisons are false.
  if (value != nullptr && !(result >= min_value && result <= max_value)) {
    utils::Log::W("%s: '%s' is out of range (%g to %g), using default (%g).",
                  Describe(section, key, *value).c_str(), value->text.c_str(),
                  static_cast<double>(min_value), static_cast<double>(max_value),
                  static_cast<double>(default_value));
    return default_value;
  }
  return result;
}

double Configuration::GetDouble(const std::string& section, const std::string& key,
                                double default_value) const {
  const Value* value = Find(section, key);
  if (value == nullptr || value->text.empty()) return default_value;
  double result = 0;
  if (!ParseDouble(value->text, &result)) {
    utils::Log::W("%s: '%s' is not a number, using default (%g).",
                  Describe(section, key, *value).c_str(), value->text.c_str(), default_value);
    return default_value;
  }
  return result;
}

// The whole list is refused if any item fails to parse, so the caller gets either every number or
// none. Example with ',': "1,2,x" gives an empty vector.
std::vector<int> Configuration::GetIntegerArray(const std::string& section,
                                                const std::string& key, char separator) const {
  std::vector<int> result;
  const Value* value = Find(section, key);
  if (value == nullptr || value->text.empty()) return result;
  std::vector<std::string> items;
  util::split(value->text, separator, &items);
  for (const std::string& item : items) {
    int number = 0;
    if (!ParseInteger(item, &number)) {
      utils::Log::W("%s: '%s' is not a list of integers, ignoring it.",
                    Describe(section, key, *value).c_str(), value->text.c_str());
      return std::vector<int>();
    }
    result.push_back(number);
  }
  return result;
}

bool Configuration::GetInsets(const std::string& section, const std::string& key,
                              ovra::Insets* insets) const {
  // The values go in the order top, bottom, left, right. Extra values are ignored, and fewer than
  // four leave *insets untouched and return false.
  std::vector<int> values = GetIntegerArray(section, key, ',');
  if (values.size() < 4) return false;
  insets->set_top(values[0]);
  insets->set_bottom(values[1]);
  insets->set_left(values[2]);
  insets->set_right(values[3]);
  return true;
}

// The primary display is stored under the empty name and is built from the general section and
// "keycodes". Each "display:NAME" section adds a display built from that section and
// "keycodes:NAME". A later section whose trimmed name repeats an earlier one replaces it.
void Configuration::InitDisplayConfigurations() {
  mDisplays[""] = std::unique_ptr<DisplayConfiguration>(
      new DisplayConfiguration(this, kGeneral, "keycodes"));
  const std::string prefix = kDisplayPrefix;
  for (const auto& section : mSections) {
    // compare returns zero only when the section name begins with the prefix.
    if (section.first.compare(0, prefix.size(), prefix) != 0) continue;
    std::string name = util::trim(section.first.substr(prefix.size()));
    if (name.empty()) {
      utils::Log::W("Secondary display must specify a name, skipping");
      continue;
    }
    mDisplays[name] = std::unique_ptr<DisplayConfiguration>(
        new DisplayConfiguration(this, prefix + name, "keycodes:" + name));
  }
}

DisplayConfiguration* Configuration::GetDisplayConfiguration(const std::string& name) {
  auto it = mDisplays.find(name);
  return it == mDisplays.end() ? nullptr : it->second.get();
}

const DisplayConfiguration* Configuration::GetDisplayConfiguration(
    const std::string& name) const {
  auto it = mDisplays.find(name);
  return it == mDisplays.end() ? nullptr : it->second.get();
}

// The empty name belongs to the primary display, so it is left out.
std::vector<std::string> Configuration::GetSecondaryDisplayNames() const {
  std::vector<std::string> names;
  for (const auto& display : mDisplays) {
    if (!display.first.empty()) names.push_back(display.first);
  }
  return names;
}

// Both outputs are zeroed first, so a command with no binding yields key 0 and no modifiers. A
// [keyboard] entry overrides the built-in text, and an empty entry leaves the command unbound.
void Configuration::GetKeyboardShortcut(const std::string& command, int* key,
                                        uint16_t* modifiers) const {
  *key = 0;
  *modifiers = 0;
  auto builtin = mShortcuts.find(command);
  std::string text =
      GetString(kKeyboard, command, builtin == mShortcuts.end() ? "" : builtin->second);
  if (!text.empty()) {
    util::keyCodeFromText(text, key, modifiers);
  }
}

// These feature switches read [general] and are off when the key is absent.
bool Configuration::HasTouchPad() const { return GetBoolean(kGeneral, "touchpad", false); }
// Returns -1 when no port is set.
int Configuration::GetTouchPadPort() const { return GetInteger(kGeneral, "touchpadport", -1); }
bool Configuration::HasTouchPadForUiNavigation() const {
  return GetBoolean(kGeneral, "touchpadnavigation", false);
}
bool Configuration::HasTouchPadForUiAbsolute() const {
  return GetBoolean(kGeneral, "touchpaduiabsolute", false);
}
bool Configuration::HasTouchPadForTapAsSelect() const {
  return GetBoolean(kGeneral, "touchpadtapasselect", false);
}
bool Configuration::HasInstrumentCluster() const {
  return GetBoolean(kGeneral, "instrumentcluster", false);
}
bool Configuration::HasNavCluster() const { return GetBoolean(kGeneral, "navcluster", false); }
bool Configuration::HasPhoneCluster() const {
  return GetBoolean(kGeneral, "phonecluster", false);
}
bool Configuration::HasPlaybackStatus() const {
  return GetBoolean(kGeneral, "playbackstatus", false);
}
bool Configuration::HasGuidanceStream() const { return GetBoolean(kGeneral, "guidance", false); }
bool Configuration::HasSystemAudioStream() const {
  return GetBoolean(kGeneral, "systemaudio", false);
}
bool Configuration::HasMediaStream() const { return GetBoolean(kGeneral, "media", false); }
bool Configuration::HasEcho() const { return GetBoolean(kGeneral, "echo", false); }
bool Configuration::HasMicrophone() const { return GetBoolean(kGeneral, "microphone", false); }

// Example: "hideclock|hidebattery" ORs those two flags into the mask, and an absent setting gives
// 0.
int Configuration::GetSessionConfig() const {
  int mask = 0;
  for (ovra::SessionConfiguration value :
       util::parseList(GetString(kGeneral, "sessionconfig", ""), SessionConfigNames(), '|')) {
    mask |= value;
  }
  return mask;
}

// The comparison is exact and case-sensitive; any other text is logged and falls back to left.
ovra::DriverPosition Configuration::GetDriverPosition() const {
  std::string value = GetString(kGeneral, "driverposition", "left");
  if (value == "left") return ovra::DRIVER_POSITION_LEFT;
  if (value == "right") return ovra::DRIVER_POSITION_RIGHT;
  if (value == "center") return ovra::DRIVER_POSITION_CENTER;
  utils::Log::W("Unrecognized driver position %s, using left", value.c_str());
  return ovra::DRIVER_POSITION_LEFT;
}

ovra::VehicleType Configuration::GetVehicleType() const {
  std::string value = GetString(kGeneral, "vehicletype", "car");
  if (value == "invalid") return ovra::VEHICLE_TYPE_INVALID;
  if (value == "car") return ovra::VEHICLE_TYPE_CAR;
  if (value == "truck") return ovra::VEHICLE_TYPE_TRUCK;
  if (value == "motorcycle") return ovra::VEHICLE_TYPE_MOTORCYCLE;
  utils::Log::W("Unrecognized vehicle type %s, using car", value.c_str());
  return ovra::VEHICLE_TYPE_CAR;
}

// Defaults to rawgps alone when the setting is absent.
int Configuration::GetLocationCharacterization() const {
  int mask = 0;
  for (ovra::LocationCharacterization value :
       util::parseList(GetString(kGeneral, "locationcharacterization", "rawgps"),
                       LocationCharacterizationNames(), '|')) {
    mask |= value;
  }
  return mask;
}

bool Configuration::HasNormalizedDpi() const {
  return GetBoolean(kGeneral, "normalizedpi", false);
}

// Only pcm is supported. Any other name is logged, and PCM is returned regardless.
ovra::MediaCodecType Configuration::GetAudioCodec() const {
  std::string value = GetString(kGeneral, "audiocodec", "pcm");
  if (value != "pcm") {
    utils::Log::W("Unrecognized audio type %s, using pcm", value.c_str());
  }
  return ovra::MEDIA_CODEC_AUDIO_PCM;
}

std::string Configuration::GetAudioConfiguration() const {
  return GetString(kGeneral, "audioconfig", "");
}

std::string Configuration::GetNavStatusConfiguration() const {
  return GetString(kGeneral, "navstatusconfig", "");
}

std::vector<ovra::FuelType> Configuration::GetFuels() const {
  return util::parseList(GetString(kGeneral, "fueltypes", "unleaded"), FuelNames(), ',');
}

std::vector<ovra::EvConnectorType> Configuration::GetEvConnectors() const {
  return util::parseList(GetString(kGeneral, "evconnectors", ""), EvConnectorNames(), ',');
}

std::string Configuration::GetSensorLogPath() const {
  return GetString(kGeneral, "sensorlogpath", "");
}

// An absent or empty setting returns the built-in bytes. Otherwise the file named by the setting
// is read, after util::globPath, up to util::kMaxSettingsFileBytes. A failed read or an empty file
// logs an error and returns the empty text instead of the built-in bytes.
std::string Configuration::ReadCredential(const std::string& key, const unsigned char* builtin,
                                          size_t builtin_size, const char* what) const {
  const Value* value = Find(kGeneral, key);
  if (value == nullptr || value->text.empty()) {
    // The length is passed explicitly, so the bytes need no terminating zero and may contain zero
    // bytes.
    return std::string(reinterpret_cast<const char*>(builtin), builtin_size);
  }
  std::string path = util::globPath(value->text);
  std::string contents;
  std::string problem;
  if (!util::readFileBounded(path, util::kMaxSettingsFileBytes, &contents, &problem)) {
    utils::Log::E("Could not read the %s from '%s' named by %s: %s.", what, path.c_str(),
                  Describe(kGeneral, key, *value).c_str(), problem.c_str());
    return std::string();
  }
  if (contents.empty()) {
    utils::Log::E("Could not read the %s from '%s' named by %s: it is empty.", what,
                  path.c_str(), Describe(kGeneral, key, *value).c_str());
    return std::string();
  }
  return contents;
}

std::string Configuration::GetSslRootCertificate() const {
  return ReadCredential("ssl_root_certificate", credentials::kRootCertificate,
                        credentials::kRootCertificateSize, "root certificate");
}

std::string Configuration::GetSslClientCertificate() const {
  return ReadCredential("ssl_client_certificate", credentials::kClientCertificate,
                        credentials::kClientCertificateSize, "client certificate");
}

std::string Configuration::GetSslPrivateKey() const {
  return ReadCredential("ssl_private_key", credentials::kClientPrivateKey,
                        credentials::kClientPrivateKeySize, "private key");
}

std::string Configuration::GetSslPeerOrganization() const {
  // An empty setting counts as absent and gives the default organisation name.
  std::string value = GetString(kGeneral, "ssl_peer_organization", "");
  return value.empty() ? std::string(kDefaultSslPeerOrganization) : value;
}

// These are the defaults when [identity] lacks the key.
std::string Configuration::GetCarMake() const { return GetString(kIdentity, "make", "Brelvo"); }
std::string Configuration::GetCarModel() const {
  return GetString(kIdentity, "model", "Olvane");
}
std::string Configuration::GetCarYear() const { return GetString(kIdentity, "year", "2015"); }
std::string Configuration::GetCarId() const {
  return GetString(kIdentity, "id", "0582521f-87ac-40ed-8a99-9659ba2eb7f3");
}
std::string Configuration::GetCarDisplayName() const {
  return GetString(kIdentity, "display_name", "");
}
bool Configuration::IsProbeOnly() const { return GetBoolean(kIdentity, "probeonly", false); }

// The head unit's make, model, build and version are fixed at build time and never read from the
// settings.
std::string Configuration::GetHeadUnitMake() const { return "Brelvo"; }
std::string Configuration::GetHeadUnitModel() const { return "Olvane"; }
std::string Configuration::GetHeadUnitBuild() const { return OLVANE_BUILD_LABEL; }
std::string Configuration::GetHeadUnitVersion() const { return OLVANE_VERSION_TEXT; }

// Each sensor is switched on by a boolean in [sensors], keyed by the label
// util::getSensorLabelFromId gives for the sensor; an absent key means the sensor is unsupported.
bool Configuration::IsSensorSupported(int sensor_type) const {
  return GetBoolean(kSensors, util::getSensorLabelFromId(sensor_type), false);
}

// This is read from [sensors], not [general], and is false when absent.
bool Configuration::IsNightModeInitially() const {
  return GetBoolean(kSensors, "nightmodestart", false);
}
