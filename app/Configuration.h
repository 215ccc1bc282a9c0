// The head unit's settings store: named sections of key and value texts with
// typed getters and defaults, the built-in keyboard shortcuts of the console
// commands and one DisplayConfiguration per configured display.
//
// One reader (ini_parser::Parse or sdr_parser::Parse) fills it on the main
// thread at start-up; afterwards it is only read, from any thread, without
// locking.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protos.pb.h"

class DisplayConfiguration;

class Configuration {
 public:
  Configuration();
  ~Configuration();
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  // Store. `source` names where the value came from (a file path), for log
  // lines about bad values; the readers pass it, it may be empty.
  void SetContent(const std::string& section, const std::string& key, const std::string& value,
                  const std::string& source = std::string());
  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& default_value) const;
  bool IsPropertySet(const std::string& section, const std::string& key) const;
  bool LookupProperty(const std::string& section, const std::string& key,
                      std::string* value) const;
  std::vector<std::string> GetSectionNames() const;

  // Typed getters: an absent key gives the default; a malformed value gives
  // the default and a log line.
  bool GetBoolean(const std::string& section, const std::string& key, bool default_value) const;
  int GetInteger(const std::string& section, const std::string& key, int default_value) const;
  float GetFloat(const std::string& section, const std::string& key, float default_value) const;
  double GetDouble(const std::string& section, const std::string& key,
                   double default_value) const;
  // The same with a range of values that work where the number is used: a
  // number outside [min_value, max_value] gives the default and a log line.
  int GetInteger(const std::string& section, const std::string& key, int default_value,
                 int min_value, int max_value) const;
  float GetFloat(const std::string& section, const std::string& key, float default_value,
                 float min_value, float max_value) const;
  std::vector<int> GetIntegerArray(const std::string& section, const std::string& key,
                                   char separator) const;
  bool GetInsets(const std::string& section, const std::string& key, ovra::Insets* insets) const;

  // Displays. The empty name is the main display.
  void InitDisplayConfigurations();
  DisplayConfiguration* GetDisplayConfiguration(const std::string& name);
  const DisplayConfiguration* GetDisplayConfiguration(const std::string& name) const;
  std::vector<std::string> GetSecondaryDisplayNames() const;

  // The SDL key code and modifier mask bound to a console command; key 0
  // means no shortcut.
  void GetKeyboardShortcut(const std::string& command, int* key, uint16_t* modifiers) const;

  // [general]
  bool HasTouchPad() const;
  int GetTouchPadPort() const;
  bool HasTouchPadForUiNavigation() const;
  bool HasTouchPadForUiAbsolute() const;
  bool HasTouchPadForTapAsSelect() const;
  bool HasInstrumentCluster() const;
  bool HasNavCluster() const;
  bool HasPhoneCluster() const;
  bool HasPlaybackStatus() const;
  bool HasGuidanceStream() const;
  bool HasSystemAudioStream() const;
  bool HasMediaStream() const;
  bool HasEcho() const;
  bool HasMicrophone() const;
  int GetSessionConfig() const;
  ovra::DriverPosition GetDriverPosition() const;
  ovra::VehicleType GetVehicleType() const;
  int GetLocationCharacterization() const;
  bool HasNormalizedDpi() const;
  ovra::MediaCodecType GetAudioCodec() const;
  std::string GetAudioConfiguration() const;
  std::string GetNavStatusConfiguration() const;
  std::vector<ovra::FuelType> GetFuels() const;
  std::vector<ovra::EvConnectorType> GetEvConnectors() const;
  std::string GetSensorLogPath() const;

  // TLS credentials of the head unit, as PEM text. Each [general] key names a
  // PEM file; when the key is absent or empty the built-in development
  // credential is returned. A named file that cannot be read gives an empty
  // text and an error line. The private key's text is never logged.
  std::string GetSslRootCertificate() const;
  std::string GetSslClientCertificate() const;
  std::string GetSslPrivateKey() const;
  // The organisation name that the phone's certificate must carry.
  std::string GetSslPeerOrganization() const;

  // [identity]
  std::string GetCarMake() const;
  std::string GetCarModel() const;
  std::string GetCarYear() const;
  std::string GetCarId() const;
  std::string GetCarDisplayName() const;
  bool IsProbeOnly() const;
  std::string GetHeadUnitMake() const;
  std::string GetHeadUnitModel() const;
  std::string GetHeadUnitBuild() const;
  std::string GetHeadUnitVersion() const;

  // [sensors]
  bool IsSensorSupported(int sensor_type) const;
  bool IsNightModeInitially() const;

  static const char kDefaultSslPeerOrganization[];

 private:
  struct Value {
    std::string text;
    std::string source;
  };

  const Value* Find(const std::string& section, const std::string& key) const;
  std::string Describe(const std::string& section, const std::string& key,
                       const Value& value) const;
  std::string ReadCredential(const std::string& key, const unsigned char* builtin,
                             size_t builtin_size, const char* what) const;

  // Filled on the main thread at start-up, read-only from any thread after
  // that.
  std::map<std::string, std::map<std::string, Value>> mSections;
  std::map<std::string, std::string> mShortcuts;
  std::map<std::string, std::unique_ptr<DisplayConfiguration>> mDisplays;
};
