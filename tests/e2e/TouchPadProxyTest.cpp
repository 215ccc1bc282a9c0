// The touchpad proxy against a fake touchpad application on a loopback port:
// the handshake and its failures, the finger lines turned into touchpad
// reports (y flipped, coordinates kept on the pad, the changed finger's
// position as action index), malformed and over-long lines; then the real
// program relaying a touchpad application to the phone-side test peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "InputSource.h"
#include "MessageRouter.h"
#include "OlvaneProcess.h"
#include "PeerInput.h"
#include "PeerServices.h"
#include "PeerTransport.h"
#include "PhonePeer.h"
#include "PollUntil.h"
#include "RefusingPort.h"
#include "TestTime.h"
#include "TouchPad.h"
#include "TouchPadProxy.h"
#include "UnreadBytes.h"
#include "protos.pb.h"

namespace {

using olvanetest::Millis;
using phonepeer::PhonePeer;
using phonepeer::TcpListener;
using phonepeer::TcpTransport;

// The longest wait for something that must happen.
const Millis kWait = testsupport::deadline();

// Takes what the input source sends and keeps its input reports as text.
class RecordingRouter : public MessageRouter {
 public:
  int queueOutgoing(unsigned char /*channel*/, void* data, size_t length) override {
    ovra::InputReport report;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> lock(mLock);
    if (length < 2 || ((bytes[0] << 8) | bytes[1]) != ovra::INPUT_MESSAGE_INPUT_REPORT ||
        !report.ParseFromArray(bytes + 2, static_cast<int>(length - 2))) {
      mReports.push_back("not an input report");
    } else {
      mReports.push_back(phonepeer::describeInputReport(report));
    }
    mChanged.notify_all();
    return ovra::STATUS_SUCCESS;
  }

  // Waits until `count` reports have been sent and returns all of them.
  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mLock);
    mChanged.wait_for(lock, kWait, [&] { return mReports.size() >= count; });
    return mReports;
  }
  std::vector<std::string> reports() {
    std::lock_guard<std::mutex> lock(mLock);
    return mReports;
  }

 private:
  // Guards mReports; the proxy's thread adds, the test reads.
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<std::string> mReports;
};

const std::string kFailure =
    "[E]: Failed to init touchpad proxy. Remember to start the service in the touchpad app and "
    "run:\n  lopa forward tcp:PORT tcp:PORT\n";

std::string failureFor(int port) {
  std::string text = kFailure;
  for (size_t at; (at = text.find("PORT")) != std::string::npos;) {
    text.replace(at, 4, std::to_string(port));
  }
  return text;
}

// A fake touchpad application on a loopback port, the proxy connected to it,
// and the main display's input source with its channel open.
struct ProxyHarness {
  ProxyHarness() : source(2, &router) {
    source.onChannelOpened(1);
    if (listener) proxy = std::make_unique<TouchPadProxy>(listener->port());
  }
  ~ProxyHarness() {
    if (proxy) proxy->destroy();
  }

  // The proxy's init while the application accepts it and sends the
  // handshake text (none when empty); what the application got back is kept
  // in `acknowledgement`.
  bool connect(const std::string& handshake) {
    return connect(std::vector<std::string>{handshake});
  }
  // The same with the handshake text in pieces, each sent once the proxy
  // has read the ones before it, so that each reaches it in a receive of
  // its own.
  bool connect(const std::vector<std::string>& pieces) {
    auto init = std::async(std::launch::async, [this] { return proxy->init(); });
    app = listener->accept(kWait);
    for (size_t i = 0; app && i < pieces.size(); ++i) {
      if (pieces[i].empty()) continue;
      if (i > 0) {
        testsupport::pollUntil([&] { return testsupport::unreadBytes(app->fd()) <= 0; }, kWait);
      }
      app->write(pieces[i].data(), pieces[i].size());
    }
    const bool result = init.get();
    if (app) {
      char byte = 0;
      size_t got = 0;
      acknowledgement.clear();
      while (app->read(&byte, 1, &got, Millis(result ? 2000 : 0)) == phonepeer::ReadStatus::Data &&
             got == 1) {
        acknowledgement += byte;
        if (result) break;
      }
    }
    return result;
  }

  // Connects with a 1024 x 600 pad and starts the thread.
  void start() {
    ASSERT_TRUE(connect("1024, 600, 120, 70"));
    touchpad = std::make_unique<TouchPad>(&source, false, false, proxy->getWidth(),
                                          proxy->getHeight(), proxy->getPhysicalWidth(),
                                          proxy->getPhysicalHeight(), false, false);
    proxy->start(touchpad.get());
  }

  void send(const std::string& lines) { ASSERT_TRUE(app->write(lines.data(), lines.size())); }

  std::unique_ptr<TcpListener> listener = TcpListener::open();
  RecordingRouter router;
  InputSource source;
  std::unique_ptr<TouchPadProxy> proxy;
  std::unique_ptr<TcpTransport> app;
  std::unique_ptr<TouchPad> touchpad;
  std::string acknowledgement;
};

// ---------------------------------------------------------------------------
// Handshake

TEST(TouchPadProxyHandshake, SizesAreTakenAndAcknowledgedWithOneByte) {
  ProxyHarness h;
  ASSERT_TRUE(h.proxy);
  ASSERT_TRUE(h.connect("1024, 600, 120, 70"));
  EXPECT_EQ(h.acknowledgement, std::string(1, '\x01'));
  EXPECT_EQ(h.proxy->getWidth(), 1024);
  EXPECT_EQ(h.proxy->getHeight(), 600);
  EXPECT_EQ(h.proxy->getPhysicalWidth(), 120);
  EXPECT_EQ(h.proxy->getPhysicalHeight(), 70);

  // The windowless touchpad describes the pad in the input source.
  TouchPad touchpad(&h.source, true, false, 1024, 600, 120, 70, false, true);
  EXPECT_TRUE(h.source.mHasTouchPad);
  EXPECT_EQ(h.source.mTouchPadWidth, 1024);
  EXPECT_EQ(h.source.mTouchPadHeight, 600);
  EXPECT_EQ(h.source.mTouchPadPhysicalWidth, 120);
  EXPECT_EQ(h.source.mTouchPadPhysicalHeight, 70);
  EXPECT_EQ(h.source.mTouchPadSensitivity, 5);
  EXPECT_TRUE(h.source.mTouchPadUiNavigation);
  EXPECT_FALSE(h.source.mTouchPadUiAbsolute);
  EXPECT_TRUE(h.source.mTouchPadTapAsSelect);
  EXPECT_EQ(touchpad.getWindowID(), -1);
  int width = 1;
  int height = 1;
  touchpad.getWindowSize(&width, &height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
}

struct HandshakeCase {
  const char* name;
  std::string text;  // empty: the application sends nothing
  bool accepted;
};

class TouchPadProxyHandshakeTable : public ::testing::TestWithParam<HandshakeCase> {};

// Connects with the handshake in `pieces` and checks the outcome: accepted
// with the one-byte acknowledgement and nothing logged, or refused without
// acknowledgement, the connection closed, and the hint. The proxy's result.
bool expectHandshake(ProxyHarness& h, const std::vector<std::string>& pieces, bool expected) {
  testing::internal::CaptureStderr();
  const bool accepted = h.connect(pieces);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(accepted, expected) << err;
  if (expected) {
    EXPECT_EQ(h.acknowledgement, std::string(1, '\x01'));
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(h.acknowledgement, "");
    EXPECT_EQ(err, failureFor(h.listener->port()));
  }
  return accepted;
}

TEST_P(TouchPadProxyHandshakeTable, AcceptsOnlyFourIntegers) {
  const HandshakeCase& c = GetParam();
  ProxyHarness h;
  ASSERT_TRUE(h.proxy);
  expectHandshake(h, {c.text}, c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TouchPadProxyHandshakeTable,
    ::testing::Values(HandshakeCase{"WithoutSpaces", "800,480,60,40", true},
                      HandshakeCase{"TrailingText", "800, 480, 60, 40\n", true},
                      HandshakeCase{"NothingSent", "", false},
                      HandshakeCase{"ThreeIntegers", "1024, 600, 120", false},
                      HandshakeCase{"NotANumber", "wide, 600, 120, 70", false},
                      HandshakeCase{"SpaceBeforeComma", "1024 , 600, 120, 70", false},
                      HandshakeCase{"NumberBeyondInt", "99999999999, 600, 120, 70", false},
                      HandshakeCase{"ZeroWidth", "0, 600, 120, 70", false},
                      HandshakeCase{"NegativeHeight", "1024, -600, 120, 70", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The application's stream may bring the handshake in several pieces (the
// debug bridge's forwarding splits it): they are read up to the line end,
// or, without one, until the application pauses; no more than the longest
// handshake is taken.
struct PiecesCase {
  const char* name;
  std::vector<std::string> pieces;
  bool accepted;
};

void PrintTo(const PiecesCase& c, std::ostream* out) { *out << c.name; }

class TouchPadProxyHandshakePieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(TouchPadProxyHandshakePieces, AreJoinedUpToTheLineEnd) {
  const PiecesCase& c = GetParam();
  ProxyHarness h;
  ASSERT_TRUE(h.proxy);
  if (expectHandshake(h, c.pieces, c.accepted) && c.accepted) {
    EXPECT_EQ(h.proxy->getWidth(), 1024);
    EXPECT_EQ(h.proxy->getHeight(), 600);
    EXPECT_EQ(h.proxy->getPhysicalWidth(), 120);
    EXPECT_EQ(h.proxy->getPhysicalHeight(), 70);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, TouchPadProxyHandshakePieces,
    ::testing::Values(
        PiecesCase{"SplitInsideNumbers", {"1024, 6", "00, 12", "0, 70\n"}, true},
        PiecesCase{"OneByteAtATime", {"1", "0", "2", "4", ",", " ", "600, 120, 70", "\n"}, true},
        PiecesCase{"WithoutLineEnd", {"1024, 600,", " 120, 70"}, true},
        // 50 bytes are taken; the last two numbers lie beyond them.
        PiecesCase{"LongerThanTheLongest",
                   {"1024, 600, ", std::string(39, ' '), "120, 70\n"},
                   false},
        PiecesCase{"StopsShort", {"1024, 600, ", "120"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A handshake that keeps coming in a byte at a time is refused once the
// handshake's deadline has passed, although the application never pauses
// for long: it would reach its line end only long after that.
TEST(TouchPadProxyHandshake, ApplicationThatNeverFinishesIsRefused) {
  ProxyHarness h;
  ASSERT_TRUE(h.proxy);
  testing::internal::CaptureStderr();
  auto init = std::async(std::launch::async, [&h] { return h.proxy->init(); });
  h.app = h.listener->accept(kWait);
  ASSERT_TRUE(h.app);
  // 200 ms a byte: 49 bytes take ten seconds, twice the deadline.
  const std::string text = std::string(30, ' ') + "1024, 600, 120, 70\n";
  size_t sent = 0;
  while (sent < text.size() &&
         init.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout) {
    h.app->write(&text[sent], 1);
    ++sent;
  }
  const bool accepted = init.get();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(accepted);
  EXPECT_EQ(err, failureFor(h.listener->port()));
}

TEST(TouchPadProxyHandshake, NoApplicationListening) {
  e2etest::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  for (int port : {static_cast<int>(refusing.port()), 70000, -5}) {
    TouchPadProxy proxy(port);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(proxy.init()) << port;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failureFor(port));
    proxy.destroy();
  }
}

// ---------------------------------------------------------------------------
// Finger lines

struct LinesCase {
  const char* name;
  std::string lines;                  // sent in one write
  std::vector<std::string> reports;   // as describeInputReport writes them, y flipped
  int warnings;                       // malformed-line warnings
};

// Eleven fingers go down in one line (only ten are tracked), then finger 0
// moves and the others keep their state.
LinesCase tenFingers() {
  LinesCase c{"TenFingersAtMost", std::string(11, '1') + ",", {}, 0};
  std::string pointers;
  for (int finger = 0; finger <= 10; ++finger) {
    c.lines += "0," + std::to_string(finger) + "," + std::to_string(finger) + ",";
    if (finger == 10) break;
    // y is flipped and kept on the pad: 600 - 0 becomes 599.
    pointers += " " + std::to_string(finger) + ":(" + std::to_string(finger) + "," +
                std::to_string(std::min(599, 600 - finger)) + ")";
    c.reports.push_back("touchpad DOWN " + std::to_string(finger) + " [" + pointers.substr(1) +
                        "]");
  }
  c.lines += "\n00000000001,0,1,0,\n";
  c.reports.push_back("touchpad MOVED 0 [0:(1,599)" + pointers.substr(pointers.find(" 1:(")) +
                      "]");
  return c;
}

class TouchPadProxyLines : public ::testing::TestWithParam<LinesCase> {};

// Every case ends with a line that reports, so that its report shows that
// every line before it has been read.
TEST_P(TouchPadProxyLines, BecomeTouchpadReports) {
  const LinesCase& c = GetParam();
  ProxyHarness h;
  ASSERT_TRUE(h.proxy);
  testing::internal::CaptureStderr();
  h.start();
  h.send(c.lines);
  const auto reports = h.router.waitFor(c.reports.size());
  h.proxy->destroy();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reports, c.reports);
  const std::string warning = "[W]: Malformed touchpad data line, dropping the rest of it.\n";
  EXPECT_EQ(olvanetest::countOf(err, warning), static_cast<size_t>(c.warnings)) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TouchPadProxyLines,
    ::testing::Values(
        LinesCase{"TwoFingersDownAndUp",
                  "01,0,10,20,0,30,40,\n"
                  "11,0,10,20,0,30,40,\n"
                  "10,0,10,20,0,30,40,\n",
                  {"touchpad DOWN 0 [0:(10,580)]",
                   "touchpad DOWN 1 [0:(10,580) 1:(30,560)]",
                   "touchpad UP 0 [0:(10,580) 1:(30,560)]"},
                  0},
        LinesCase{"MoveOnlyWhenThePositionChanges",
                  "1,0,10,20,\n"
                  "1,0,10,20,\n"
                  "1,7,11,20,\n"
                  "0,0,99,99,\n",
                  {"touchpad DOWN 0 [0:(10,580)]",
                   "touchpad MOVED 0 [0:(11,580)]",
                   "touchpad UP 0 [0:(11,580)]"},
                  0},
        // The action index is the changed finger's place among the pointers,
        // also when lower fingers are up.
        LinesCase{"ActionIndexIsThePointersPosition",
                  "10,0,0,0,0,30,40,\n"
                  "11,0,5,6,0,30,40,\n"
                  "01,0,5,6,0,30,40,\n",
                  {"touchpad DOWN 0 [1:(30,560)]",
                   "touchpad DOWN 0 [0:(5,594) 1:(30,560)]",
                   "touchpad UP 1 [0:(5,594) 1:(30,560)]"},
                  0},
        LinesCase{"CoordinatesStayOnThePad",
                  "1,0,-5,700,\n"
                  "1,0,5000,-10,\n"
                  "1,0,-2147483648,-2147483648,\n"
                  "1,0,2147483647,2147483647,\n",
                  {"touchpad DOWN 0 [0:(0,0)]",
                   "touchpad MOVED 0 [0:(1023,599)]",
                   "touchpad MOVED 0 [0:(0,599)]",
                   "touchpad MOVED 0 [0:(1023,0)]"},
                  0},
        LinesCase{"LongStateFieldDoesNotOverflow",
                  std::string(100, '1') + ",0,1,2,\n",
                  {"touchpad DOWN 0 [0:(1,598)]"},
                  0},
        LinesCase{"StateOnlyLineChangesNothing",
                  "1,0,10,20,\n"
                  "0\n"
                  "0,0,10,20,\n",
                  {"touchpad DOWN 0 [0:(10,580)]", "touchpad UP 0 [0:(10,580)]"},
                  0},
        LinesCase{"OtherCharactersMeanUp",
                  "x1,0,1,1,0,2,2,\n"
                  "2a,0,1,1,0,2,2,\n",
                  {"touchpad DOWN 0 [0:(1,599)]", "touchpad UP 0 [0:(1,599)]"},
                  0},
        LinesCase{"SpacesAndAMissingLastCommaAreRead",
                  "1, 0, 10, 20\n"
                  "1,0,11,20, \r\n",
                  {"touchpad DOWN 0 [0:(10,580)]", "touchpad MOVED 0 [0:(11,580)]"},
                  0},
        tenFingers(),
        // A malformed group ends the line; the fingers before it count, the
        // ones after it keep their state.
        LinesCase{"MalformedGroupEndsTheLine",
                  "11,0,1,2,x,3,4,\n"
                  "11,0,1,2,0,3\n"
                  "1,0,99999999999,2,\n"
                  "11,0,1,2,0,3,4,\n",
                  {"touchpad DOWN 0 [0:(1,598)]", "touchpad DOWN 1 [0:(1,598) 1:(3,596)]"},
                  3},
        LinesCase{"ZeroByteInALineIsMalformed",
                  std::string("1,0,1\0,2,\n1,0,1,2,\n", 19),
                  {"touchpad DOWN 0 [0:(1,598)]"},
                  1},
        LinesCase{"LineOfTheLongestLength",
                  "1,0,1,2," + std::string(256 - 8, ' ') + "\n1,0,3,2,\n",
                  {"touchpad DOWN 0 [0:(1,598)]", "touchpad MOVED 0 [0:(3,598)]"},
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The stream

TEST(TouchPadProxyStream, LinesSplitAcrossReceivesAreJoined) {
  ProxyHarness h;
  ASSERT_TRUE(h.proxy);
  h.start();
  h.send("1,0,1");
  h.send("0,20,\n1,0,");
  h.send("11,20,\n");
  EXPECT_EQ(h.router.waitFor(2),
            (std::vector<std::string>{"touchpad DOWN 0 [0:(10,580)]",
                                      "touchpad MOVED 0 [0:(11,580)]"}));
}

// A line beyond the longest length is refused with its warning and the
// proxy stops reading; what follows it is never reported. The application
// then goes away, and destroy ends the proxy all the same.
TEST(TouchPadProxyStream, OverLongLineEndsTheProxy) {
  ProxyHarness h;
  ASSERT_TRUE(h.proxy);
  testing::internal::CaptureStderr();
  h.start();
  h.send("1,0,1,2,\n1,0,1,2," + std::string(TouchPadProxy::kMaxLineLength - 8 + 1, ' ') +
         "\n1,0,5,2,\n");
  EXPECT_EQ(h.router.waitFor(1), (std::vector<std::string>{"touchpad DOWN 0 [0:(1,598)]"}));
  h.app->close();
  h.proxy->destroy();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[W]: Data line too long, dropping data.\n");
  EXPECT_EQ(h.router.reports(), (std::vector<std::string>{"touchpad DOWN 0 [0:(1,598)]"}));
}

TEST(TouchPadProxyStream, ApplicationClosingEndsTheProxyQuietly) {
  ProxyHarness h;
  ASSERT_TRUE(h.proxy);
  testing::internal::CaptureStderr();
  h.start();
  h.send("1,0,1,2,\n1,0,3");  // the unfinished line is never reported
  EXPECT_EQ(h.router.waitFor(1), (std::vector<std::string>{"touchpad DOWN 0 [0:(1,598)]"}));
  h.app->close();
  h.proxy->destroy();
  h.proxy->destroy();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(h.router.reports(), (std::vector<std::string>{"touchpad DOWN 0 [0:(1,598)]"}));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The program with a touchpad application

// olvane started with touchpadport naming the fake application's port.
struct ProgramWithTouchPadApp {
  olvanetest::OlvaneProcess olvane;
  std::unique_ptr<TcpListener> appListener = TcpListener::open();
  std::unique_ptr<TcpListener> phoneListener = TcpListener::open();
  std::unique_ptr<TcpTransport> app;

  // Starts the program, accepts its connection to the application and sends
  // the handshake text; returns the application's end.
  bool start(const std::string& handshake, const std::string& general = "") {
    if (!appListener || !phoneListener) return false;
    const std::string config = olvane.writeConfig(
        "headunit.ini", "touchpadport=" + std::to_string(appListener->port()) + "\n" + general);
    if (!olvane.start({"-c", config, "-a",
                       "127.0.0.1:" + std::to_string(phoneListener->port())})) {
      return false;
    }
    app = appListener->accept(kWait);
    return app && app->write(handshake.data(), handshake.size());
  }
};

TEST(TouchPadProxyProgram, RelaysTheApplicationToThePhone) {
  ProgramWithTouchPadApp program;
  ASSERT_TRUE(program.start("1024, 600, 120, 70",
                            "touchpadnavigation=true\ntouchpaduiabsolute=true"))
      << program.olvane.err();
  char byte = 0;
  size_t got = 0;
  ASSERT_EQ(program.app->read(&byte, 1, &got, kWait), phonepeer::ReadStatus::Data);
  EXPECT_EQ(byte, 1);

  auto tcp = program.phoneListener->accept(kWait);
  ASSERT_TRUE(tcp) << program.olvane.err();
  phonepeer::PhonePeerOptions options;
  options.headUnitPings = phonepeer::PingPolicy::Answer;
  PhonePeer phone(std::move(tcp), options);
  ASSERT_TRUE(phone.establish()) << phone.lastError() << "\n" << program.olvane.err();
  auto discovery = phone.discover();
  ASSERT_TRUE(discovery) << phone.lastError();
  auto input = phonepeer::findService(
      *discovery, [](const ovra::Service& s) { return s.has_input_source_service(); });
  ASSERT_TRUE(input);
  ASSERT_EQ(input->input_source_service().touchpad_size(), 1);
  const auto& pad = input->input_source_service().touchpad(0);
  EXPECT_EQ(pad.width(), 1024);
  EXPECT_EQ(pad.height(), 600);
  EXPECT_EQ(pad.physical_width(), 120);
  EXPECT_EQ(pad.physical_height(), 70);
  EXPECT_EQ(pad.sensitivity(), 5);
  EXPECT_TRUE(pad.ui_navigation());
  EXPECT_TRUE(pad.ui_absolute());
  EXPECT_FALSE(pad.tap_as_select());

  // The key binding's answer also shows that the endpoint knows its channel
  // is open (it learns that as the open response is queued).
  constexpr uint8_t kInputChannel = 3;
  ASSERT_TRUE(phonepeer::openInputChannel(phone, kInputChannel, input->id(), {}))
      << phone.lastError();
  const std::string lines = "01,0,10,20,0,30,40,\n11,0,10,20,0,30,40,\n";
  ASSERT_TRUE(program.app->write(lines.data(), lines.size()));
  for (const char* expected :
       {"touchpad DOWN 0 [0:(10,580)]", "touchpad DOWN 1 [0:(10,580) 1:(30,560)]"}) {
    auto report = phonepeer::readInputReport(phone, kInputChannel);
    ASSERT_TRUE(report) << phone.lastError();
    EXPECT_EQ(*report, expected);
  }

  ASSERT_TRUE(phone.sendByeByeRequest(ovra::USER_SELECTION));
  const auto status = program.olvane.waitExit();
  ASSERT_TRUE(status) << program.olvane.err();
  EXPECT_EQ(*status, 0) << program.olvane.err();
}

TEST(TouchPadProxyProgram, FailedHandshakeEndsTheStartUp) {
  ProgramWithTouchPadApp program;
  ASSERT_TRUE(program.start("1024, 600")) << program.olvane.err();
  const auto status = program.olvane.waitExit();
  ASSERT_TRUE(status) << program.olvane.err();
  EXPECT_EQ(*status, 1) << program.olvane.err();
  const std::string err = program.olvane.err();
  EXPECT_NE(err.find(failureFor(program.appListener->port()) +
                     "[E]: Failed to initialize SdlApp\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("Connecting over LOPA"), std::string::npos) << err;
}

}  // namespace
