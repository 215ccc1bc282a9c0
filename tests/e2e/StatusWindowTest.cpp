// The status windows end to end: the application in-process (and the real
// program for service discovery) against the phone-side test peer over
// loopback TCP with real TLS. The phone sends navigation state, next turns
// with PNG pictures, distances, rerouting, phone status with several calls,
// playback status and metadata with non-ASCII text, and hostile inputs; the
// tests check what the windows store, the lines they draw and the pixels of
// their windows under SDL's dummy video driver.
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Configuration.h"
#include "CredentialFiles.h"
#include "InstrumentCluster.h"
#include "LopaTransport.h"
#include "MediaPlaybackStatusEndpoint.h"
#include "NavigationStatusEndpoint.h"
#include "OlvaneProcess.h"
#include "ini_parser.h"
#include "Ovra.h"
#include "PhonePeer.h"
#include "PngBytes.h"
#include "PlaybackStatus.h"
#include "SdlApp.h"
#include "StatusPeer.h"
#include "TestTime.h"
#include "protos.pb.h"

namespace {

using phonepeer::Millis;
using phonepeer::PhonePeer;
using phonepeer::StatusPhone;
using Clock = std::chrono::steady_clock;

// The longest wait for something that must happen.
const Millis kWait = testsupport::deadline();

// Takes the main loop's place: waits until the condition holds, consuming
// the events that the windows post meanwhile.
bool waitFor(const std::function<bool()>& condition, Millis timeout = kWait) {
  // The condition is checked before the deadline, so a condition that already holds returns true
  // even with a zero timeout. Each turn waits at most 10 ms for one event and drops it, which
  // keeps the redraw events that the windows post from piling up in the queue.
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    SDL_Event event;
    SDL_WaitEventTimeout(&event, 10);
  }
}

// The window's pixels as the renderer shows them, RGBA with red first.
std::vector<uint32_t> windowPixels(int windowId, int* width, int* height) {
  // With no such window or no renderer the result is empty and width and height are left
  // untouched, which is why callers set them to 0 first.
  SDL_Window* window = SDL_GetWindowFromID(static_cast<Uint32>(windowId));
  SDL_Renderer* renderer = window != nullptr ? SDL_GetRenderer(window) : nullptr;
  if (renderer == nullptr) return {};
  SDL_GetRendererOutputSize(renderer, width, height);
  std::vector<uint32_t> pixels(static_cast<size_t>(*width) * *height);
  // The row pitch is width * 4 because SDL_PIXELFORMAT_RGBA32 has four bytes per pixel.
  SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, pixels.data(), *width * 4);
  return pixels;
}

uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // Copying the bytes in R, G, B, A order gives the same memory layout as an
  // SDL_PIXELFORMAT_RGBA32 pixel on any byte order, so the values compare directly with read
  // pixels.
  const uint8_t bytes[4] = {r, g, b, a};
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}

uint32_t pixelAt(const SDL_Surface* surface, int x, int y) {
  uint32_t value;
  // Assumes four bytes per pixel; rows are found through the surface's pitch, not its width.
  std::memcpy(&value, static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch + x * 4, 4);
  return value;
}

// The colours alone: the window's alpha is not what the desktop shows.
std::vector<uint32_t> opaque(std::vector<uint32_t> pixels) {
  // OR-ing with the alpha byte set sets alpha to 255 whatever it was before, leaving the colour
  // bytes as they were.
  for (uint32_t& pixel : pixels) pixel |= rgba(0, 0, 0, 255);
  return pixels;
}

bool allBlack(const std::vector<uint32_t>& pixels) {
  for (uint32_t pixel : pixels) {
    // Masks the alpha byte away, so only the colour decides. An empty vector counts as not black,
    // so a missing window fails allBlack checks.
    if ((pixel & rgba(255, 255, 255, 0)) != 0) return false;
  }
  return !pixels.empty();
}

std::vector<std::string> lineTexts(const InstrumentCluster& cluster) {
  std::vector<std::string> texts;
  for (const auto& line : cluster.drawnLines()) texts.push_back(line.text);
  return texts;
}

// True when `text` is a prefix of `of` that ends on a character boundary: the byte after the cut
// must not be a UTF-8 continuation byte (10xxxxxx). For "ab" followed by C3 A9 pairs, a cut after
// "ab\xC3" leaves A9 next and gives false.
bool validUtf8Prefix(const std::string& text, const std::string& of) {
  return of.compare(0, text.size(), text) == 0 &&
         (text.size() == of.size() || (static_cast<unsigned char>(of[text.size()]) & 0xC0) != 0x80);
}

// The application in-process, connected to a phone peer that has opened the
// status services' channels.
class StatusSession {
 public:
  // Keys and values of section general.
  StatusSession(std::initializer_list<std::pair<const char*, const char*>> general) {
    // The shared credential section plus the given keys is written to a temporary file because
    // ini_parser::Parse reads files by path. mkstemp replaces the X's. The file is unlinked once
    // parsed. If mkstemp fails, the failure is recorded and the configuration stays empty.
    const testsupport::CredentialFiles& files = testsupport::CredentialFiles::shared();
    std::string ini = files.generalSection();
    for (const auto& entry : general) ini += std::string(entry.first) + "=" + entry.second + "\n";
    char path[] = "/tmp/olvane-status-test-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0) return;
    EXPECT_EQ(write(fd, ini.data(), ini.size()), static_cast<ssize_t>(ini.size()));
    close(fd);
    EXPECT_TRUE(ini_parser::Parse({path}, &configuration, ""));
    unlink(path);
  }
  ~StatusSession() {
    // The connection stops before the windows go.
    if (app) app->shutdown();
    app.reset();
  }

  // init, connection, link, discovery and the status channels.
  ::testing::AssertionResult start() {
    // Steps in the order the link needs: init the windows, open the loopback listener, start the
    // program's side on a transport to that port, accept, then on the phone side establish,
    // discover and open the status channels. Each failure returns its reason so ASSERT_TRUE prints
    // it.
    app = std::make_unique<SdlApp>("olvane", true, configuration);
    if (!app->init()) return ::testing::AssertionFailure() << "init failed";
    listener = phonepeer::TcpListener::open();
    if (!listener) return ::testing::AssertionFailure() << "no listener";
    transport = std::make_unique<LopaTransport>("127.0.0.1:" + std::to_string(listener->port()));
    if (!app->getOvra()->start(transport.get(), SdlApp::ovraError, app.get())) {
      return ::testing::AssertionFailure() << "start failed";
    }
    auto stream = listener->accept(kWait);
    if (!stream) return ::testing::AssertionFailure() << "no connection";
    phonepeer::PhonePeerOptions options;
    // The phone peer answers the head unit's pings, so the link stays up however long a test
    // waits.
    options.headUnitPings = phonepeer::PingPolicy::Answer;
    phone = std::make_unique<PhonePeer>(std::move(stream), options);
    if (!phone->establish()) return ::testing::AssertionFailure() << phone->lastError();
    auto response = phone->discover();
    if (!response) return ::testing::AssertionFailure() << phone->lastError();
    discovery = *response;
    // Holds the channel ids of the navigation, phone and playback status services the discovery
    // announced; a service not configured stays empty.
    services = phonepeer::findStatusServices(discovery);
    status = std::make_unique<StatusPhone>(*phone);
    if (!status->openChannels(services)) return ::testing::AssertionFailure() << phone->lastError();
    return ::testing::AssertionSuccess();
  }

  InstrumentCluster& cluster() { return *app->getInstrumentCluster(); }
  PlaybackStatus& playback() { return *app->getPlaybackStatus(); }

  // Waits until the cluster's stored data satisfies the condition.
  bool waitForData(const std::function<bool(const InstrumentCluster::Data&)>& condition) {
    return waitFor([&] { return condition(cluster().data()); });
  }

  Configuration configuration;
  // Declared before the application: destroyed after it.
  std::unique_ptr<phonepeer::TcpListener> listener;
  std::unique_ptr<Transport> transport;
  std::unique_ptr<SdlApp> app;
  std::unique_ptr<PhonePeer> phone;
  std::unique_ptr<StatusPhone> status;
  ovra::ServiceDiscoveryResponse discovery;
  phonepeer::StatusServices services;
};

class StatusWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Windows need the video subsystem and drawn lines need SDL_ttf; both are stopped again after
    // each test.
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
  }
  void TearDown() override {
    TTF_Quit();
    SDL_Quit();
  }
};

// ---------------------------------------------------------------------------
// Navigation

ovra::NavigationState threeStepState() {
  // The first step fills every field, the second has only an empty maneuver and road, and the
  // third is never drawn because only the first two steps are shown. The second destination is
  // empty.
  ovra::NavigationState state;
  ovra::NavigationStep* first = state.add_steps();
  first->mutable_maneuver()->set_type(ovra::NavigationManeuver::ROUNDABOUT_ENTER_AND_EXIT_CW);
  first->mutable_maneuver()->set_roundabout_exit_number(2);
  first->mutable_maneuver()->set_roundabout_exit_angle(90);
  first->mutable_road()->set_name("Rue de la Paix");
  ovra::NavigationLane* lane = first->add_lanes();
  ovra::NavigationLane_LaneDirection* straight = lane->add_lane_directions();
  straight->set_shape(ovra::NavigationLane_LaneDirection::STRAIGHT);
  straight->set_is_highlighted(true);
  lane->add_lane_directions()->set_shape(ovra::NavigationLane_LaneDirection::SLIGHT_LEFT);
  first->mutable_cue()->add_alternate_text("Take the 2nd exit");
  first->mutable_cue()->add_alternate_text("Sortie 2");
  ovra::NavigationStep* second = state.add_steps();
  second->mutable_maneuver();
  second->mutable_road();
  ovra::NavigationStep* third = state.add_steps();
  third->mutable_road()->set_name("never shown");
  state.add_destinations()->set_address("1 Place du Marché, Paris");
  state.add_destinations();
  return state;
}

ovra::NavigationCurrentPosition position() {
  ovra::NavigationCurrentPosition position;
  position.mutable_current_road()->set_name("Boulevard Haussmann");
  ovra::NavigationStepDistance* step = position.mutable_step_distance();
  step->mutable_distance()->set_meters(1200);
  step->mutable_distance()->set_display_value("1.2");
  step->mutable_distance()->set_display_units(ovra::NavigationDistance::KILOMETERS);
  // Five billion seconds exceed 32 bits; the drawn line must print the full 64-bit value.
  step->set_time_to_step_seconds(5000000000LL);
  ovra::NavigationDestinationDistance* destination = position.add_destination_distances();
  destination->set_estimated_time_at_arrival("10:05");
  position.add_destination_distances();  // nothing to draw
  // Metres and time to arrival but no display value: the drawn line shows the display part as
  // "(disp:  )".
  ovra::NavigationDestinationDistance* far = position.add_destination_distances();
  far->mutable_distance()->set_meters(3000000);
  far->set_time_to_arrival_seconds(86400);
  return position;
}

TEST_F(StatusWindowTest, NavigationStateIsStoredAndDrawnOnTheMainThread) {
  // instrumentcluster announces both the navigation and the phone status service.
  StatusSession s({{"instrumentcluster", "true"}});
  ASSERT_TRUE(s.start());
  // Both services are announced, the navigation one with its defaults, in
  // the order the cluster creates them.
  ASSERT_TRUE(s.services.navigation && s.services.phone);
  // The phone service takes the id right after the navigation one.
  EXPECT_EQ(*s.services.phone, *s.services.navigation + 1);
  EXPECT_FALSE(s.services.playback);
  for (const ovra::Service& service : s.discovery.services()) {
    if (service.has_navigation_status_service()) {
      EXPECT_EQ(service.navigation_status_service().ShortDebugString(),
                "minimum_interval_ms: 500 type: IMAGE image_options { height: 100 width: 100 "
                "colour_depth_bits: 16 }");
    }
  }

  ASSERT_TRUE(s.status->sendNavigationStatus(ovra::NavigationStatus::ACTIVE));
  ASSERT_TRUE(s.status->sendNavigationState(threeStepState()));
  ASSERT_TRUE(s.status->sendCurrentPosition(position()));
  // The wait requires all three messages, so the stored data is complete before it is copied. 1 is
  // the ACTIVE status sent above.
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) {
    return d.navigationStatus == 1 && d.currentPosition.has_current_road() &&
           d.navigationState.steps_size() == 3;
  }));
  const InstrumentCluster::Data data = s.cluster().data();
  EXPECT_EQ(data.navigationState.ShortDebugString(), threeStepState().ShortDebugString());
  EXPECT_EQ(data.currentPosition.ShortDebugString(), position().ShortDebugString());

  // Nothing is rendered on the reader thread: the picture waits for the
  // main thread.
  EXPECT_EQ(s.cluster().picture(), nullptr);
  EXPECT_TRUE(s.cluster().drawnLines().empty());
  // Draws on the test's thread, standing for the main thread.
  s.cluster().drawScreen();
  // The empty destination distance draws nothing; then the phone pane,
  // before any phone status.
  const std::vector<std::string> expected = {
      "First navigation step:",
      "maneuver: ROUNDABOUT_ENTER_AND_EXIT_CW(2 90)",
      "step road name: Rue de la Paix",
      "shape: STRAIGHT, isHighlighted: true",
      "shape: SLIGHT_LEFT, isHighlighted: ",
      "cue: Take the 2nd exit",
      "cue: Sortie 2",
      "Second navigation step:",
      "maneuver: (-1 -1)",
      "step road name: ",
      "destination: 1 Place du Marché, Paris",
      "destination: ",
      "current road: Boulevard Haussmann",
      "step dist: 1200m(disp: 1.2 km), time to step: 5000000000s",
      "eta: 10:05",
      "destination dist: 3000000m(disp:  ), time to arrival: 86400s, ",
      "signal strength: unknown",
      "No calls",
  };
  EXPECT_EQ(lineTexts(s.cluster()), expected);
  // Everything but the last two lines, which belong to the phone pane.
  const size_t navigationLines = expected.size() - 2;

  // Each line starts 5/4 of the previous line's height below it.
  const auto& lines = s.cluster().drawnLines();
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_EQ(lines[0].rect.x, 10);
  EXPECT_EQ(lines[0].rect.y, 10);
  for (size_t i = 1; i < navigationLines; ++i) {
    EXPECT_EQ(lines[i].rect.x, 10) << i;
    EXPECT_EQ(lines[i].rect.y, lines[i - 1].rect.y + lines[i - 1].rect.h * 5 / 4) << i;
    EXPECT_EQ(lines[i].pointSize, 16);
  }
  int width = 0;
  int height = 0;
  // The window is 600 by 600 and the drawing has put some non-black pixel in it.
  EXPECT_FALSE(allBlack(windowPixels(s.cluster().getWindowID(), &width, &height)));
  EXPECT_EQ(width, 600);
  EXPECT_EQ(height, 600);

  // A state without steps or destinations is dropped: the shown one stays.
  ASSERT_TRUE(s.status->sendNavigationState(ovra::NavigationState()));
  ovra::NavigationState destinationOnly;
  destinationOnly.add_destinations()->set_address("Lyon");
  ASSERT_TRUE(s.status->sendNavigationState(destinationOnly));
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) {
    return d.navigationState.steps_size() == 0;
  }));
  // Comparing the whole stored state shows the destination-only state replaced the three-step one
  // and the empty state left no trace.
  EXPECT_EQ(s.cluster().data().navigationState.ShortDebugString(),
            "destinations { address: \"Lyon\" }");
}

TEST_F(StatusWindowTest, NextTurnWithPictureDistanceReroutingAndClearing) {
  // navcluster announces only the navigation service, with no phone service.
  StatusSession s({{"navcluster", "true"}});
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.services.navigation);
  EXPECT_FALSE(s.services.phone);

  ASSERT_TRUE(s.status->sendNavigationStatus(ovra::NavigationStatus::ACTIVE));
  ovra::NavigationNextTurnEvent turn;
  turn.set_road("Elm Street");
  turn.set_turn_side(ovra::NavigationNextTurnEvent::LEFT);
  turn.set_event(ovra::NavigationNextTurnEvent::TURN);
  turn.set_image(phonepeer::makePng(40, 30, 255, 0, 0));
  turn.set_turn_number(2);
  ASSERT_TRUE(s.status->sendNextTurn(turn));
  ovra::NavigationNextTurnDistanceEvent distance;
  distance.set_distance_meters(1480);
  distance.set_time_to_turn_seconds(75);
  distance.set_display_distance_e3(1500);
  distance.set_display_distance_unit(ovra::NavigationNextTurnDistanceEvent::KILOMETERS_P1);
  ASSERT_TRUE(s.status->sendTurnDistance(distance));
  // 4 is the turn event stored for TURN, and 1500 thousandths is the display distance sent;
  // waiting for both means the turn and its distance have both arrived.
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) {
    return d.navigationStatus == 1 && d.turnEvent == 4 && d.displayDistanceE3 == 1500;
  }));
  InstrumentCluster::Data data = s.cluster().data();
  ASSERT_TRUE(data.turnImage);
  EXPECT_EQ(data.turnImage->w, 40);
  EXPECT_EQ(data.turnImage->h, 30);
  EXPECT_EQ(data.road, "Elm Street");
  // Stored numbers: LEFT becomes 1, an unset angle -1, and KILOMETERS_P1 becomes unit 3.
  EXPECT_EQ(data.turnSide, 1);
  EXPECT_EQ(data.turnAngle, -1);
  EXPECT_EQ(data.turnNumber, 2);
  EXPECT_EQ(data.distanceMeters, 1480);
  EXPECT_EQ(data.timeToTurnSeconds, 75);
  EXPECT_EQ(data.displayDistanceUnits, 3);

  s.cluster().drawScreen();
  // 1500 thousandths in kilometres is drawn as "1.5".
  EXPECT_EQ(lineTexts(s.cluster()),
            (std::vector<std::string>{"1.5", "km", "Elm Street", "side: LEFT, turn: TURN(-1 2)",
                                      "dist: 1480m(disp: 1500), time: 75s"}));
  const auto& lines = s.cluster().drawnLines();
  ASSERT_EQ(lines.size(), 5u);
  // The big number is 80-point at (120, 30). The 32-point unit sits 10 pixels to its right, with
  // its top 48 above the number's bottom. The road is at (10, 120); the side and distance lines
  // are at 460 and 480 in the 600 by 500 window.
  EXPECT_EQ(lines[0].pointSize, 80);
  EXPECT_EQ(lines[0].rect.x, 120);
  EXPECT_EQ(lines[0].rect.y, 30);
  EXPECT_EQ(lines[1].pointSize, 32);
  EXPECT_EQ(lines[1].rect.x, 120 + lines[0].rect.w + 10);
  EXPECT_EQ(lines[1].rect.y, 30 + lines[0].rect.h - 48);
  EXPECT_EQ(lines[2].rect.x, 10);
  EXPECT_EQ(lines[2].rect.y, 120);
  EXPECT_EQ(lines[3].rect.y, 460);
  EXPECT_EQ(lines[4].rect.y, 480);
  // The turn picture sits at (10, 10), in the picture and in the window.
  ASSERT_NE(s.cluster().picture(), nullptr);
  // (15, 15) lies inside the 40 by 30 red picture placed at (10, 10), in the picture surface and
  // in the window's pixels at index 15 * 600 + 15.
  EXPECT_EQ(pixelAt(s.cluster().picture(), 15, 15), rgba(255, 0, 0, 255));
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels = windowPixels(s.cluster().getWindowID(), &width, &height);
  EXPECT_EQ(width, 600);
  EXPECT_EQ(height, 500);
  ASSERT_EQ(pixels.size(), 600u * 500u);
  EXPECT_EQ(pixels[15 * 600 + 15], rgba(255, 0, 0, 255));

  // A display distance of 0 is taken from the metres; a next turn without a
  // picture removes the old one.
  distance.clear_display_distance_e3();
  distance.set_distance_meters(250);
  distance.set_display_distance_unit(ovra::NavigationNextTurnDistanceEvent::METERS);
  ASSERT_TRUE(s.status->sendTurnDistance(distance));
  turn.clear_image();
  turn.set_road("Oak Avenue");
  ASSERT_TRUE(s.status->sendNextTurn(turn));
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) {
    // With no display distance the thousandths come from the metres: 250 m gives 250000, drawn as
    // "250" with the unit "m".
    return d.road == "Oak Avenue" && d.displayDistanceE3 == 250000;
  }));
  EXPECT_FALSE(s.cluster().data().turnImage);
  s.cluster().drawScreen();
  EXPECT_EQ(lineTexts(s.cluster())[0], "250");
  EXPECT_EQ(lineTexts(s.cluster())[1], "m");
  // The picture surface is kept but cleared: the old red pixel now reads as all zero bytes.
  EXPECT_EQ(pixelAt(s.cluster().picture(), 15, 15), 0u);

  // Rerouting.
  ASSERT_TRUE(s.status->sendNavigationStatus(ovra::NavigationStatus::REROUTING));
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) {
    return d.navigationStatus == ovra::NavigationStatus::REROUTING;
  }));
  s.cluster().drawScreen();
  // While rerouting, the window holds only this 48-point line.
  EXPECT_EQ(lineTexts(s.cluster()), std::vector<std::string>{"Rerouting..."});
  EXPECT_EQ(s.cluster().drawnLines()[0].pointSize, 48);

  // An inactive status clears the window without a phone pane.
  ASSERT_TRUE(s.status->sendNavigationStatus(ovra::NavigationStatus::INACTIVE));
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) {
    return d.navigationStatus == ovra::NavigationStatus::INACTIVE;
  }));
  s.cluster().drawScreen();
  // Inactive drops the picture and leaves the window black; navcluster has no phone pane to draw.
  EXPECT_EQ(s.cluster().picture(), nullptr);
  pixels = windowPixels(s.cluster().getWindowID(), &width, &height);
  EXPECT_TRUE(allBlack(pixels));

  // Back to active: the next-turn layout stays, even with a navigation
  // state; the picture came and went with the inactive status.
  turn.set_image(phonepeer::makePng(8, 8, 0, 255, 0));
  ASSERT_TRUE(s.status->sendNextTurn(turn));
  ovra::NavigationState state;
  state.add_destinations()->set_address("Nice");
  ASSERT_TRUE(s.status->sendNavigationState(state));
  ASSERT_TRUE(s.status->sendNavigationStatus(ovra::NavigationStatus::ACTIVE));
  // Waiting for the destination means the state sent before ACTIVE has also been stored. The last
  // line still uses the 250 m distance and 75 s sent earlier.
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) {
    return d.navigationStatus == 1 && d.navigationState.destinations_size() == 1;
  }));
  EXPECT_FALSE(s.cluster().data().turnImage);
  s.cluster().drawScreen();
  EXPECT_EQ(lineTexts(s.cluster())[0], "250");
  EXPECT_EQ(lineTexts(s.cluster()).back(), "dist: 250m(disp: 250000), time: 75s");

  // A status the schema does not declare is refused; nothing changes.
  ASSERT_TRUE(s.status->sendNavigationStatus(4));
  ASSERT_TRUE(s.phone->readUnexpectedMessage(StatusPhone::kNavigationChannel))
      << s.phone->lastError();
  EXPECT_EQ(s.cluster().data().navigationStatus, 1);
}

// ---------------------------------------------------------------------------
// Phone

TEST_F(StatusWindowTest, PhonePaneShowsTheFirstCall) {
  StatusSession s({{"instrumentcluster", "true"}});
  ASSERT_TRUE(s.start());
  // Before any phone status the signal strength is -1, drawn as "unknown".
  EXPECT_EQ(s.cluster().data().signalStrength, -1);

  ovra::PhoneStatus status;
  *status.add_calls() =
      phonepeer::makeCall(ovra::PhoneStatus::IN_CALL, 125, "+33 1 23 45", "Zoë Ünal", "mobile");
  *status.add_calls() = phonepeer::makeCall(ovra::PhoneStatus::ON_HOLD, 3, "2", "Second", "work");
  *status.add_calls() = phonepeer::makeCall(ovra::PhoneStatus::INCOMING, 0, "3", "Third", "");
  ASSERT_TRUE(s.status->sendPhoneStatus(status));
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) { return d.hasCall; }));
  InstrumentCluster::Data data = s.cluster().data();
  // Only the first of the three calls is stored: IN_CALL becomes state 1 and its 125 seconds are
  // drawn as 2:05.
  EXPECT_EQ(data.callState, 1);
  EXPECT_EQ(data.callDurationSeconds, 125u);
  EXPECT_EQ(data.callerNumber, "+33 1 23 45");
  EXPECT_EQ(data.callerId, "Zoë Ünal");
  EXPECT_EQ(data.callerNumberType, "mobile");
  EXPECT_EQ(data.signalStrength, -1);

  // Navigation inactive: only the phone pane, at the window's bottom.
  s.cluster().drawScreen();
  EXPECT_EQ(lineTexts(s.cluster()),
            (std::vector<std::string>{"signal strength: unknown", "State: IN_CALL, duration: 2:05",
                                      "Number: +33 1 23 45", "Caller id: Zoë Ünal (mobile)"}));
  const auto& lines = s.cluster().drawnLines();
  ASSERT_EQ(lines.size(), 4u);
  // With navigation inactive, the four phone lines fill the bottom of the 600-high window, from y
  // 510 to 570.
  EXPECT_EQ(lines[0].rect.y, 510);
  EXPECT_EQ(lines[3].rect.y, 570);

  // No call: "No calls", the signal strength as sent, the old call kept.
  ovra::PhoneStatus none;
  none.set_signal_strength(3);
  ASSERT_TRUE(s.status->sendPhoneStatus(none));
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) { return !d.hasCall; }));
  data = s.cluster().data();
  EXPECT_EQ(data.signalStrength, 3);
  // A status without calls clears hasCall but keeps the old caller's fields; only "No calls" is
  // drawn, in 32 point.
  EXPECT_EQ(data.callerId, "Zoë Ünal");
  s.cluster().drawScreen();
  EXPECT_EQ(lineTexts(s.cluster()),
            (std::vector<std::string>{"signal strength: 3", "No calls"}));
  EXPECT_EQ(s.cluster().drawnLines()[1].pointSize, 32);

  // A call that lacks its duration refuses the whole status.
  ovra::PhoneStatus broken;
  broken.add_calls()->set_phone_state(ovra::PhoneStatus::IN_CALL);
  // SerializePartialAsString lets a message leave out a required field. The program refuses it
  // with an unexpected-message reply, and hasCall stays false.
  ASSERT_TRUE(s.phone->sendPayload(StatusPhone::kPhoneChannel,
                                   phonepeer::makePayload(ovra::PHONE_STATUS,
                                                          broken.SerializePartialAsString())));
  ASSERT_TRUE(s.phone->readUnexpectedMessage(StatusPhone::kPhoneChannel)) << s.phone->lastError();
  EXPECT_FALSE(s.cluster().data().hasCall);
}

TEST_F(StatusWindowTest, PhoneOnlyWindowIsAHundredHigh) {
  StatusSession s({{"phonecluster", "true"}});
  ASSERT_TRUE(s.start());
  EXPECT_FALSE(s.services.navigation);
  ASSERT_TRUE(s.services.phone);
  ovra::PhoneStatus status;
  status.set_signal_strength(4);
  ASSERT_TRUE(s.status->sendPhoneStatus(status));
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) { return d.signalStrength == 4; }));
  s.cluster().drawScreen();
  int width = 0;
  int height = 0;
  // With only the phone service the window is 600 by 100 and its first line starts at y 10.
  s.cluster().getWindowSize(&width, &height);
  EXPECT_EQ(width, 600);
  EXPECT_EQ(height, 100);
  ASSERT_FALSE(s.cluster().drawnLines().empty());
  EXPECT_EQ(s.cluster().drawnLines()[0].rect.y, 10);
}

// ---------------------------------------------------------------------------
// Playback

TEST_F(StatusWindowTest, PlaybackWindowShowsUtf8Text) {
  StatusSession s({{"playbackstatus", "true"}});
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.services.playback);

  // Metadata first: it is drawn below two empty lines.
  ovra::MediaPlaybackMetadata metadata;
  metadata.set_song("Jóga");
  metadata.set_artist("Björk");
  metadata.set_album("Homogenic 漢字");
  metadata.set_album_art(phonepeer::makePng(4, 4, 1, 2, 3));
  metadata.set_playlist("Mix");
  metadata.set_duration_seconds(305);
  metadata.set_rating(-1);
  ASSERT_TRUE(s.status->sendPlaybackMetadata(metadata));
  // The song, album, artist, playlist, length and rating lines follow a leading newline. 305
  // seconds are drawn as 5m5s, rating -1 is printed as sent, and the album art adds no text.
  const std::string metadataText =
      "\nSong: Jóga\nAlbum: Homogenic 漢字\nArtist: Björk\nPlaylist: Mix\nLength: 5m5s\nRating: -1";
  ASSERT_TRUE(waitFor([&] { return s.playback().metadataText() == metadataText; }));
  // With no status yet the status part is empty, so the whole text starts with two newlines.
  EXPECT_EQ(s.playback().text(), "\n" + metadataText);

  ovra::MediaPlaybackStatus status;
  status.set_state(ovra::MediaPlaybackStatus::PAUSED);
  ASSERT_TRUE(s.status->sendPlaybackStatus(status));
  status.set_state(ovra::MediaPlaybackStatus::PLAYING);
  status.set_media_source("Radio");
  status.set_playback_seconds(125);
  status.set_shuffle(true);
  ASSERT_TRUE(s.status->sendPlaybackStatus(status));
  const std::string statusText =
      "State: PLAYING\nSource: Radio\nCurrent Playback: 2m5s\nShuffle: on\nRepeat: off\n"
      "Repeat One: off";
  // Both statuses go out in order, so waiting for the PLAYING text means the PAUSED one was
  // handled first. 125 s gives 2m5s; unset repeat flags read "off".
  ASSERT_TRUE(waitFor([&] { return s.playback().statusText() == statusText; }));

  // The window shows exactly what SDL_ttf renders of the UTF-8 text.
  s.playback().drawScreen();
  int width = 0;
  int height = 0;
  const std::vector<uint32_t> shown =
      opaque(windowPixels(s.playback().getWindowID(), &width, &height));
  ASSERT_EQ(width, 400);
  ASSERT_EQ(height, 250);
  TTF_Font* font = s.app->getMessageFont(15);
  ASSERT_NE(font, nullptr);
  const std::string text = statusText + "\n" + metadataText;
  // Builds the expected window: the rendered text blitted at the origin of a black 400 by 250
  // canvas, rows copied without pitch padding. It frees the rendered surface it is given.
  auto expectedPixels = [&](SDL_Surface* rendered) {
    SDL_Surface* canvas = SDL_CreateRGBSurfaceWithFormat(0, 400, 250, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(canvas, nullptr, rgba(0, 0, 0, 255));
    SDL_BlitSurface(rendered, nullptr, canvas, nullptr);
    std::vector<uint32_t> pixels(400 * 250);
    for (int y = 0; y < 250; ++y) {
      std::memcpy(&pixels[y * 400], static_cast<uint8_t*>(canvas->pixels) + y * canvas->pitch,
                  400 * 4);
    }
    SDL_FreeSurface(canvas);
    SDL_FreeSurface(rendered);
    return opaque(pixels);
  };
  const SDL_Color colour = {200, 200, 200, 0};
  const std::vector<uint32_t> utf8 =
      expectedPixels(TTF_RenderUTF8_Blended_Wrapped(font, text.c_str(), colour, 400));
  const std::vector<uint32_t> latin1 =
      expectedPixels(TTF_RenderText_Blended_Wrapped(font, text.c_str(), colour, 400));
  // The window matches the UTF-8 rendering and not the Latin-1 one, so the text is handed to
  // SDL_ttf as UTF-8.
  EXPECT_TRUE(shown == utf8);
  EXPECT_FALSE(shown == latin1);

  // Nothing changed: the window is not drawn again.
  SDL_Window* window = SDL_GetWindowFromID(static_cast<Uint32>(s.playback().getWindowID()));
  // A white draw colour would show if drawScreen cleared and drew again; the unchanged pixels
  // prove it skipped the drawing.
  SDL_SetRenderDrawColor(SDL_GetRenderer(window), 255, 255, 255, 255);
  s.playback().drawScreen();
  EXPECT_TRUE(opaque(windowPixels(s.playback().getWindowID(), &width, &height)) == utf8);
}

// ---------------------------------------------------------------------------
// Hostile input

TEST_F(StatusWindowTest, HostileInputIsBoundedAndShownLiterally) {
  StatusSession s({{"instrumentcluster", "true"}, {"playbackstatus", "true"}});
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.status->sendNavigationStatus(ovra::NavigationStatus::ACTIVE));

  // A 2 MB road of two-byte characters, and pictures that claim a huge size
  // or end early.
  std::string road = "ab";
  // "ab" plus a million two-byte é characters: 2,000,002 bytes.
  for (int i = 0; i < 1000000; ++i) road += "\xC3\xA9";
  const std::string png = phonepeer::makePng(16, 16, 0, 0, 255);
  // One picture whose header claims 100000 by 100000 pixels and one cut in half; after both, the
  // stored picture must be empty.
  for (const std::string& image :
       {testsupport::pngWithSize(png, 100000, 100000), png.substr(0, png.size() / 2)}) {
    ovra::NavigationNextTurnEvent turn;
    turn.set_road(road);
    turn.set_image(image);
    ASSERT_TRUE(s.status->sendNextTurn(turn));
  }
  // Distances beyond the 32-bit range of thousandths.
  ovra::NavigationNextTurnDistanceEvent distance;
  distance.set_distance_meters(INT_MAX);
  distance.set_time_to_turn_seconds(INT_MIN);
  distance.set_display_distance_unit(ovra::NavigationNextTurnDistanceEvent::KILOMETERS);
  ASSERT_TRUE(s.status->sendTurnDistance(distance));
  // turnEvent 0 because these turns set no event, and KILOMETERS is stored as unit 2; together
  // they show the last message arrived.
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) {
    return d.turnEvent == 0 && d.displayDistanceUnits == 2;
  }));
  InstrumentCluster::Data data = s.cluster().data();
  EXPECT_FALSE(data.turnImage);
  // INT_MAX metres in thousandths would overflow an int, so the stored display distance stays at
  // INT_MAX and the big number draws its whole part, 2147483.
  EXPECT_EQ(data.displayDistanceE3, INT_MAX);
  EXPECT_LE(data.road.size(), InstrumentCluster::kLineLimit);
  s.cluster().drawScreen();
  std::vector<std::string> texts = lineTexts(s.cluster());
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[0], "2147483");
  // 198 bytes are "ab" plus 98 whole é characters, so the cut never splits a character.
  EXPECT_EQ(texts[2].size(), 198u);
  EXPECT_TRUE(validUtf8Prefix(texts[2], road));
  EXPECT_EQ(texts[4], "dist: 2147483647m(disp: 2147483647), time: -2147483648s");

  distance.set_distance_meters(INT_MIN);
  ASSERT_TRUE(s.status->sendTurnDistance(distance));
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) {
    // The low side is held at INT_MIN the same way.
    return d.displayDistanceE3 == INT_MIN;
  }));

  // A phone that sends format directives and the extremes of its numbers.
  ovra::PhoneStatus status;
  status.set_signal_strength(4294967295u);
  *status.add_calls() = phonepeer::makeCall(ovra::PhoneStatus::MUTED, 4294967295u, "%n%n%n",
                                            "%s%s%s%s", "%x %d");
  ASSERT_TRUE(s.status->sendPhoneStatus(status));
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) { return d.hasCall; }));
  s.cluster().drawScreen();
  texts = lineTexts(s.cluster());
  ASSERT_GE(texts.size(), 4u);
  // Format directives come out literally. The 32-bit maximum duration, 4294967295 s, is 71582788
  // minutes and 15 seconds.
  EXPECT_EQ(std::vector<std::string>(texts.end() - 4, texts.end()),
            (std::vector<std::string>{"signal strength: 4294967295",
                                      "State: MUTED, duration: 71582788:15", "Number: %n%n%n",
                                      "Caller id: %s%s%s%s (%x %d)"}));
  // A negative display distance draws no big number: the road comes first.
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_TRUE(validUtf8Prefix(texts[0], road));
  EXPECT_EQ(texts[2], "dist: -2147483648m(disp: -2147483648), time: -2147483648s");

  // Playback texts of megabytes are cut too.
  ovra::MediaPlaybackMetadata metadata;
  metadata.set_song(std::string(2 * 1000 * 1000, 's'));
  metadata.set_artist("%s%n");
  ASSERT_TRUE(s.status->sendPlaybackMetadata(metadata));
  ASSERT_TRUE(waitFor([&] { return !s.playback().metadataText().empty(); }));
  const std::string text = s.playback().metadataText();
  EXPECT_EQ(text.substr(0, 8), "\nSong: s");
  // Two million bytes of song are cut to a text under 400 bytes, and the later artist line is
  // still present.
  EXPECT_LT(text.size(), 400u);
  EXPECT_NE(text.find("\nArtist: %s%n\n"), std::string::npos);
  s.playback().drawScreen();

  // Undecodable bytes are refused with the notice.
  ASSERT_TRUE(s.phone->sendPayload(StatusPhone::kPlaybackChannel,
                                   phonepeer::makePayload(ovra::MEDIA_PLAYBACK_STATUS, "\xff")));
  // A single 0xFF byte cannot be decoded, so the program answers with the unexpected-message
  // notice on the playback channel.
  ASSERT_TRUE(s.phone->readUnexpectedMessage(StatusPhone::kPlaybackChannel))
      << s.phone->lastError();
}

TEST_F(StatusWindowTest, LongCueTextsAreCutInTheNavigationStateLayout) {
  StatusSession s({{"navcluster", "true"}});
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.status->sendNavigationStatus(ovra::NavigationStatus::ACTIVE));
  std::string cue = "x";
  // A leading "x" then a million three-byte characters: 3,000,001 bytes for both the cue and the
  // road.
  for (int i = 0; i < 1000000; ++i) cue += "\xE6\xBC\xA2";  // 3 MB of 漢
  ovra::NavigationState state;
  ovra::NavigationStep* step = state.add_steps();
  step->mutable_cue()->add_alternate_text(cue);
  step->mutable_road()->set_name(cue);
  ASSERT_TRUE(s.status->sendNavigationState(state));
  ASSERT_TRUE(s.waitForData([](const InstrumentCluster::Data& d) {
    return d.navigationStatus == 1 && d.navigationState.steps_size() == 1;
  }));
  s.cluster().drawScreen();
  const std::vector<std::string> texts = lineTexts(s.cluster());
  ASSERT_EQ(texts.size(), 2u);
  for (const std::string& text : texts) {
    EXPECT_LE(text.size(), InstrumentCluster::kLineLimit);
    // The label ends at the first ": "; what follows must be a prefix of the cue cut at a
    // character boundary.
    const std::string label = text.substr(0, text.find(": ") + 2);
    EXPECT_TRUE(validUtf8Prefix(text.substr(label.size()), cue)) << label;
  }
  EXPECT_EQ(texts[0].substr(0, 16), "step road name: ");
  EXPECT_EQ(texts[1].substr(0, 5), "cue: ");
}

// ---------------------------------------------------------------------------
// Lifetime

TEST_F(StatusWindowTest, CallbacksAfterTheWindowIsGoneReachNothing) {
  StatusSession s({{"instrumentcluster", "true"}, {"playbackstatus", "true"}});
  // Only init, with no connection: the callback objects are taken from the endpoints and held in
  // shared pointers, so they outlive the windows.
  s.app = std::make_unique<SdlApp>("olvane", true, s.configuration);
  ASSERT_TRUE(s.app->init());
  std::shared_ptr<INavigationStatusCallbacks> navigation =
      s.app->getInstrumentCluster()->navigationEndpoint()->mCallbacks;
  std::shared_ptr<IMediaPlaybackStatusCallbacks> playback =
      s.app->getPlaybackStatus()->endpoint()->mCallbacks;

  // A reader that keeps calling while the windows go.
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  // Plays a reader thread calling every callback in a loop; calls % 4 cycles the navigation status
  // through 0 to 3. The phone callback is reached through InstrumentClusterCallbacks, the object's
  // own class.
  std::thread reader([&] {
    MediaPlaybackStatusStruct status;
    PhoneStatusStruct phone;
    phone.calls.resize(1);
    while (!stop) {
      navigation->navigationStatusCallback(calls % 4);
      navigation->navigationNextTurnCallback("road", 1, 4, "", 0, 0);
      std::static_pointer_cast<IPhoneStatusCallbacks>(
          std::static_pointer_cast<InstrumentClusterCallbacks>(navigation))
          ->phoneStatusCallback(phone);
      playback->mediaPlaybackStatusCallback(status);
      ++calls;
    }
  });
  ASSERT_TRUE(waitFor([&] { return calls > 100; }));
  // Shutdown runs while the reader keeps calling. Afterwards both getters return null, and at
  // least 100 more rounds must pass without harm.
  s.app->shutdown();
  EXPECT_EQ(s.app->getInstrumentCluster(), nullptr);
  EXPECT_EQ(s.app->getPlaybackStatus(), nullptr);
  const long atShutdown = calls;
  ASSERT_TRUE(waitFor([&] { return calls > atShutdown + 100; }));
  stop = true;
  reader.join();

  // Once detached, a call posts no redraw either.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  // After shutdown a callback posts no user event, so a redraw can never reach a window that is
  // gone.
  navigation->navigationStatusCallback(1);
  playback->mediaPlaybackMetadataCallback(MediaPlaybackMetadataStruct());
  SDL_Event event;
  EXPECT_EQ(SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT), 0);
}

TEST_F(StatusWindowTest, ACallbackAsksTheMainLoopForARedraw) {
  StatusSession s({{"phonecluster", "true"}, {"playbackstatus", "true"}});
  s.app = std::make_unique<SdlApp>("olvane", true, s.configuration);
  ASSERT_TRUE(s.app->init());
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  // The callbacks run on another thread, as a network reader would call them.
  std::thread reader([&] {
    s.app->getInstrumentCluster()->phoneStatusCallback(PhoneStatusStruct());
    MediaPlaybackStatusStruct status;
    s.app->getPlaybackStatus()->mediaPlaybackStatusCallback(status);
  });
  reader.join();
  std::vector<int> windows;
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT) == 1) {
    EXPECT_EQ(event.user.code, kUserEventRedraw);
    windows.push_back(static_cast<int>(event.user.windowID));
  }
  // One redraw event per call, in call order, each carrying its window's id: the cluster's, then
  // the playback window's.
  EXPECT_EQ(windows, (std::vector<int>{s.app->getInstrumentCluster()->getWindowID(),
                                       s.app->getPlaybackStatus()->getWindowID()}));
  // The main loop routes it as a redraw.
  bool redraw = false;
  event.type = SDL_USEREVENT;
  event.user.code = kUserEventRedraw;
  s.app->dispatchEvent(event, &redraw);
  EXPECT_TRUE(redraw);
}

// ---------------------------------------------------------------------------
// The real program

TEST(StatusProgramTest, DiscoveryCarriesTheStatusServices) {
  olvanetest::OlvaneProcess olvane;
  auto listener = phonepeer::TcpListener::open();
  ASSERT_TRUE(listener);
  // navstatusconfig changes the announced navigation settings: a 250 ms minimum interval and type
  // ENUM, with no image options.
  const std::string config = olvane.writeConfig(
      "headunit.ini", "instrumentcluster=true\nplaybackstatus=true\nnavstatusconfig=250,2,64,96,24");
  ASSERT_TRUE(olvane.start({"-c", config, "-a", "127.0.0.1:" + std::to_string(listener->port())}));
  auto stream = listener->accept(kWait);
  ASSERT_TRUE(stream) << olvane.err();
  PhonePeer phone(std::move(stream));
  ASSERT_TRUE(phone.establish()) << phone.lastError() << olvane.err();
  auto discovery = phone.discover();
  ASSERT_TRUE(discovery) << phone.lastError();
  const phonepeer::StatusServices services = phonepeer::findStatusServices(*discovery);
  ASSERT_TRUE(services.navigation && services.phone && services.playback);
  // Service ids follow each other: navigation, phone, then playback.
  EXPECT_EQ(*services.phone, *services.navigation + 1);
  EXPECT_EQ(*services.playback, *services.phone + 1);
  for (const ovra::Service& service : discovery->services()) {
    if (service.has_navigation_status_service()) {
      EXPECT_EQ(service.navigation_status_service().ShortDebugString(),
                "minimum_interval_ms: 250 type: ENUM");
    }
  }
  // The program takes a status on its windows and ends cleanly.
  StatusPhone status(phone);
  ASSERT_TRUE(status.openChannels(services)) << phone.lastError();
  ovra::PhoneStatus call;
  *call.add_calls() = phonepeer::makeCall(ovra::PhoneStatus::INCOMING, 5, "1", "Ann", "home");
  ASSERT_TRUE(status.sendPhoneStatus(call));
  ASSERT_TRUE(status.sendNavigationStatus(ovra::NavigationStatus::REROUTING));
  // After the statuses reach its windows, a bye-bye request from the phone must end the program
  // with status 0 within the wait.
  ASSERT_TRUE(phone.sendByeByeRequest(ovra::USER_SELECTION));
  const auto exit = olvane.waitExit(kWait);
  ASSERT_TRUE(exit.has_value()) << olvane.err();
  EXPECT_EQ(*exit, 0) << olvane.err();
}

}  // namespace
