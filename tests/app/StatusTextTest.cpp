// The texts of the status windows: the cluster's name tables and line
// texts, the playback window's texts, and the cutting of lines at a
// character boundary.
#include <gtest/gtest.h>

#include <string>

#include "InstrumentCluster.h"
#include "PlaybackStatus.h"
#include "protos.pb.h"
#include "util.h"

namespace {

// cutAtCodePoint returns the longest prefix of at most limit bytes that does not end inside a
// character: for "a" plus é at limit 2, é needs bytes 2 and 3, so only "a" is kept.
TEST(CutAtCodePoint, NeverSplitsACharacter) {
  const std::string e = "\xC3\xA9";          // é, 2 bytes
  const std::string han = "\xE6\xBC\xA2";    // 漢, 3 bytes
  const std::string note = "\xF0\x9D\x84\x9E";  // 𝄞, 4 bytes
  const struct {
    std::string text;
    size_t limit;
    std::string expected;
  } rows[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"a" + e, 2, "a"},
      {"a" + e, 3, "a" + e},
      {han + han, 5, han},
      {han + han, 6, han + han},
      {"x" + note, 4, "x"},
      {"x" + note, 5, "x" + note},
      {"", 0, ""},
      {e, 0, ""},
      // Bytes that are not UTF-8 are characters of their own.
      {"\x80\x80\x80\x80", 2, "\x80\x80"},
      {"ab\xE6", 3, "ab\xE6"},
      {"a\xE6z", 2, "a\xE6"},
  };
  // A lone byte counts as one character: in "a\xE6z" at 2 the byte that starts a three-byte
  // character is kept, because "z" cannot continue it.
  for (const auto& row : rows) {
    EXPECT_EQ(util::cutAtCodePoint(row.text, row.limit), row.expected)
        << row.text << " at " << row.limit;
  }
  // The limit of 8 covers the whole line: "cue: " takes 5 bytes, leaving room for one é (2 bytes),
  // then one byte takes "m", and once the line is full "zz" adds nothing.
  std::string line = "cue: ";
  util::appendCut(&line, e + e + e, 8);
  EXPECT_EQ(line, "cue: " + e);
  util::appendCut(&line, "more", 8);
  EXPECT_EQ(line, "cue: " + e + "m");
  util::appendCut(&line, "zz", 8);
  EXPECT_EQ(line, "cue: " + e + "m");
}

// Each lookup maps a number to a name and uses its own fallback for unknown values ("?", "INVALID"
// or "UNKNOWN"), including gaps inside a table such as turn types 15 and 18 or maneuvers 30 and
// 31.
TEST(ClusterNames, TablesAndFallbacks) {
  using C = InstrumentCluster;
  const struct {
    // A function pointer lets one table cover all the lookups.
    const char* (*lookUp)(int);
    int value;
    const char* expected;
  } rows[] = {
      {C::getDistanceUnitsText, 1, "m"},         {C::getDistanceUnitsText, 3, "km"},
      {C::getDistanceUnitsText, 5, "mi"},        {C::getDistanceUnitsText, 7, "yd"},
      {C::getDistanceUnitsText, 0, "?"},         {C::getDistanceUnitsText, 8, "?"},
      {C::getDistanceDisplayUnitsText, 2, "km"}, {C::getDistanceDisplayUnitsText, -1, "?"},
      {C::getTurnSideText, 0, "INVALID"},        {C::getTurnSideText, 2, "RIGHT"},
      {C::getTurnSideText, 4, "INVALID"},        {C::getTurnTypeText, 0, "UNKNOWN"},
      {C::getTurnTypeText, 13, "RNDABT_ENTER_EXIT"}, {C::getTurnTypeText, 15, "INVALID"},
      {C::getTurnTypeText, 18, "INVALID"},       {C::getTurnTypeText, 19, "DESTINATION"},
      {C::getTurnTypeText, 20, "INVALID"},       {C::getTurnTypeText, -1, "INVALID"},
      {C::getManeuverTypeText, 0, "UNKNOWN"},    {C::getManeuverTypeText, 1, "DEPART"},
      {C::getManeuverTypeText, 29, "MERGE_SIDE_UNSPECIFIED"},
      {C::getManeuverTypeText, 30, "UNKNOWN"},   {C::getManeuverTypeText, 31, "UNKNOWN"},
      {C::getManeuverTypeText, 32, "ROUNDABOUT_ENTER_AND_EXIT_CW"},
      {C::getManeuverTypeText, 42, "DESTINATION_RIGHT"},
      {C::getManeuverTypeText, 50, "FERRY_TRAIN_RIGHT"},
      {C::getManeuverTypeText, 51, "UNKNOWN"},   {C::getLaneShapeText, 0, "UNKNOWN"},
      {C::getLaneShapeText, 9, "U_TURN_RIGHT"},  {C::getLaneShapeText, 10, "UNKNOWN"},
      {C::getPhoneStateString, 0, "?"},          {C::getPhoneStateString, 6, "MUTED"},
      {C::getPhoneStateString, 7, "?"},
  };
  for (const auto& row : rows) {
    EXPECT_STREQ(row.lookUp(row.value), row.expected) << row.value;
  }
  // Every named maneuver is the schema's own name.
  for (int value = 1; value <= 50; ++value) {
    // Values the schema does not define are skipped; every defined value from 1 to 50 must match
    // the generated enum name exactly.
    if (!ovra::NavigationManeuver_NavigationType_IsValid(value)) continue;
    EXPECT_EQ(C::getManeuverTypeText(value),
              ovra::NavigationManeuver_NavigationType_Name(
                  static_cast<ovra::NavigationManeuver_NavigationType>(value)));
  }
}

// The distance part ends with ", " and the time part follows only when the time is set.
TEST(ClusterLines, DistancesAndTimes) {
  ovra::NavigationStepDistance step;
  step.mutable_distance()->set_meters(1200);
  step.mutable_distance()->set_display_value("1.2");
  step.mutable_distance()->set_display_units(ovra::NavigationDistance::KILOMETERS);
  EXPECT_EQ(InstrumentCluster::stepDistanceLine(step), "step dist: 1200m(disp: 1.2 km), ");
  // Seconds are 64-bit and print in full.
  step.set_time_to_step_seconds(9000000000LL);
  EXPECT_EQ(InstrumentCluster::stepDistanceLine(step),
            "step dist: 1200m(disp: 1.2 km), time to step: 9000000000s");
  step.clear_distance();
  EXPECT_EQ(InstrumentCluster::stepDistanceLine(step), "time to step: 9000000000s");
  // After Clear, an empty distance message is present, so the distance part is printed with -1 for
  // meters and blanks for the display value and units.
  step.Clear();
  step.mutable_distance();
  EXPECT_EQ(InstrumentCluster::stepDistanceLine(step), "step dist: -1m(disp:  ), ");
  // With neither field set the line is empty.
  EXPECT_EQ(InstrumentCluster::stepDistanceLine(ovra::NavigationStepDistance()), "");

  ovra::NavigationDestinationDistance entry;
  entry.set_estimated_time_at_arrival("10:05");
  EXPECT_EQ(InstrumentCluster::destinationDistanceLine(entry), "eta: 10:05");
  // The destination line orders distance, time to arrival and eta, and negative seconds keep their
  // sign.
  entry.set_time_to_arrival_seconds(-4000000000LL);
  entry.mutable_distance()->set_meters(5);
  EXPECT_EQ(InstrumentCluster::destinationDistanceLine(entry),
            "destination dist: 5m(disp:  ), time to arrival: -4000000000s, eta: 10:05");

  // The value is in thousandths: units 1 and 2 give a whole number cut toward zero (1500 gives
  // "1", 999 gives "0"), while units 3 and 5 give one decimal (1500 gives "1.5").
  const struct {
    int32_t e3;
    int32_t units;
    const char* expected;
  } big[] = {{1500, 3, "1.5"}, {1500, 1, "1"}, {1500, 5, "1.5"}, {999, 2, "0"},
             {2147483647, 1, "2147483"}, {2147483647, 3, "2147483.8"}};
  for (const auto& row : big) {
    EXPECT_EQ(InstrumentCluster::bigDistanceText(row.e3, row.units), row.expected) << row.e3;
  }

  // The duration is minutes and two-digit seconds: 125 gives 2:05, and 4294967295 is 71582788
  // minutes with 15 seconds left over.
  EXPECT_EQ(InstrumentCluster::callLine(1, 125), "State: IN_CALL, duration: 2:05");
  EXPECT_EQ(InstrumentCluster::callLine(0, 60), "State: ?, duration: 1:00");
  EXPECT_EQ(InstrumentCluster::callLine(7, 4294967295u), "State: ?, duration: 71582788:15");

  InstrumentCluster::Data data;
  data.turnSide = 0;
  data.turnEvent = 15;
  data.turnAngle = -1;
  data.turnNumber = 3;
  data.distanceMeters = 250;
  data.displayDistanceE3 = 250000;
  data.timeToTurnSeconds = 30;
  // Out-of-table side and event print "INVALID", followed by the raw angle and turn number in
  // parentheses.
  EXPECT_EQ(InstrumentCluster::turnLine(data), "side: INVALID, turn: INVALID(-1 3)");
  // The display distance is printed raw, not divided by 1000.
  EXPECT_EQ(InstrumentCluster::turnDistanceLine(data), "dist: 250m(disp: 250000), time: 30s");
}

TEST(ClusterLines, PhoneTextsAreCutAtACharacterBoundary) {
  // "ab" then two-byte characters: the limit falls inside one.
  std::string eta = "ab";
  for (int i = 0; i < 500000; ++i) eta += "\xC3\xA9";
  ovra::NavigationDestinationDistance entry;
  entry.set_estimated_time_at_arrival(eta);
  const std::string line = InstrumentCluster::destinationDistanceLine(entry);
  // "eta: " (5) + "ab" (2) + 96 characters of 2 bytes = 199.
  EXPECT_EQ(line.size(), 199u);
  // The kept text is the eta's first 194 bytes: "ab" plus 96 whole characters.
  EXPECT_EQ(line, "eta: " + eta.substr(0, 194));
}

TEST(PlaybackTexts, StatusAndMetadata) {
  // Minutes do not roll over into hours, so 3600 seconds is "60m0s".
  EXPECT_EQ(PlaybackStatus::secondsToString(125), "2m5s");
  EXPECT_EQ(PlaybackStatus::secondsToString(0), "0m0s");
  EXPECT_EQ(PlaybackStatus::secondsToString(3600), "60m0s");
  EXPECT_EQ(PlaybackStatus::secondsToString(4294967295u), "71582788m15s");
  EXPECT_STREQ(PlaybackStatus::stateToString(0), "<UNKNOWN>");
  EXPECT_STREQ(PlaybackStatus::stateToString(4), "<UNKNOWN>");
  EXPECT_STREQ(PlaybackStatus::stateToString(3), "PAUSED");

  // Flags print as on or off, and the repeat flags left unset print off.
  MediaPlaybackStatusStruct status;
  status.state = 2;
  status.mediaSource = "Radio";
  status.playbackSeconds = 125;
  status.shuffle = true;
  EXPECT_EQ(PlaybackStatus::formatStatus(status),
            "State: PLAYING\nSource: Radio\nCurrent Playback: 2m5s\nShuffle: on\nRepeat: off\n"
            "Repeat One: off");

  MediaPlaybackMetadataStruct metadata;
  metadata.song = "Jóga";
  metadata.artist = "Björk";
  metadata.durationSeconds = 59;
  metadata.rating = -1;
  metadata.albumArt = std::string(1000, 'x');
  // The text starts with a newline, empty fields print nothing after their label, and the album
  // art is not included.
  EXPECT_EQ(PlaybackStatus::formatMetadata(metadata),
            "\nSong: Jóga\nAlbum: \nArtist: Björk\nPlaylist: \nLength: 0m59s\nRating: -1");

  // A phone text longer than a line keeps what fits, whole characters only.
  metadata = MediaPlaybackMetadataStruct();
  for (int i = 0; i < 100000; ++i) metadata.song += "\xE6\xBC\xA2";
  const std::string text = PlaybackStatus::formatMetadata(metadata);
  // The song line runs from after the leading newline up to the next newline.
  const std::string songLine = text.substr(1, text.find('\n', 1) - 1);
  // "Song: " (6) + 64 characters of 3 bytes = 198.
  EXPECT_EQ(songLine, "Song: " + metadata.song.substr(0, 192));
}

}  // namespace
