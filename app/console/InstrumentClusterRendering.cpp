// What the instrument cluster draws into its picture: the navigation-state,
// next-turn, rerouting and phone layouts, line by line, and the tables that
// turn protocol enum values into names. Main thread only.
#include <SDL_ttf.h>

#include <cstdio>
#include <string>

#include "InstrumentCluster.h"
#include "SdlApp.h"
#include "util.h"

namespace {

// Alpha is 0; the same colour is used for every text this file draws.
const SDL_Color kTextColour = {200, 200, 200, 0};

// Point sizes asked of SdlApp::getMessageFont, one per kind of text; kLineSize is used by every
// line drawAdvancing draws and by the turn and phone rows.
constexpr int kLineSize = 16;
constexpr int kRoadSize = 32;
constexpr int kUnitSize = 32;
constexpr int kNoCallsSize = 32;
constexpr int kReroutingSize = 48;
constexpr int kBigDistanceSize = 80;

// The navigation-state layout wraps every line after the first here.
constexpr int kWrapWidth = 590;
// Wrap width for the road name in renderNav, which is drawn at kRoadSize.
constexpr int kRoadWrapWidth = 580;
// The phone pane starts kPhonePaneTop pixels above the bottom of the picture (mHeight), and each
// following row sits kPhoneLineStep pixels lower, e.g. with mHeight 480 the rows start at 390,
// 410, 430 and 450.
constexpr int kPhoneLineStep = 20;
constexpr int kPhonePaneTop = 90;

// Returns the table entry for a protocol enum value; a negative value, one at or past the table
// size N, or a null entry all give the caller's fallback, so a new enum value the table lacks
// prints the fallback.
template <size_t N>
const char* lookUp(const char* const (&table)[N], int value, const char* fallback) {
  if (value < 0 || static_cast<size_t>(value) >= N || table[value] == nullptr) return fallback;
  return table[value];
}

// Indexed by the units enum value; index 0 is null, so getDistanceUnitsText(0) gives "?", as does
// 8 or -1.
const char* const kDistanceUnits[] = {nullptr, "m", "km", "km", "mi", "mi", "ft", "yd"};
const char* const kTurnSides[] = {nullptr, "LEFT", "RIGHT", "UNSPECIFIED"};
// Indexed by the turn event value; 15 and 18 are null, so getTurnTypeText(15) gives "INVALID", the
// same as a value past the end.
const char* const kTurnEvents[] = {
    "UNKNOWN",     "DEPART",     "NAME_CHANGE",  "SLIGHT_TURN",       "TURN",
    "SHARP_TURN",  "U_TURN",     "ON_RAMP",      "OFF_RAMP",          "FORK",
    "MERGE",       "RNDABT_ENTER", "RNDABT_EXIT", "RNDABT_ENTER_EXIT", "STRAIGHT",
    nullptr,       "FERRY_BOAT", "FERRY_TRAIN",  nullptr,             "DESTINATION"};
// Indexed by the maneuver type value; index 0 and the two reserved slots fall back to "UNKNOWN" in
// getManeuverTypeText.
const char* const kManeuverTypes[] = {
    nullptr,
    "DEPART",
    "NAME_CHANGE",
    "KEEP_LEFT",
    "KEEP_RIGHT",
    "TURN_SLIGHT_LEFT",
    "TURN_SLIGHT_RIGHT",
    "TURN_NORMAL_LEFT",
    "TURN_NORMAL_RIGHT",
    "TURN_SHARP_LEFT",
    "TURN_SHARP_RIGHT",
    "U_TURN_LEFT",
    "U_TURN_RIGHT",
    "ON_RAMP_SLIGHT_LEFT",
    "ON_RAMP_SLIGHT_RIGHT",
    "ON_RAMP_NORMAL_LEFT",
    "ON_RAMP_NORMAL_RIGHT",
    "ON_RAMP_SHARP_LEFT",
    "ON_RAMP_SHARP_RIGHT",
    "ON_RAMP_U_TURN_LEFT",
    "ON_RAMP_U_TURN_RIGHT",
    "OFF_RAMP_SLIGHT_LEFT",
    "OFF_RAMP_SLIGHT_RIGHT",
    "OFF_RAMP_NORMAL_LEFT",
    "OFF_RAMP_NORMAL_RIGHT",
    "FORK_LEFT",
    "FORK_RIGHT",
    "MERGE_LEFT",
    "MERGE_RIGHT",
    "MERGE_SIDE_UNSPECIFIED",
    nullptr,  // 30 and 31 are reserved
    nullptr,
    "ROUNDABOUT_ENTER_AND_EXIT_CW",
    "ROUNDABOUT_ENTER_AND_EXIT_CW_WITH_ANGLE",
    "ROUNDABOUT_ENTER_AND_EXIT_CCW",
    "ROUNDABOUT_ENTER_AND_EXIT_CCW_WITH_ANGLE",
    "STRAIGHT",
    "FERRY_BOAT",
    "FERRY_TRAIN",
    "DESTINATION",
    "DESTINATION_STRAIGHT",
    "DESTINATION_LEFT",
    "DESTINATION_RIGHT",
    "ROUNDABOUT_ENTER_CW",
    "ROUNDABOUT_EXIT_CW",
    "ROUNDABOUT_ENTER_CCW",
    "ROUNDABOUT_EXIT_CCW",
    "FERRY_BOAT_LEFT",
    "FERRY_BOAT_RIGHT",
    "FERRY_TRAIN_LEFT",
    "FERRY_TRAIN_RIGHT",
};
// Index 0 is null, so an unset shape value 0 prints "UNKNOWN".
const char* const kLaneShapes[] = {nullptr,       "STRAIGHT",     "SLIGHT_LEFT",
                                   "SLIGHT_RIGHT", "NORMAL_LEFT",  "NORMAL_RIGHT",
                                   "SHARP_LEFT",  "SHARP_RIGHT",  "U_TURN_LEFT",
                                   "U_TURN_RIGHT"};
// Index 0 is null, so callLine prints "?" for state 0.
const char* const kPhoneStates[] = {nullptr,    "IN_CALL",     "ON_HOLD", "INACTIVE",
                                    "INCOMING", "CONFERENCED", "MUTED"};

// Appends the phone's text to a line, as far as the line limit allows.
void appendText(std::string* line, const std::string& text) {
  util::appendCut(line, text, InstrumentCluster::kLineLimit);
}

// Applied to a finished line, so the label and the fixed text around the phone's values count
// toward InstrumentCluster::kLineLimit as well.
std::string limited(const std::string& line) {
  return util::cutAtCodePoint(line, InstrumentCluster::kLineLimit);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

const char* InstrumentCluster::getDistanceUnitsText(int units) {
  // Same table as getDistanceDisplayUnitsText, so both give the same name for a value.
  return lookUp(kDistanceUnits, units, "?");
}

const char* InstrumentCluster::getDistanceDisplayUnitsText(int units) {
  return lookUp(kDistanceUnits, units, "?");
}

const char* InstrumentCluster::getTurnSideText(int side) {
  return lookUp(kTurnSides, side, "INVALID");
}

const char* InstrumentCluster::getTurnTypeText(int event) {
  return lookUp(kTurnEvents, event, "INVALID");
}

const char* InstrumentCluster::getManeuverTypeText(int type) {
  return lookUp(kManeuverTypes, type, "UNKNOWN");
}

const char* InstrumentCluster::getLaneShapeText(int shape) {
  return lookUp(kLaneShapes, shape, "UNKNOWN");
}

const char* InstrumentCluster::getPhoneStateString(int state) {
  return lookUp(kPhoneStates, state, "?");
}

// ---------------------------------------------------------------------------
// Line texts

std::string InstrumentCluster::distanceText(const ovra::NavigationDistance& distance,
                                            const char* label) {
  // The meters part reads -1 when the field is absent, and the units name is left out when
  // display_units is absent, leaving "(disp: 5 ), ". The trailing ", " separates whatever the
  // caller appends next.
  std::string line = label;
  line += std::to_string(distance.has_meters() ? distance.meters() : -1);
  line += "m(disp: ";
  appendText(&line, distance.display_value());
  line += ' ';
  if (distance.has_display_units()) line += getDistanceDisplayUnitsText(distance.display_units());
  line += "), ";
  return limited(line);
}

std::string InstrumentCluster::stepDistanceLine(const ovra::NavigationStepDistance& step) {
  std::string line;
  // Without a distance the line starts directly with "time to step: ", e.g. "time to step: 42s".
  if (step.has_distance()) line = distanceText(step.distance(), "step dist: ");
  if (step.has_time_to_step_seconds()) {
    line += "time to step: ";
    line += std::to_string(step.time_to_step_seconds());
    line += 's';
  }
  return limited(line);
}

std::string InstrumentCluster::destinationDistanceLine(
    const ovra::NavigationDestinationDistance& entry) {
  std::string line;
  if (entry.has_distance()) line = distanceText(entry.distance(), "destination dist: ");
  if (entry.has_time_to_arrival_seconds()) {
    line += "time to arrival: ";
    line += std::to_string(entry.time_to_arrival_seconds());
    // The trailing ", " keeps the eta that may follow apart; when no eta is present the line ends
    // in ", ".
    line += "s, ";
  }
  if (entry.has_estimated_time_at_arrival()) {
    line += "eta: ";
    appendText(&line, entry.estimated_time_at_arrival());
  }
  return limited(line);
}

// displayDistanceE3 is the display distance times 1000. For the two _P1 unit values it keeps one
// decimal: 1250 gives "1.2" or "1.3" depending on float rounding and printf. Any other units
// truncate by integer division: 1250 gives "1", and 999 gives "0".
std::string InstrumentCluster::bigDistanceText(int32_t displayDistanceE3, int32_t units) {
  if (units == ovra::NavigationNextTurnDistanceEvent::KILOMETERS_P1 ||
      units == ovra::NavigationNextTurnDistanceEvent::MILES_P1) {
    char number[32];
    std::snprintf(number, sizeof(number), "%.1f",
                  static_cast<double>(static_cast<float>(displayDistanceE3) / 1000.0f));
    return number;
  }
  return std::to_string(displayDistanceE3 / 1000);
}

// Built only from fixed names and numbers, so the line is not cut to the line limit; drawText
// still cuts it.
std::string InstrumentCluster::turnLine(const Data& data) {
  std::string line = "side: ";
  line += getTurnSideText(data.turnSide);
  line += ", turn: ";
  line += getTurnTypeText(data.turnEvent);
  line += '(';
  line += std::to_string(data.turnAngle);
  line += ' ';
  line += std::to_string(data.turnNumber);
  line += ')';
  return line;
}

std::string InstrumentCluster::turnDistanceLine(const Data& data) {
  std::string line = "dist: ";
  line += std::to_string(data.distanceMeters);
  line += "m(disp: ";
  // The raw thousandths are shown here, e.g. 1250 rather than the "1.2" of the big distance.
  line += std::to_string(data.displayDistanceE3);
  line += "), time: ";
  line += std::to_string(data.timeToTurnSeconds);
  line += 's';
  return line;
}

// Minutes are not capped at 59 and seconds are zero-padded: 125 gives "2:05", and 3725 gives
// "62:05".
std::string InstrumentCluster::callLine(int32_t state, uint32_t durationSeconds) {
  const uint32_t seconds = durationSeconds % 60;
  std::string line = "State: ";
  line += getPhoneStateString(state);
  line += ", duration: ";
  line += std::to_string(durationSeconds / 60);
  line += ':';
  if (seconds < 10) line += '0';
  line += std::to_string(seconds);
  return line;
}

// ---------------------------------------------------------------------------
// Drawing

void InstrumentCluster::drawText(SDL_Surface* target, const std::string& text, int pointSize,
                                 SDL_Rect* rect) {
  // A line that would start below the picture would only be clipped away.
  if (target == nullptr || rect->y >= target->h) return;
  // With no font for this size, nothing is drawn and nothing is recorded; rect keeps the values it
  // came in with.
  TTF_Font* font = mApp->getMessageFont(pointSize);
  if (font == nullptr) return;
  // Every drawn text is cut to kLineLimit at a code point boundary, even one the callers already
  // limited.
  const std::string line = util::cutAtCodePoint(text, kLineLimit);
  if (line.empty()) return;
  // Kept before rect->w is overwritten with the rendered width, so mDrawnLines records the wrap
  // width that was asked for.
  const int wrapWidth = rect->w;
  // A width of 0 means a single unwrapped line; any other width wraps at that many pixels.
  SDL_Surface* rendered =
      rect->w != 0
          ? TTF_RenderUTF8_Blended_Wrapped(font, line.c_str(), kTextColour,
                                           static_cast<Uint32>(rect->w))
          : TTF_RenderUTF8_Blended(font, line.c_str(), kTextColour);
  if (rendered == nullptr) return;
  // rect now holds the drawn size, which callers use to place the next text below or beside this
  // one.
  rect->w = rendered->w;
  rect->h = rendered->h;
  SDL_BlitSurface(rendered, nullptr, target, rect);
  SDL_FreeSurface(rendered);
  // Only lines that were actually blitted are recorded, together with their point size, requested
  // wrap width and final rectangle.
  mDrawnLines.push_back(DrawnLine{line, pointSize, wrapWidth, *rect});
}

void InstrumentCluster::drawAdvancing(const std::string& text, SDL_Rect* rect) {
  drawText(mPicture, text, kLineSize, rect);
  // Moves down by 1.25 times the drawn height, e.g. height 16 gives y + 20. If drawText drew
  // nothing, rect->h is still 0 from the previous call, so y does not move.
  rect->y += (rect->h * 5) / 4;
  rect->w = kWrapWidth;
  // Resets h so a line that is skipped next adds no extra gap.
  rect->h = 0;
}

void InstrumentCluster::renderNavEnhanced(const Data& data) {
  // Width 0 leaves the first line unwrapped; drawAdvancing sets the wrap width for the rest.
  SDL_Rect rect = {10, 10, 0, 0};
  const ovra::NavigationState& state = data.navigationState;
  // A single step is drawn without a heading; with two or more, only the first two are drawn, each
  // under a heading.
  if (state.steps_size() == 1) {
    renderNavStep(data, 0, &rect);
  } else if (state.steps_size() >= 2) {
    drawAdvancing("First navigation step:", &rect);
    renderNavStep(data, 0, &rect);
    drawAdvancing("Second navigation step:", &rect);
    renderNavStep(data, 1, &rect);
  }
  // One line for each destination, cut to the line limit, followed by the current road, the step
  // distance and one line for each destination distance.
  for (const ovra::NavigationDestination& destination : state.destinations()) {
    std::string line = "destination: ";
    appendText(&line, destination.address());
    drawAdvancing(line, &rect);
  }
  const ovra::NavigationCurrentPosition& position = data.currentPosition;
  if (position.has_current_road()) {
    std::string line = "current road: ";
    appendText(&line, position.current_road().name());
    drawAdvancing(line, &rect);
  }
  if (position.has_step_distance()) drawAdvancing(stepDistanceLine(position.step_distance()), &rect);
  for (const ovra::NavigationDestinationDistance& entry : position.destination_distances()) {
    drawAdvancing(destinationDistanceLine(entry), &rect);
  }
}

void InstrumentCluster::renderNavStep(const Data& data, int index, SDL_Rect* rect) {
  const ovra::NavigationState& state = data.navigationState;
  // An index outside the steps draws nothing and leaves rect where it is.
  if (index < 0 || index >= state.steps_size()) return;
  const ovra::NavigationStep& step = state.steps(index);
  if (step.has_maneuver()) {
    const ovra::NavigationManeuver& maneuver = step.maneuver();
    std::string line = "maneuver: ";
    if (maneuver.has_type()) line += getManeuverTypeText(maneuver.type());
    line += '(';
    // -1 stands for an absent exit number or angle, e.g. "maneuver: TURN_NORMAL_LEFT(-1 -1)".
    line += std::to_string(maneuver.has_roundabout_exit_number() ? maneuver.roundabout_exit_number()
                                                                 : -1);
    line += ' ';
    line += std::to_string(maneuver.has_roundabout_exit_angle() ? maneuver.roundabout_exit_angle()
                                                                : -1);
    line += ')';
    drawAdvancing(line, rect);
  }
  if (step.has_road()) {
    std::string line = "step road name: ";
    appendText(&line, step.road().name());
    drawAdvancing(line, rect);
  }
  for (const ovra::NavigationLane& lane : step.lanes()) {
    // One line for each direction of each lane, so a lane with two directions takes two lines.
    for (const ovra::NavigationLane_LaneDirection& direction : lane.lane_directions()) {
      std::string line = "shape: ";
      if (direction.has_shape()) line += getLaneShapeText(direction.shape());
      line += ", isHighlighted: ";
      // The value after "isHighlighted: " is left empty when the field is absent.
      if (direction.has_is_highlighted()) line += direction.is_highlighted() ? "true" : "false";
      drawAdvancing(line, rect);
    }
  }
  if (step.has_cue()) {
    // One line for each alternate cue text.
    for (const std::string& text : step.cue().alternate_text()) {
      std::string line = "cue: ";
      appendText(&line, text);
      drawAdvancing(line, rect);
    }
  }
}

void InstrumentCluster::renderNav(const Data& data) {
  if (data.turnImage) {
    // The turn image is drawn at its own size in the top left, under the big distance that starts
    // at x 120.
    SDL_Rect where = {10, 10, data.turnImage->w, data.turnImage->h};
    SDL_BlitSurface(data.turnImage.get(), nullptr, mPicture, &where);
  }
  // The big distance and its units are drawn only for a positive display distance; 0 leaves the
  // area empty.
  if (data.displayDistanceE3 > 0) {
    SDL_Rect rect = {120, 30, 0, 0};
    drawText(mPicture, bigDistanceText(data.displayDistanceE3, data.displayDistanceUnits),
             kBigDistanceSize, &rect);
    // The units go 10 pixels to the right of the number. Their top moves down by the number's
    // height minus 48, e.g. a number 90 high puts the units 42 lower.
    rect.x += rect.w + 10;
    rect.y += rect.h - 48;
    rect.w = 0;
    // Width 0 so the units are not wrapped at the number's width left in rect.w.
    drawText(mPicture, getDistanceUnitsText(data.displayDistanceUnits), kUnitSize, &rect);
  }
  if (!data.road.empty()) {
    SDL_Rect rect = {10, 120, kRoadWrapWidth, 0};
    drawText(mPicture, data.road, kRoadSize, &rect);
  }
  // The turn and turn-distance rows sit at fixed positions 460 and 480, whatever was drawn above
  // them.
  SDL_Rect rect = {10, 460, 0, 0};
  drawText(mPicture, turnLine(data), kLineSize, &rect);
  rect = {10, 460 + 20, 0, 0};
  drawText(mPicture, turnDistanceLine(data), kLineSize, &rect);
}

void InstrumentCluster::renderNavRerouting() {
  SDL_Rect rect = {10, 10, 0, 0};
  drawText(mPicture, "Rerouting...", kReroutingSize, &rect);
}

void InstrumentCluster::renderPhone(const Data& data) {
  int y = mHeight - kPhonePaneTop;
  SDL_Rect rect = {10, y, 0, 0};
  // -1 means the signal strength is not known.
  drawText(mPicture,
           data.signalStrength == -1
               ? std::string("signal strength: unknown")
               : "signal strength: " + std::to_string(data.signalStrength),
           kLineSize, &rect);
  y += kPhoneLineStep;
  rect = {10, y, 0, 0};
  // Without a call, only "No calls" follows the signal row, at the larger kNoCallsSize.
  if (!data.hasCall) {
    drawText(mPicture, "No calls", kNoCallsSize, &rect);
    return;
  }
  drawText(mPicture, callLine(data.callState, data.callDurationSeconds), kLineSize, &rect);
  y += kPhoneLineStep;
  rect = {10, y, 0, 0};
  std::string number = "Number: ";
  appendText(&number, data.callerNumber);
  drawText(mPicture, number, kLineSize, &rect);
  y += kPhoneLineStep;
  rect = {10, y, 0, 0};
  std::string caller = "Caller id: ";
  appendText(&caller, data.callerId);
  caller += " (";
  // The caller number type is shown in parentheses after the caller id, each cut to the line limit
  // on its own.
  appendText(&caller, data.callerNumberType);
  caller += ')';
  drawText(mPicture, caller, kLineSize, &rect);
}
