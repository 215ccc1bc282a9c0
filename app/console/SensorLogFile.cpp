/*
 * Implements the log readers. Create picks a reader from the path, and each constructor loads its
 * whole source up front: readLog for files, an embedded text for built-ins. Each later
 * ProcessNextEvent call consumes one record, parses it with the strict number helpers, and either
 * calls the matching callback or logs a skip. The XML reader walks sibling elements through
 * mEvent. The CSV reader pulls lines from an istringstream whose failed state doubles as end of
 * log. The built-in reader cycles through records handed out by LocationDataWrapper.
 */
#include "SensorLogFile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "util.h"

namespace {

// Used after strtod and strtoll to accept only trailing spaces or tabs, so "12.5 " passes but
// "12.5x" fails; any other trailing character, a carriage return included, counts as junk.
bool isBlank(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '\0';
}

// A whole field that is a finite decimal number (white space around it
// allowed).
bool readNumber(const char* text, double* out) {
  if (text == nullptr) return false;
  char* end = nullptr;
  // errno is cleared first because strtod reports overflow only by setting ERANGE; a value left
  // over from an earlier call would otherwise reject a good field.
  errno = 0;
  const double value = std::strtod(text, &end);
  // Example: "3.5" reads 3.5; "" and "abc" leave end at text; "1e999" overflows with ERANGE, and
  // "nan" parses but is not finite. All of these return false and leave out untouched.
  if (end == text || !isBlank(end) || !std::isfinite(value) || errno == ERANGE) return false;
  *out = value;
  return true;
}

bool readNumber(const std::string& text, double* out) { return readNumber(text.c_str(), out); }

// A whole field that is a signed base-10 integer of 64 bits.
bool readTimestamp(const char* text, uint64_t* out) {
  if (text == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  // The base is fixed at 10, so a leading 0 is not octal: "010" reads 10, and "0x10" stops after
  // the 0 and fails on the trailing "x10".
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || !isBlank(end) || errno == ERANGE) return false;
  *out = static_cast<uint64_t>(value);
  return true;
}

bool readTimestamp(const std::string& text, uint64_t* out) {
  return readTimestamp(text.c_str(), out);
}

void skipRecord(const char* kind, const std::string& record) {
  // The whole record is logged so the bad field can be found; the reader itself carries on with
  // the next record on the next call.
  utils::Log::W("Skipping %s sensor log record with a bad number: %s", kind, record.c_str());
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size check comes first, so the subtraction cannot wrap when the text is shorter than the
  // suffix: "a.x" against ".xml" is false without any comparison.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// ---- SensorLogFile ----

SensorLogFile::SensorLogFile(LocationCallback location, ValueCallback speed,
                             ValueCallback compass)
    : mLocationCallback(std::move(location)),
      mSpeedCallback(std::move(speed)),
      mCompassCallback(std::move(compass)) {}

SensorLogFile::~SensorLogFile() = default;

bool SensorLogFile::readLog(const std::string& path, std::string* contents) {
  std::string problem;
  // On failure the reason arrives in problem and is logged here; both callers check the result
  // before using contents.
  if (!util::readFileBounded(path, kMaxBytes, contents, &problem)) {
    utils::Log::E("Could not read the sensor log '%s': %s.", path.c_str(), problem.c_str());
    return false;
  }
  return true;
}

std::unique_ptr<SensorLogFile> SensorLogFile::Create(LocationCallback location,
                                                     ValueCallback speed, ValueCallback compass,
                                                     const std::string& path) {
  // Order matters: the suffix test runs first, so "velmora.xml" is read as XML. Any other name, an
  // unreadable file included, falls through to the CSV reader, which then has no events.
  if (endsWith(path, ".xml")) {
    return std::make_unique<SensorLogXmlFile>(location, speed, compass, path);
  }
  if (path == "velmora") {
    return std::make_unique<SensorLogBuiltIn>(
        location, speed, compass,
        reinterpret_cast<const char*>(location_data::VELMORA_LOCATION_DATA));
  }
  if (path == "kirkland") {
    return std::make_unique<SensorLogBuiltIn>(
        location, speed, compass,
        reinterpret_cast<const char*>(location_data::KIRKLAND_LOCATION_DATA));
  }
  return std::make_unique<SensorLogCsvFile>(location, speed, compass, path);
}

// ---- XML ----

SensorLogXmlFile::SensorLogXmlFile(LocationCallback location, ValueCallback speed,
                                   ValueCallback compass, const std::string& path)
    : SensorLogFile(std::move(location), std::move(speed), std::move(compass)) {
  std::string text;
  // On a read or parse failure the constructor returns with mEvent still null, so HasEvents is
  // false from the start.
  if (!readLog(path, &text) ||
      mDocument.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    return;
  }
  // Only an event-track element at the top level of the document is looked at; a document with
  // another root has no events.
  const tinyxml2::XMLElement* track = mDocument.FirstChildElement("event-track");
  if (track != nullptr) mEvent = track->FirstChildElement("event");
}

bool SensorLogXmlFile::HasEvents() { return mEvent != nullptr; }

void SensorLogXmlFile::ProcessNextEvent() {
  if (mEvent == nullptr) return;
  const tinyxml2::XMLElement* event = mEvent;
  // mEvent moves on before the event is checked, so a malformed event is consumed and the next
  // call goes on to the following one.
  mEvent = event->NextSiblingElement("event");

  const tinyxml2::XMLElement* location = event->FirstChildElement("location");
  // An event without a location child, or without any of the three required attributes, is dropped
  // with no warning.
  if (location == nullptr) return;
  const char* time = event->Attribute("time");
  const char* lat = location->Attribute("lat");
  const char* lng = location->Attribute("lng");
  if (time == nullptr || lat == nullptr || lng == nullptr) return;

  SensorLocation record;
  uint64_t timestamp = 0;
  bool good = readTimestamp(time, &timestamp);
  // The latitude is the leading number of its attribute, 0 when it has none.
  char* latEnd = nullptr;
  record.latitude = std::strtod(lat, &latEnd);
  if (latEnd == lat) record.latitude = 0;
  // The && chain skips the longitude parse once the time or latitude has failed, but the optional
  // loop below still runs.
  good = good && std::isfinite(record.latitude) && readNumber(lng, &record.longitude);
  const struct {
    const char* name;
    uint8_t flag;
    double* value;
  } optional[] = {
      {"accuracy", SensorLocation::kHasAccuracy, &record.accuracy},
      {"speed", SensorLocation::kHasSpeed, &record.speed},
      {"bearing", SensorLocation::kHasBearing, &record.bearing},
  };
  for (const auto& field : optional) {
    const char* text = location->Attribute(field.name);
    if (text == nullptr) continue;
    good = good && readNumber(text, field.value);
    // The flag is set even when its parse failed; good is then false, and the record is never
    // delivered.
    record.present |= field.flag;
  }
  if (!good) {
    // Only the required attributes are echoed in the warning.
    skipRecord("XML", std::string("time=") + time + " lat=" + lat + " lng=" + lng);
    return;
  }
  mLocationCallback(timestamp, record);
}

// ---- Comma-separated ----

SensorLogCsvFile::SensorLogCsvFile(LocationCallback location, ValueCallback speed,
                                   ValueCallback compass, const std::string& path)
    : SensorLogFile(std::move(location), std::move(speed), std::move(compass)) {
  std::string text;
  if (readLog(path, &text)) {
    // The text is moved into the stream, so the file is read once and lines are then pulled from
    // memory.
    mStream.str(std::move(text));
  } else {
    // Setting failbit makes HasEvents false at once, the same state as a stream that has reached
    // its end.
    mStream.setstate(std::ios::failbit);
  }
}

// A log that could not be read has no events, just as one that reached its
// end.
bool SensorLogCsvFile::HasEvents() { return mStream.good(); }

void SensorLogCsvFile::ProcessNextEvent() {
  if (!HasEvents()) return;
  std::string line;
  // When the text ends with a newline, one extra call reads an empty line and sets eof; that line
  // has fewer than four fields and is passed over.
  std::getline(mStream, line);
  // Removes the CR of a CRLF line end, without which isBlank would reject the last field:
  // "1,car,speed,3\r" would fail to read 3.
  if (!line.empty() && line.back() == '\r') line.pop_back();

  std::vector<std::string> fields;
  util::split(line, ',', &fields);
  // Short lines and lines whose second field is not "car" are ignored without a warning; only a
  // bad number in a recognised line is logged.
  if (fields.size() < 4 || fields[1] != "car") return;
  const std::string& kind = fields[2];
  uint64_t timestamp = 0;
  if (kind == "speed" || kind == "compass") {
    double value = 0;
    if (!readTimestamp(fields[0], &timestamp) || !readNumber(fields[3], &value)) {
      skipRecord("CSV", line);
      return;
    }
    (kind == "speed" ? mSpeedCallback : mCompassCallback)(timestamp, value);
    return;
  }
  // A location line needs eleven fields because index 10 is read below; fields 3 and 8 are never
  // looked at.
  if (kind != "location" || fields.size() < 11) return;
  SensorLocation record;
  bool good = readTimestamp(fields[0], &timestamp) && readNumber(fields[4], &record.latitude) &&
              readNumber(fields[5], &record.longitude);
  const struct {
    size_t index;
    uint8_t flag;
    double* value;
  } optional[] = {
      {6, SensorLocation::kHasAltitude, &record.altitude},
      {7, SensorLocation::kHasAccuracy, &record.accuracy},
      {9, SensorLocation::kHasSpeed, &record.speed},
      {10, SensorLocation::kHasBearing, &record.bearing},
  };
  for (const auto& field : optional) {
    // An empty optional field means absent: its flag stays clear and its value stays 0.
    if (fields[field.index].empty()) continue;
    good = good && readNumber(fields[field.index], field.value);
    record.present |= field.flag;
  }
  if (!good) {
    skipRecord("CSV", line);
    return;
  }
  mLocationCallback(timestamp, record);
}

// ---- Built-in ----

LocationDataWrapper::LocationDataWrapper(const char* text) {
  // A null text is treated as an empty one; the records are the comma-separated pieces.
  util::split(text != nullptr ? text : "", ',', &mRecords);
}

const std::string& LocationDataWrapper::GetNextLocationData() {
  // The static empty string lets the method return a reference even when there are no records.
  static const std::string kNone;
  if (mRecords.empty()) return kNone;
  // The reference points into mRecords, which nothing changes after construction, so it stays
  // valid while the wrapper lives.
  const std::string& record = mRecords[static_cast<size_t>(mCounter)];
  // Wraps to the first record before the counter could overflow.
  mCounter = static_cast<int32_t>((static_cast<size_t>(mCounter) + 1) % mRecords.size());
  return record;
}

SensorLogBuiltIn::SensorLogBuiltIn(LocationCallback location, ValueCallback speed,
                                   ValueCallback compass, const char* text)
    : SensorLogFile(std::move(location), std::move(speed), std::move(compass)),
      mData(std::make_unique<LocationDataWrapper>(text)) {}

// Always true, because the built-in logs repeat without end; a loop that waits for this to turn
// false never ends.
bool SensorLogBuiltIn::HasEvents() { return true; }

void SensorLogBuiltIn::ProcessNextEvent() {
  const std::string& line = mData->GetNextLocationData();
  std::vector<std::string> fields;
  // Each comma-separated record is split again at spaces into its six fields.
  util::split(line, ' ', &fields);
  SensorLocation record;
  // Accuracy, bearing and speed are marked present because every built-in record carries them;
  // altitude is never set.
  record.present =
      SensorLocation::kHasAccuracy | SensorLocation::kHasBearing | SensorLocation::kHasSpeed;
  uint64_t timestamp = 0;
  // A record with fewer than six fields is skipped with a warning; this includes the empty string
  // returned when there are no records.
  if (fields.size() < 6 || !readTimestamp(fields[0], &timestamp) ||
      !readNumber(fields[1], &record.latitude) || !readNumber(fields[2], &record.longitude) ||
      !readNumber(fields[3], &record.accuracy) || !readNumber(fields[4], &record.bearing) ||
      !readNumber(fields[5], &record.speed)) {
    skipRecord("built-in", line);
    return;
  }
  mLocationCallback(timestamp, record);
}
