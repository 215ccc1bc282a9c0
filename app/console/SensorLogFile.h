// Readers that replay recorded vehicle sensor data (locations, speeds and
// compass headings) from an XML file, a comma-separated text file or one of
// the two location logs built into the program. The owner asks HasEvents
// and calls ProcessNextEvent, which consumes one event of the log and calls
// at most one callback, on the calling thread, with the time written in the
// log. A reader has no clock and no thread of its own.
//
// A record whose numbers cannot be read (not a number, not finite, out of
// range) is skipped with a warning; nothing made up is delivered. A log file
// is read whole through util::readFileBounded: a file that cannot be read
// (a directory, a device, more than kMaxBytes) is refused with an error and
// has no events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <tinyxml2.h>

struct SensorLocation {
  static constexpr uint8_t kHasAccuracy = 1 << 0;
  static constexpr uint8_t kHasAltitude = 1 << 1;
  static constexpr uint8_t kHasSpeed = 1 << 2;
  static constexpr uint8_t kHasBearing = 1 << 3;

  uint8_t present = 0;
  double latitude = 0;
  double longitude = 0;
  double accuracy = 0;
  double altitude = 0;
  double speed = 0;
  double bearing = 0;
};

class SensorLogFile {
 public:
  // The most bytes a log file may hold: some 700,000 records of either
  // format, many hours of a drive at a record a second.
  static constexpr size_t kMaxBytes = 64 * 1024 * 1024;

  using LocationCallback = std::function<void(uint64_t, const SensorLocation&)>;
  using ValueCallback = std::function<void(uint64_t, double)>;

  // A reader for the path, owned by the caller: the XML reader for a path
  // ending in ".xml", the built-in logs for "velmora" and "kirkland", the
  // comma-separated reader otherwise (all compared case-sensitively).
  static std::unique_ptr<SensorLogFile> Create(LocationCallback location, ValueCallback speed,
                                               ValueCallback compass, const std::string& path);

  SensorLogFile(LocationCallback location, ValueCallback speed, ValueCallback compass);
  virtual ~SensorLogFile();
  // Whether another call of ProcessNextEvent may deliver an event.
  virtual bool HasEvents() = 0;
  virtual void ProcessNextEvent() = 0;

 protected:
  // The whole of the log file at `path`; false, with the reason logged,
  // when it cannot be read.
  static bool readLog(const std::string& path, std::string* contents);

  LocationCallback mLocationCallback;
  ValueCallback mSpeedCallback;
  ValueCallback mCompassCallback;
};

// <event-track><event time="ms"><location lat=".." lng=".." accuracy=".."
// bearing=".." speed=".."/></event>...</event-track>
class SensorLogXmlFile : public SensorLogFile {
 public:
  SensorLogXmlFile(LocationCallback location, ValueCallback speed, ValueCallback compass,
                   const std::string& path);
  bool HasEvents() override;
  void ProcessNextEvent() override;

 private:
  tinyxml2::XMLDocument mDocument;
  // The next event; null when the log is used up.
  const tinyxml2::XMLElement* mEvent = nullptr;
};

// Lines of the forms
//   time,car,speed,value
//   time,car,compass,value
//   time,car,location,-,latitude,longitude,altitude,accuracy,-,speed,bearing
// with LF or CRLF line ends; other lines are passed over.
class SensorLogCsvFile : public SensorLogFile {
 public:
  SensorLogCsvFile(LocationCallback location, ValueCallback speed, ValueCallback compass,
                   const std::string& path);
  bool HasEvents() override;
  void ProcessNextEvent() override;

 private:
  // The file's text; failed from the start when it could not be read.
  std::istringstream mStream;
};

// The records of a built-in log, handed out in order and again from the
// first after the last.
class LocationDataWrapper {
 public:
  explicit LocationDataWrapper(const char* text);
  // The next record; an empty string when the log has none.
  const std::string& GetNextLocationData();

 private:
  // Always within [0, number of records).
  int32_t mCounter = 0;
  std::vector<std::string> mRecords;
};

// Records "time latitude longitude accuracy bearing speed", repeated without
// end.
class SensorLogBuiltIn : public SensorLogFile {
 public:
  SensorLogBuiltIn(LocationCallback location, ValueCallback speed, ValueCallback compass,
                   const char* text);
  bool HasEvents() override;
  void ProcessNextEvent() override;

 private:
  std::unique_ptr<LocationDataWrapper> mData;
};

// The built-in location logs, each a zero-terminated text.
namespace location_data {
extern const unsigned char VELMORA_LOCATION_DATA[];
extern const unsigned char KIRKLAND_LOCATION_DATA[];
}  // namespace location_data
