// The sensor-log readers: the choice of reader by path, XML and
// comma-separated fixtures (LF and CRLF, bad numbers, short records,
// foreign lines), streams that fail, and the two built-in location logs
// with their form, counts, spacing and endless repetition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SensorLogFile.h"

namespace vehicletest {
namespace {

using Strings = std::vector<std::string>;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Every callback call as text, in order.
struct Recorder {
  // Latitude and longitude always print with five decimals, then the raw flag bits, then each
  // optional field whose bit is set, in the order accuracy, altitude, speed, bearing; the expected
  // texts fix the bits as accuracy 1, altitude 2, speed 4, bearing 8, so flags 9 means accuracy
  // and bearing.
  std::string format(const SensorLocation& l) const {
    char text[256];
    std::snprintf(text, sizeof(text), "lat %.5f lng %.5f flags %d", l.latitude, l.longitude,
                  l.present);
    std::string out = text;
    auto add = [&](uint8_t flag, const char* name, double value) {
      if ((l.present & flag) == 0) return;
      std::snprintf(text, sizeof(text), " %s %g", name, value);
      out += text;
    };
    add(SensorLocation::kHasAccuracy, "accuracy", l.accuracy);
    add(SensorLocation::kHasAltitude, "altitude", l.altitude);
    add(SensorLocation::kHasSpeed, "speed", l.speed);
    add(SensorLocation::kHasBearing, "bearing", l.bearing);
    return out;
  }

  // Each of the three callbacks appends one line to events; a location is also kept whole, with
  // its time, for the numeric checks on the built-in logs.
  std::unique_ptr<SensorLogFile> open(const std::string& path) {
    return SensorLogFile::Create(
        [this](uint64_t t, const SensorLocation& l) {
          events.push_back(std::to_string(t) + " location " + format(l));
          locations.push_back(l);
          times.push_back(t);
        },
        [this](uint64_t t, double v) {
          events.push_back(std::to_string(t) + " speed " + std::to_string(v));
        },
        [this](uint64_t t, double v) {
          events.push_back(std::to_string(t) + " compass " + std::to_string(v));
        },
        path);
  }

  // Reads the whole log, at most `limit` calls.
  int drain(SensorLogFile& log, int limit = 1000) {
    int calls = 0;
    // The limit keeps a reader that never runs out from hanging the test; callers compare the
    // returned count with the calls they expect.
    while (log.HasEvents() && calls < limit) {
      log.ProcessNextEvent();
      ++calls;
    }
    return calls;
  }

  Strings events;
  std::vector<SensorLocation> locations;
  std::vector<uint64_t> times;
};

class TempFiles {
 public:
  TempFiles() {
    // mkdtemp fills in the X's in place and creates the directory, so each TempFiles gets a
    // directory of its own.
    char pattern[] = "/tmp/olvane-sensorlog-XXXXXX";
    const char* made = mkdtemp(pattern);
    mDir = made != nullptr ? made : "";
  }
  ~TempFiles() {
    // Errors are ignored so that the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(mDir, ignored);
  }
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = mDir + "/" + name;
    // Binary mode keeps CR bytes as written, which the CRLF test relies on.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  const std::string& dir() const { return mDir; }

 private:
  std::string mDir;
};

// ---- choice of reader ----

TEST(SensorLogFile, ReaderChosenByPath) {
  TempFiles files;
  // The same comma-separated content under each name: only the names that
  // pick the comma-separated reader deliver its speed event.
  const std::string csv = "1000,car,speed,12.5\n";
  struct Case {
    std::string name;
    std::string expect;
  };
  // Only a name ending in lower-case ".xml" picks the XML reader, which finds no events in this
  // text; an upper-case suffix, a bare "xml", a partial suffix and a capitalised built-in name all
  // go to the comma-separated reader.
  for (const Case& c : std::vector<Case>{{"track.XML", "1000 speed 12.500000"},
                                         {"xml", "1000 speed 12.500000"},
                                         {".xm", "1000 speed 12.500000"},
                                         {"Velmora", "1000 speed 12.500000"},
                                         {"track.xml", ""}}) {
    Recorder r;
    const std::string path = files.write(c.name, csv);
    auto log = r.open(path);
    r.drain(*log);
    EXPECT_EQ(r.events, c.expect.empty() ? Strings{} : Strings{c.expect}) << c.name;
  }
  // The lower-case names open built-in logs without touching the file system; their first record
  // carries accuracy, speed and bearing but no altitude.
  for (const char* name : {"velmora", "kirkland"}) {
    Recorder r;
    auto log = r.open(name);
    EXPECT_TRUE(log->HasEvents());
    log->ProcessNextEvent();
    ASSERT_EQ(r.locations.size(), 1u) << name;
    EXPECT_EQ(r.locations[0].present, SensorLocation::kHasAccuracy | SensorLocation::kHasSpeed |
                                          SensorLocation::kHasBearing);
  }
}

// ---- XML ----

TEST(SensorLogXml, EventsInOrderWithTheirAttributes) {
  TempFiles files;
  const std::string path = files.write(
      "drive.xml",
      "<?xml version=\"1.0\"?>\n"
      "<event-track>\n"
      "  <event time=\"1000\"><location lat=\"37.5\" lng=\"-122.25\" speed=\"3.5\"/></event>\n"
      "  <note>passed over</note>\n"
      "  <event time=\"2000\"><location lat=\"1\"/></event>\n"
      "  <event time=\"3000\"><location lat=\"2x\" lng=\"3\" accuracy=\"4\" bearing=\"90\"/>"
      "</event>\n"
      "  <event time=\"4000\"/>\n"
      "  <event><location lat=\"1\" lng=\"1\"/></event>\n"
      "  <event time=\"5000\"><location lat=\"none\" lng=\"7\"/></event>\n"
      "</event-track>\n");
  Recorder r;
  auto log = r.open(path);
  // Six event elements mean six calls, the note element taking none; the events at 2000 (latitude
  // only), at 4000 (no location) and the one with no time deliver nothing.
  EXPECT_EQ(r.drain(*log), 6);
  EXPECT_FALSE(log->HasEvents());
  // The 3000 event's "2x" is expected as 2 and the 5000 event's "none" as 0 with flags 0, so
  // neither case is rejected here.
  EXPECT_EQ(r.events, (Strings{"1000 location lat 37.50000 lng -122.25000 flags 4 speed 3.5",
                               "3000 location lat 2.00000 lng 3.00000 flags 9 accuracy 4 "
                               "bearing 90",
                               "5000 location lat 0.00000 lng 7.00000 flags 0"}));
}

TEST(SensorLogXml, BadNumbersSkipTheEventWithAWarning) {
  TempFiles files;
  const std::string path = files.write(
      "bad.xml",
      "<event-track>"
      "<event time=\"abc\"><location lat=\"1\" lng=\"2\"/></event>"
      "<event time=\"99999999999999999999\"><location lat=\"1\" lng=\"2\"/></event>"
      "<event time=\"1\"><location lat=\"1\" lng=\"east\"/></event>"
      "<event time=\"2\"><location lat=\"1\" lng=\"nan\"/></event>"
      "<event time=\"3\"><location lat=\"inf\" lng=\"2\"/></event>"
      "<event time=\"4\"><location lat=\"1\" lng=\"2\" speed=\"fast\"/></event>"
      "<event time=\"5\"><location lat=\"1\" lng=\"2\"/></event>"
      "</event-track>");
  Recorder r;
  auto log = r.open(path);
  // Capture starts after open, so only warnings raised while reading are counted.
  CaptureStderr();
  r.drain(*log);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(r.events, Strings{"5 location lat 1.00000 lng 2.00000 flags 0"});
  size_t warnings = 0;
  // Each search resumes one character past the previous match, counting every occurrence once; six
  // of the seven events should warn: a non-numeric or overflowing time, a non-numeric, NaN or
  // infinite coordinate, and a non-numeric speed.
  for (size_t at = err.find("[W]: Skipping XML sensor log record"); at != std::string::npos;
       at = err.find("[W]: Skipping XML sensor log record", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 6u) << err;
}

TEST(SensorLogXml, MissingOrBrokenDocumentsHaveNoEvents) {
  TempFiles files;
  // A directory with the .xml suffix, a missing file, a cut-off document, a different root element
  // and an empty track must all leave the reader with nothing.
  std::filesystem::create_directory(files.dir() + "/folder.xml");
  for (const std::string& path :
       {files.dir() + "/missing.xml", files.dir() + "/folder.xml",
        files.write("broken.xml", "<event-track><event"),
        files.write("other.xml", "<track><event time=\"1\"/></track>"),
        files.write("empty.xml", "<event-track/>")}) {
    Recorder r;
    auto log = r.open(path);
    EXPECT_FALSE(log->HasEvents()) << path;
    // Processing once more with no events left must not call back.
    log->ProcessNextEvent();
    EXPECT_EQ(r.events, Strings{});
  }
}

// ---- comma-separated ----

const char kCsv[] =
    "1000,car,speed,12.5\n"
    "1000,bus,speed,12.5\n"
    "1000,car,speed\n"
    "1500,car,compass,270\n"
    "2000,car,location,x,37.5,-122.25,10,5,x,3.5,90\n"
    "2500,car,location,x,37.5,-122.25,,,x,,45\n"
    "3000,car,location,x,37.5,-122.25,10,5,x,3.5,\n"
    "3500,car,location,x,37.5,-122.25,10,5,x,3.5,,\n"
    "4000,car,location,x,37.5,-122.25,10,5\n"
    "4500,car,gear,3\n"
    "\n"
    "5000,car,speed,1.25\n";

// Location fields run time, car, location, x, lat, lng, altitude, accuracy, x, speed, bearing, so
// kCsv's 2000 line gives altitude 10, accuracy 5, speed 3.5, bearing 90, flags 15; empty fields
// leave their bit clear (2500 keeps only bearing, flags 8). Another source than car, a missing
// value, a short location, an unknown kind, the blank line and the 3000 line with an empty last
// bearing deliver nothing; the 3500 line, with one more empty field, delivers without bearing.
const Strings kCsvEvents = {
    "1000 speed 12.500000",
    "1500 compass 270.000000",
    "2000 location lat 37.50000 lng -122.25000 flags 15 accuracy 5 altitude 10 speed 3.5 "
    "bearing 90",
    "2500 location lat 37.50000 lng -122.25000 flags 8 bearing 45",
    "3500 location lat 37.50000 lng -122.25000 flags 7 accuracy 5 altitude 10 speed 3.5",
    "5000 speed 1.250000",
};

TEST(SensorLogCsv, AcceptedLinesAndIgnoredOnes) {
  TempFiles files;
  Recorder r;
  auto log = r.open(files.write("drive.csv", kCsv));
  // Twelve lines, and one more call that finds the end after the last
  // newline.
  EXPECT_EQ(r.drain(*log), 13);
  EXPECT_EQ(r.events, kCsvEvents);
}

TEST(SensorLogCsv, CrlfLinesReadLikeLf) {
  TempFiles files;
  std::string crlf;
  for (char c : std::string(kCsv)) {
    // A CR goes before every LF, so each line, the blank one included, ends in CRLF while the
    // expected events and call count stay the same.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  Recorder r;
  auto log = r.open(files.write("drive-crlf.csv", crlf));
  EXPECT_EQ(r.drain(*log), 13);
  EXPECT_EQ(r.events, kCsvEvents);
}

TEST(SensorLogCsv, LastLineWithoutNewline) {
  TempFiles files;
  Recorder r;
  auto log = r.open(files.write("short.csv", "1,car,speed,2\n3,car,compass,4"));
  // Two calls: the last record is read without its newline and no extra call is needed to find the
  // end.
  EXPECT_EQ(r.drain(*log), 2);
  EXPECT_EQ(r.events, (Strings{"1 speed 2.000000", "3 compass 4.000000"}));
}

TEST(SensorLogCsv, BadNumbersSkipTheRecordWithAWarning) {
  TempFiles files;
  Recorder r;
  auto log = r.open(files.write("bad.csv",
                                "soon,car,speed,1\n"
                                "99999999999999999999,car,speed,1\n"
                                "1,car,speed,fast\n"
                                "2,car,compass,nan\n"
                                "3,car,speed,1e999\n"
                                "4,car,location,x,north,2,,,x,,0\n"
                                "5,car,location,x,1,2,high,,x,,0\n"
                                "6,car,speed,7\n"));
  // Capture covers only reading; each of the first seven lines carries a non-numeric, overflowing,
  // NaN or out-of-range time, value or coordinate.
  CaptureStderr();
  r.drain(*log);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(r.events, Strings{"6 speed 7.000000"});
  // Only the first and a location rejection are checked by text; the warning repeats the whole
  // line after the colon.
  EXPECT_NE(err.find("[W]: Skipping CSV sensor log record with a bad number: soon,car,speed,1\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[W]: Skipping CSV sensor log record with a bad number: "
                     "5,car,location,x,1,2,high,,x,,0\n"),
            std::string::npos)
      << err;
}

TEST(SensorLogCsv, StreamsThatCannotBeReadStop) {
  TempFiles files;
  // A missing file and the temporary directory itself, both opened by the comma-separated reader
  // since neither ends in .xml.
  for (const std::string& path : {files.dir() + "/missing.csv", files.dir()}) {
    Recorder r;
    auto log = r.open(path);
    // A directory opens but every read fails: the reader stops at once
    // instead of reporting events for ever.
    EXPECT_LE(r.drain(*log, 10), 1) << path;
    EXPECT_FALSE(log->HasEvents()) << path;
    EXPECT_EQ(r.events, Strings{});
  }
}

// ---- files that cannot be read ----

// A directory, a device and a file larger than the bound are refused with
// the reason before anything is read, by both readers; none has events.
TEST(SensorLogFile, UnreadableFilesAreRefusedWithTheReason) {
  TempFiles files;
  std::filesystem::create_directory(files.dir() + "/folder.xml");
  std::filesystem::create_directory(files.dir() + "/folder.csv");
  for (const char* name : {"large.xml", "large.csv"}) {
    const std::string path = files.write(name, "");
    // resize_file makes each file one byte over the bound without writing any content.
    std::filesystem::resize_file(path, SensorLogFile::kMaxBytes + 1);
  }
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {files.dir() + "/folder.xml", "it is a directory"},
      {files.dir() + "/folder.csv", "it is a directory"},
      {"/dev/zero", "it is a device"},
      {files.dir() + "/large.xml", "it is larger than 64 MiB"},
      {files.dir() + "/large.csv", "it is larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    Recorder r;
    // Capture spans only open, so the refusal must be reported there, once, as the whole of the
    // error output.
    CaptureStderr();
    auto log = r.open(c.path);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(err, "[E]: Could not read the sensor log '" + c.path + "': " + c.reason + ".\n");
    EXPECT_FALSE(log->HasEvents()) << c.path;
    // Zero calls, since HasEvents is false from the start.
    EXPECT_EQ(r.drain(*log, 10), 0) << c.path;
    EXPECT_EQ(r.events, Strings{}) << c.path;
  }
}

// ---- built-in ----

TEST(LocationDataWrapper, RecordsInOrderAndAgain) {
  LocationDataWrapper three("a,b,c");
  Strings got;
  // Seven calls over three records wrap once and begin a third round.
  for (int i = 0; i < 7; ++i) got.push_back(three.GetNextLocationData());
  EXPECT_EQ(got, (Strings{"a", "b", "c", "a", "b", "c", "a"}));
}

TEST(LocationDataWrapper, EmptyTextHasNoRecords) {
  // An empty string and a null pointer both mean no records; every call then gives the empty
  // string.
  for (const char* text : {"", static_cast<const char*>(nullptr)}) {
    LocationDataWrapper none(text);
    EXPECT_EQ(none.GetNextLocationData(), "");
    EXPECT_EQ(none.GetNextLocationData(), "");
  }
}

TEST(LocationDataWrapper, WrapsForEveryRecordCount) {
  for (int count = 1; count <= 9; ++count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i > 0 ? "," : "") + std::to_string(i);
    LocationDataWrapper log(text.c_str());
    // 5*count+3 calls wrap five times and go three calls further; for count 4, call 9 expects "1".
    for (int call = 0; call < 5 * count + 3; ++call) {
      ASSERT_EQ(log.GetNextLocationData(), std::to_string(call % count)) << count;
    }
  }
}

TEST(SensorLogBuiltIn, ShortAndBadRecordsAreSkipped) {
  // Space-separated records of time, lat, lng, accuracy, bearing and speed: the first has four
  // fields, the second a non-numeric speed, the third a NaN bearing, so none may reach the
  // location callback.
  SensorLogBuiltIn log(
      [](uint64_t t, const SensorLocation& l) {
        ADD_FAILURE() << "delivered " << t << " " << l.latitude;
      },
      [](uint64_t, double) {}, [](uint64_t, double) {},
      "1000 1 2 1,2000 1 2 1 90 x,3000 1 2 1 nan 3");
  CaptureStderr();
  // Six calls run through the three records twice; the log still has events afterwards because
  // built-in records repeat without end.
  for (int i = 0; i < 6; ++i) log.ProcessNextEvent();
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("[W]: Skipping built-in sensor log record with a bad number: 1000 1 2 1\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(log.HasEvents());
}

// characters and records are the expected length of the built-in text and the number of
// comma-separated records in it.
struct BuiltInCase {
  const char* name;
  const unsigned char* text;
  size_t characters;
  size_t records;
};

class BuiltInLogs : public ::testing::TestWithParam<BuiltInCase> {};

TEST_P(BuiltInLogs, FormCountsAndSpacing) {
  const BuiltInCase& c = GetParam();
  const std::string text(reinterpret_cast<const char*>(c.text));
  EXPECT_EQ(text.size(), c.characters);
  Strings records;
  size_t start = 0;
  // Splitting by hand counts empty records too; the text after the last comma becomes the final
  // record.
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    records.push_back(text.substr(start, comma - start));
  }
  records.push_back(text.substr(start));
  ASSERT_EQ(records.size(), c.records);
  for (const std::string& record : records) {
    // time lat lng 1 bearing speed, the four numbers with five decimals.
    char time[32], lat[32], lng[32], accuracy[8], bearing[32], speed[32];
    // The width limits keep each token inside its buffer; six matched fields means the record has
    // at least six tokens.
    ASSERT_EQ(std::sscanf(record.c_str(), "%31s %31s %31s %7s %31s %31s", time, lat, lng,
                          accuracy, bearing, speed),
              6)
        << record;
    EXPECT_EQ(std::string(accuracy), "1") << record;
    for (const char* number : {lat, lng, bearing, speed}) {
      const char* dot = std::strchr(number, '.');
      ASSERT_NE(dot, nullptr) << record;
      EXPECT_EQ(std::strlen(dot + 1), 5u) << record;
    }
  }

  Recorder r;
  auto log = r.open(c.name);
  // Reading two records past the count checks that the log wraps and still reports events.
  for (size_t i = 0; i < c.records + 2; ++i) {
    ASSERT_TRUE(log->HasEvents());
    log->ProcessNextEvent();
  }
  ASSERT_EQ(r.locations.size(), c.records + 2);
  // Steps are checked only within one pass, so the jump from the last record back to the first is
  // not among them.
  for (size_t i = 1; i < c.records; ++i) {
    const uint64_t step = r.times[i] - r.times[i - 1];
    EXPECT_TRUE(step == 1000 || step == 2000) << i << ": " << step;
  }
  for (const SensorLocation& l : r.locations) {
    EXPECT_EQ(l.accuracy, 1);
    EXPECT_GE(l.bearing, 0);
    EXPECT_LT(l.bearing, 360);
    // Plausible for a car: moving, below 180 km/h.
    EXPECT_GT(l.speed, 0);
    EXPECT_LT(l.speed, 50);
  }
  // The drive closes its loop: the last position is within one step of
  // the first.
  const SensorLocation& first = r.locations.front();
  // Index records - 1 is the last record of the first pass; 0.001 degrees is the closure
  // tolerance.
  const SensorLocation& last = r.locations[c.records - 1];
  EXPECT_LT(std::fabs(first.latitude - last.latitude), 0.001);
  EXPECT_LT(std::fabs(first.longitude - last.longitude), 0.001);
  // Then the log starts again with the first record's time.
  EXPECT_EQ(r.times[c.records], r.times[0]);
  EXPECT_EQ(r.times[c.records + 1], r.times[1]);
}

// Each name serves both as the test name suffix and as the path that selects the built-in log.
INSTANTIATE_TEST_SUITE_P(
    Logs, BuiltInLogs,
    ::testing::Values(
        BuiltInCase{"velmora", location_data::VELMORA_LOCATION_DATA, 18599, 393},
        BuiltInCase{"kirkland", location_data::KIRKLAND_LOCATION_DATA, 39287, 834}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vehicletest
