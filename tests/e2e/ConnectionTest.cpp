// The connection object and its transports: frame cutting, the reader and
// writer threads against the phone-side test peer over loopback TCP with real
// TLS, the debug-bridge transport's host and port forms and failures, and the
// bad-network simulator.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BadNetworkTransport.h"
#include "Configuration.h"
#include "CredentialFiles.h"
#include "HeadUnitHarness.h"
#include "LopaTransport.h"
#include "Ovra.h"
#include "PhonePeer.h"
#include "RefusingPort.h"
#include "TestTime.h"
#include "Transport.h"
#include "protos.pb.h"

namespace {

using phonepeer::Millis;
using phonepeer::PhonePeer;
using phonepeer::PhonePeerOptions;
using phonepeer::PingPolicy;
using phonepeer::ReadStatus;
using phonepeer::TcpListener;
using phonepeer::TcpTransport;

// The longest wait for something that must happen.
const Millis kWait = testsupport::deadline();

// ---------------------------------------------------------------------------
// Credentials of the shared test PKI, in the files that the configuration names.

void configureCredentials(Configuration* configuration) {
  const testsupport::CredentialFiles& files = testsupport::CredentialFiles::shared();
  configuration->SetContent("general", "ssl_root_certificate", files.root);
  configuration->SetContent("general", "ssl_client_certificate", files.certificate);
  configuration->SetContent("general", "ssl_private_key", files.key);
}

// ---------------------------------------------------------------------------
// The application's side of the control channel, recorded.

class RecordingCallbacks : public controltest::QuietCallbacks {
 public:
  void serviceDiscoveryRequestCallback(const std::string&, const std::string&,
                                       const std::string&, const std::string&,
                                       const std::string&, const std::string&) override {
    ++discoveries;
  }
  void unrecoverableErrorCallback(ovra::MessageStatus status) override {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(status);
  }

  std::vector<ovra::MessageStatus> errorList() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }

  std::atomic<int> discoveries{0};
  std::mutex mutex;
  std::vector<ovra::MessageStatus> errors;
};

// The transport manager's error callback: counts calls, lets a test wait.
class ErrorSignal {
 public:
  static void callback(void* self) {
    auto* signal = static_cast<ErrorSignal*>(self);
    std::lock_guard<std::mutex> lock(signal->mutex_);
    ++signal->count_;
    signal->changed_.notify_all();
  }
  bool waitForCall(Millis timeout = kWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return count_ > 0; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// ---------------------------------------------------------------------------
// Transports of the head unit's side that change how bytes go through.

// Hands every call to the transport it owns; the transports below change
// only the calls they override.
class ForwardingTransport : public Transport {
 public:
  explicit ForwardingTransport(Transport* inner) : inner_(inner) {}
  bool init() override { return inner_->init(); }
  void stop() override { inner_->stop(); }
  void prepareToStop() override { inner_->prepareToStop(); }
  bool read(uint8_t* buffer, int length, int* received, int timeout) override {
    return inner_->read(buffer, length, received, timeout);
  }
  bool write(const uint8_t* data, int length, int* sent, int timeout) override {
    return inner_->write(data, length, sent, timeout);
  }

 private:
  std::unique_ptr<Transport> inner_;
};

// Passes at most one byte per write, like a stream that is nearly full.
class OneByteWrites : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  bool write(const uint8_t* data, int length, int* sent, int timeout) override {
    return ForwardingTransport::write(data, length < 1 ? length : 1, sent, timeout);
  }
};

// Tells the test when a read has delivered bytes, and how many that first
// read delivered.
class ReadSignal : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  bool read(uint8_t* buffer, int length, int* received, int timeout) override {
    const bool ok = ForwardingTransport::read(buffer, length, received, timeout);
    if (*received > 0 && !signalled_.exchange(true)) {
      firstReceived_ = *received;
      delivered_.set_value();
    }
    return ok;
  }
  std::future<void> delivered() { return delivered_.get_future(); }
  // Set before the delivered() future is ready.
  int firstReceived() const { return firstReceived_; }

 private:
  std::promise<void> delivered_;
  std::atomic<bool> signalled_{false};
  std::atomic<int> firstReceived_{0};
};

// Tells the test when the stream first took less than a whole write: it is
// full, and the next write waits for it to drain.
class FullSignal : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  bool write(const uint8_t* data, int length, int* sent, int timeout) override {
    const bool ok = ForwardingTransport::write(data, length, sent, timeout);
    if (ok && *sent < length && !signalled_.exchange(true)) full_.set_value();
    return ok;
  }
  std::future<void> full() { return full_.get_future(); }
  // A Session `wrap` that puts a FullSignal around the stream; `full` gets
  // the signal's future.
  static std::function<Transport*(Transport*)> around(std::future<void>* full) {
    return [full](Transport* inner) {
      auto* signal = new FullSignal(inner);
      *full = signal->full();
      return signal;
    };
  }

 private:
  std::promise<void> full_;
  std::atomic<bool> signalled_{false};
};

// Once armed, the next write goes out and then holds the writer thread
// inside the transport until the test releases it.
class HeldWriter : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  bool write(const uint8_t* data, int length, int* sent, int timeout) override {
    const bool ok = ForwardingTransport::write(data, length, sent, timeout);
    std::unique_lock<std::mutex> lock(mutex_);
    if (armed_) {
      armed_ = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
    }
    return ok;
  }
  void holdAfterNextWrite() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  // True once a write holds the writer.
  bool waitHeld(Millis timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool held_ = false;
};

// ---------------------------------------------------------------------------
// Streams of the phone's side.

// Hands reads and close to the stream it owns; the streams below change
// how writes go out.
class ForwardingPeerTransport : public phonepeer::PeerTransport {
 public:
  explicit ForwardingPeerTransport(std::unique_ptr<PeerTransport> inner)
      : inner_(std::move(inner)) {}
  ReadStatus read(void* buffer, size_t capacity, size_t* got, Millis timeout) override {
    return inner_->read(buffer, capacity, got, timeout);
  }
  void close() override { inner_->close(); }

 protected:
  bool writeInner(const void* data, size_t length) { return inner_->write(data, length); }

 private:
  std::unique_ptr<PeerTransport> inner_;
};

// Every write goes out one byte at a time.
class OneBytePeerWrites : public ForwardingPeerTransport {
 public:
  using ForwardingPeerTransport::ForwardingPeerTransport;
  bool write(const void* data, size_t length) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
      if (!writeInner(bytes + i, 1)) return false;
    }
    return true;
  }
};

// While corked, writes are collected; uncork sends them in one write.
class CorkedPeerWrites : public ForwardingPeerTransport {
 public:
  using ForwardingPeerTransport::ForwardingPeerTransport;
  bool write(const void* data, size_t length) override {
    if (!corked_) return writeInner(data, length);
    held_.append(static_cast<const char*>(data), length);
    return true;
  }
  void cork() { corked_ = true; }
  bool uncork() {
    corked_ = false;
    std::string bytes;
    bytes.swap(held_);
    return writeInner(bytes.data(), bytes.size());
  }

 private:
  bool corked_ = false;
  std::string held_;
};

PhonePeerOptions phoneOptions() {
  PhonePeerOptions options;
  options.headUnitPings = PingPolicy::Answer;
  return options;
}

// A listening socket on 127.0.0.1. A receive buffer size given here is set
// before listen(), so that accepted connections start with it and announce a
// matching window from their first segment.
class Listener {
 public:
  explicit Listener(int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  uint16_t port() const { return port_; }
  // The next connection; nothing when none came within the timeout.
  std::unique_ptr<TcpTransport> accept(Millis timeout) {
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) return nullptr;
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<TcpTransport>(fd);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// ---------------------------------------------------------------------------
// A connection object started against a listening test peer.

class Session {
 public:
  // `wrap` may put other transports around the debug-bridge transport.
  explicit Session(std::function<Transport*(Transport*)> wrap = nullptr,
                   std::function<void(Configuration*)> configure = nullptr,
                   int phoneReceiveBuffer = 0)
      : listener(std::make_unique<Listener>(phoneReceiveBuffer)) {
    configureCredentials(&configuration);
    if (configure) configure(&configuration);
    Transport* lopa = new LopaTransport("127.0.0.1:" + std::to_string(listener->port()));
    transport.reset(wrap ? wrap(lopa) : lopa);
  }
  ~Session() { ovra.shutdown(); }

  bool init() { return ovra.init(configuration, callbacks); }
  bool start() { return ovra.start(transport.get(), ErrorSignal::callback, &errors); }

  // Accepts the head unit's connection; `wrap` may change the phone's stream.
  bool accept(std::function<std::unique_ptr<phonepeer::PeerTransport>(
                  std::unique_ptr<TcpTransport>)> wrap = nullptr) {
    auto stream = listener->accept(kWait);
    if (!stream) return false;
    std::unique_ptr<phonepeer::PeerTransport> peerStream =
        wrap ? wrap(std::move(stream)) : std::move(stream);
    phone = std::make_unique<PhonePeer>(std::move(peerStream), phoneOptions());
    return true;
  }

  // init, start and accept.
  bool open() { return init() && start() && accept(); }

  Configuration configuration;
  std::shared_ptr<RecordingCallbacks> callbacks = std::make_shared<RecordingCallbacks>();
  ErrorSignal errors;
  std::unique_ptr<Listener> listener;
  std::unique_ptr<Transport> transport;
  std::unique_ptr<PhonePeer> phone;
  // Declared last: shut down and destroyed before the transport.
  Ovra ovra;
};

// Runs `work` on another thread; true when it ended within the timeout. When
// it did not, the failure is reported and the wait goes on, so that nothing
// the work uses is destroyed under it.
bool endsWithin(std::function<void()> work, Millis timeout) {
  auto ended = std::async(std::launch::async, std::move(work));
  if (ended.wait_for(timeout) == std::future_status::ready) return true;
  ADD_FAILURE() << "still running after " << timeout.count() << " ms";
  return false;
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// ---------------------------------------------------------------------------
// Cutting the byte stream into frames.

struct EnqueueStep {
  size_t available;  // bytes of the stream that have arrived so far
  long expected;     // enqueueIncoming's result for the bytes not yet taken
};

struct EnqueueCase {
  const char* name;
  std::string stream;
  std::vector<EnqueueStep> steps;
};

class EnqueueIncoming : public ::testing::TestWithParam<EnqueueCase> {};

TEST_P(EnqueueIncoming, TakesOneWholeFrameAtATime) {
  const EnqueueCase& c = GetParam();
  Configuration configuration;
  configureCredentials(&configuration);
  Ovra ovra;
  ASSERT_TRUE(ovra.init(configuration, std::make_shared<RecordingCallbacks>()));

  std::string stream = c.stream;
  size_t consumed = 0;
  for (const EnqueueStep& step : c.steps) {
    ASSERT_LE(step.available, stream.size());
    const long result =
        ovra.enqueueIncoming(reinterpret_cast<unsigned char*>(&stream[consumed]),
                             step.available - consumed);
    EXPECT_EQ(result, step.expected) << "with " << step.available << " bytes arrived";
    if (result > 0) consumed += static_cast<size_t>(result);
  }
  ovra.shutdown();
}

// An unfragmented frame on channel 0 with a 6-byte payload: 10 bytes.
const std::string kWhole = bytes({0x00, 0x03, 0x00, 0x06, 0x00, 0x0b, 0x08, 0x01, 0x10, 0x00});
// A first fragment of a 16-byte message carrying 4 of its bytes: 8 + 4 bytes.
const std::string kFirst =
    bytes({0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x10, 0x00, 0x0b, 0x08, 0x01});
// The same frame as kWhole on a channel that was never opened.
const std::string kStray = bytes({0x09, 0x03, 0x00, 0x06, 0x00, 0x0b, 0x08, 0x01, 0x10, 0x00});

INSTANTIATE_TEST_SUITE_P(
    Frames, EnqueueIncoming,
    ::testing::Values(
        EnqueueCase{"ThreeBytes", bytes({0x00, 0x03, 0x00}), {{3, 0}}},
        EnqueueCase{"HeaderOnly", kWhole, {{4, 0}}},
        EnqueueCase{"WholeFrameNeedsFourPlusLength", kWhole, {{9, 0}, {10, 10}}},
        EnqueueCase{"FirstFragmentNeedsEightPlusLength", kFirst, {{8, 0}, {11, 0}, {12, 12}}},
        EnqueueCase{"OneAndAHalfFrames", kWhole + kWhole,
                    {{15, 10}, {15, 0}, {19, 0}, {20, 10}, {20, 0}}},
        EnqueueCase{"TwoFramesAtOnce", kWhole + kFirst, {{22, 10}, {22, 12}, {22, 0}}},
        EnqueueCase{"EmptyFrame", bytes({0x00, 0x03, 0x00, 0x00}), {{4, 4}}},
        EnqueueCase{"EmptyFrameOnUnknownChannelBreaksTheStream", bytes({0x09, 0x03, 0x00, 0x00}),
                    {{4, -1}}},
        EnqueueCase{"FrameOnUnknownChannelBreaksTheStream", kStray, {{9, 0}, {10, -1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnqueueIncomingLog, ABrokenStreamIsLogged) {
  Configuration configuration;
  configureCredentials(&configuration);
  Ovra ovra;
  ASSERT_TRUE(ovra.init(configuration, std::make_shared<RecordingCallbacks>()));
  std::string stream = kStray;
  testing::internal::CaptureStderr();
  const long result =
      ovra.enqueueIncoming(reinterpret_cast<unsigned char*>(&stream[0]), stream.size());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, -1);
  EXPECT_NE(log.find("[E]: Ovra error -251.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[E]: Stream is broken, please check phone.\n"), std::string::npos) << log;
  ovra.shutdown();
}

// ---------------------------------------------------------------------------
// Life cycle.

TEST(OvraLifeCycle, ShutdownBeforeInitAndTwiceIsHarmless) {
  Ovra ovra;
  EXPECT_EQ(ovra.nextServiceId, 1);
  ovra.shutdown();
  ovra.shutdown();
  EXPECT_FALSE(ovra.initialised);
  EXPECT_FALSE(ovra.started);

  Configuration configuration;
  configureCredentials(&configuration);
  ASSERT_TRUE(ovra.init(configuration, std::make_shared<RecordingCallbacks>()));
  EXPECT_TRUE(ovra.initialised);
  ovra.shutdown();
  ovra.shutdown();
  EXPECT_FALSE(ovra.initialised);
  EXPECT_FALSE(ovra.started);
}

TEST(OvraLifeCycle, CredentialsThatCannotBeReadFailInit) {
  Configuration configuration;
  configureCredentials(&configuration);
  configuration.SetContent("general", "ssl_private_key", "/nonexistent/olvane/key.pem");
  Ovra ovra;
  EXPECT_FALSE(ovra.init(configuration, std::make_shared<RecordingCallbacks>()));
  EXPECT_FALSE(ovra.initialised);
  ovra.shutdown();
}

// ---------------------------------------------------------------------------
// Sessions against the test peer.

struct DiscoveryCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> identity;  // [identity] keys
  std::string displayName;
  bool probe;
};

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, ReachesAnAcceptedDiscoveryWithTheConfiguredIdentity) {
  const DiscoveryCase& c = GetParam();
  Session session(nullptr, [&c](Configuration* configuration) {
    for (const auto& entry : c.identity) {
      configuration->SetContent("identity", entry.first, entry.second);
    }
  });
  ASSERT_TRUE(session.open());
  PhonePeer& phone = *session.phone;

  // The version request comes first, whole and unencrypted.
  auto request = phone.nextMessage();
  ASSERT_TRUE(request) << phone.lastError();
  EXPECT_EQ(request->channel, 0);
  EXPECT_EQ(request->payload, std::string("\x00\x01\x00\x01\x00\x07", 6));
  ASSERT_TRUE(phone.sendVersionResponse());
  ASSERT_TRUE(phone.doHandshake()) << phone.lastError();
  auto status = phone.readAuthResponse();
  ASSERT_TRUE(status) << phone.lastError();
  EXPECT_EQ(*status, 0);

  auto response = phone.discover();
  ASSERT_TRUE(response) << phone.lastError();
  const Configuration& configuration = session.configuration;
  EXPECT_EQ(response->make(), configuration.GetCarMake());
  EXPECT_EQ(response->model(), configuration.GetCarModel());
  EXPECT_EQ(response->year(), configuration.GetCarYear());
  EXPECT_EQ(response->vehicle_id(), configuration.GetCarId());
  EXPECT_EQ(response->head_unit_make(), configuration.GetHeadUnitMake());
  EXPECT_EQ(response->head_unit_software_build(), configuration.GetHeadUnitBuild());
  EXPECT_EQ(response->driver_position(), configuration.GetDriverPosition());
  EXPECT_EQ(response->vehicle_type(), configuration.GetVehicleType());
  EXPECT_EQ(response->display_name(), c.displayName);
  EXPECT_EQ(response->probe_for_support(), c.probe);
  EXPECT_EQ(session.callbacks->discoveries.load(), 1);

  session.ovra.shutdown();
  EXPECT_TRUE(phone.waitForClose()) << phone.lastError();
  EXPECT_TRUE(session.callbacks->errorList().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Identities, Discovery,
    ::testing::Values(
        DiscoveryCase{"Defaults", {}, "", false},
        DiscoveryCase{"Configured",
                      {{"make", "Tarvo"}, {"model", "Kestrel"}, {"year", "2031"},
                       {"id", "car-7"}, {"display_name", "My car"}},
                      "My car",
                      false},
        DiscoveryCase{"ProbeOnly", {{"probeonly", "true"}}, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Connection, ASecondStartChangesNothing) {
  Session session;
  ASSERT_TRUE(session.open());
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError();
  EXPECT_TRUE(session.start());
  EXPECT_TRUE(session.ovra.started);

  // A second version request would come before the discovery response on
  // the control channel, and stay in the inbox.
  ASSERT_TRUE(phone.discover()) << phone.lastError();
  for (const auto& message : phone.inbox()) {
    EXPECT_NE(message.type(), std::optional<uint16_t>(1)) << message.describe();
  }
  // Nor is there a second connection.
  EXPECT_FALSE(session.listener->accept(Millis(0)));
}

TEST(Connection, ThePhoneClosingTheSocketEndsTheConnection) {
  Session session;
  ASSERT_TRUE(session.open());
  ASSERT_TRUE(session.phone->establish()) << session.phone->lastError();

  testing::internal::CaptureStderr();
  session.phone->transport().close();
  const bool called = session.errors.waitForCall();
  // Once the threads have ended, everything they log is in.
  const bool ended = endsWithin([&session] { session.ovra.shutdown(); }, kWait);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(called);
  EXPECT_TRUE(ended);
  EXPECT_NE(log.find("[E]: Failed to read from transport - disconnect. Exiting...\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(session.errors.count(), 1);
}

TEST(Connection, ABrokenFrameEndsTheConnection) {
  Session session;
  ASSERT_TRUE(session.open());
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError();

  testing::internal::CaptureStderr();
  phonepeer::WireFrame stray;
  stray.channel = 9;
  stray.payload = std::string("\x00\x0b", 2);
  ASSERT_TRUE(phone.sendFrame(stray));
  // The notice goes out before the head unit closes the stream.
  EXPECT_TRUE(phone.readFramingError()) << phone.lastError();
  // The writer, released by the stopped stack, may report the end before
  // the reader has logged why; once both threads have ended, all is logged.
  const bool called = session.errors.waitForCall();
  const bool ended = endsWithin([&session] { session.ovra.shutdown(); }, kWait);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(called);
  EXPECT_TRUE(ended);
  EXPECT_NE(log.find("[E]: Ovra error -251.\n[E]: Stream is broken, please check phone.\n"
                     "[E]: Out of sync with phone. Exiting...\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(session.errors.count(), 1);
}

// The reader stops both threads right after it queues the framing-error
// notice, so the writer may see the stop before the notice: here it is held
// inside the write of a ping answer meanwhile. The notice still goes out.
TEST(Connection, TheFramingErrorNoticeGoesOutWhenTheWriterSeesTheStopFirst) {
  HeldWriter* writer = nullptr;
  Session session([&writer](Transport* inner) {
    writer = new HeldWriter(inner);
    return writer;
  });
  ASSERT_TRUE(session.open());
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError();

  writer->holdAfterNextWrite();
  ASSERT_TRUE(phone.sendPingRequest(1));
  ASSERT_TRUE(writer->waitHeld(kWait));
  testing::internal::CaptureStderr();
  phonepeer::WireFrame stray;
  stray.channel = 9;
  stray.payload = std::string("\x00\x0b", 2);
  ASSERT_TRUE(phone.sendFrame(stray));
  const bool called = session.errors.waitForCall();
  writer->release();
  EXPECT_TRUE(called);
  EXPECT_TRUE(phone.readFramingError()) << phone.lastError();
  EXPECT_TRUE(endsWithin([&session] { session.ovra.shutdown(); }, kWait));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(session.errors.count(), 1);
}

// Pings whose answers carry this much data each: together far more than the
// socket buffers of both ends hold while the phone does not read.
constexpr int kBigPings = 160;
constexpr size_t kBigPingData = 64 * 1024;

TEST(Connection, APhoneThatStopsReadingGetsEverythingLater) {
  // The phone's small receive buffer lets the head unit's socket fill up
  // soon once the phone does not read.
  std::future<void> full;
  Session session(FullSignal::around(&full), nullptr, 32 * 1024);
  ASSERT_TRUE(session.open());
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError();

  // The phone sends every request, and reads nothing until the head unit's
  // socket has refused a write.
  for (int i = 0; i < kBigPings; ++i) {
    const std::string data(kBigPingData, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(phone.sendPingRequest(1000 + i, std::nullopt, data)) << phone.lastError();
  }
  ASSERT_EQ(full.wait_for(kWait), std::future_status::ready);
  for (int i = 0; i < kBigPings; ++i) {
    auto answer = phone.readPingResponse();
    ASSERT_TRUE(answer) << "answer " << i << ": " << phone.lastError();
    EXPECT_EQ(answer->timestamp(), 1000 + i);
    ASSERT_EQ(answer->data().size(), kBigPingData);
    EXPECT_EQ(answer->data()[kBigPingData - 1], static_cast<char>('a' + i % 26));
  }
  EXPECT_EQ(session.errors.count(), 0);
  EXPECT_TRUE(session.callbacks->errorList().empty());
}

TEST(Connection, OneBytePerWriteInBothDirections) {
  // The head unit's stream takes one byte per write, so every frame is
  // written in many parts, the last ones with no further frame queued.
  Session session([](Transport* lopa) { return new OneByteWrites(lopa); });
  ASSERT_TRUE(session.init() && session.start());
  ASSERT_TRUE(session.accept([](std::unique_ptr<TcpTransport> stream) {
    return std::make_unique<OneBytePeerWrites>(std::move(stream));
  }));
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError();
  auto response = phone.discover();
  ASSERT_TRUE(response) << phone.lastError();
  EXPECT_EQ(response->make(), session.configuration.GetCarMake());
  ASSERT_TRUE(phone.sendPingRequest(77));
  auto answer = phone.readPingResponse();
  ASSERT_TRUE(answer) << phone.lastError();
  EXPECT_EQ(answer->timestamp(), 77);
  EXPECT_EQ(session.errors.count(), 0);
}

TEST(Connection, ManyFramesInOneWrite) {
  Session session;
  ASSERT_TRUE(session.init() && session.start());
  CorkedPeerWrites* corked = nullptr;
  ASSERT_TRUE(session.accept([&corked](std::unique_ptr<TcpTransport> stream) {
    auto wrapped = std::make_unique<CorkedPeerWrites>(std::move(stream));
    corked = wrapped.get();
    return wrapped;
  }));
  PhonePeer& phone = *session.phone;
  ASSERT_TRUE(phone.establish()) << phone.lastError();

  // Forty pings, one of them large enough to be cut into fragments, and the
  // discovery request, all in one write.
  constexpr int kPings = 40;
  corked->cork();
  for (int i = 0; i < kPings; ++i) {
    const std::string data(i == 20 ? 40000 : 8, 'x');
    ASSERT_TRUE(phone.sendPingRequest(i, std::nullopt, data));
  }
  ASSERT_TRUE(phone.sendServiceDiscoveryRequest());
  ASSERT_TRUE(corked->uncork());

  for (int i = 0; i < kPings; ++i) {
    auto answer = phone.readPingResponse();
    ASSERT_TRUE(answer) << "answer " << i << ": " << phone.lastError();
    EXPECT_EQ(answer->timestamp(), i);
    EXPECT_EQ(answer->data().size(), i == 20 ? 40000u : 8u);
  }
  EXPECT_TRUE(phone.readServiceDiscoveryResponse()) << phone.lastError();
  EXPECT_EQ(session.errors.count(), 0);
}

TEST(Connection, NoListenerFailsTheStartWithTheHint) {
  e2etest::RefusingPort closed;
  const std::string port = std::to_string(closed.port());
  LopaTransport transport("127.0.0.1:" + port);
  Configuration configuration;
  configureCredentials(&configuration);
  ErrorSignal errors;
  Ovra ovra;
  ASSERT_TRUE(ovra.init(configuration, std::make_shared<RecordingCallbacks>()));

  testing::internal::CaptureStderr();
  const bool started = ovra.start(&transport, ErrorSignal::callback, &errors);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(started);
  EXPECT_FALSE(ovra.started);
  const std::string expected = "[I]: Connecting over LOPA to 127.0.0.1:" + port +
                               "...\n"
                               "[E]: failed.\n"
                               "[E]: Remember to start the \"Head Unit Server\" and run:\n"
                               "lopa forward tcp:" +
                               port + " tcp:" + port + "\n";
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  ovra.shutdown();
  EXPECT_EQ(errors.count(), 0);
}

TEST(Connection, AThrottledReaderStopsPromptly) {
  ReadSignal* signal = nullptr;
  // 1 bit per second: the bytes of one read hold the reader far longer than
  // the test waits for the stop.
  Session session([&signal](Transport* lopa) {
    signal = new ReadSignal(lopa);
    return new BadNetworkTransport(signal, 1, 10, 1, 10);
  });
  std::future<void> delivered = signal->delivered();
  ASSERT_TRUE(session.open());
  ASSERT_TRUE(session.phone->readVersionRequest()) << session.phone->lastError();
  // One write, which the reader takes in one read: hours at that rate.
  const std::string bytes(64000, 'x');
  ASSERT_TRUE(session.phone->transport().write(bytes.data(), bytes.size()));
  ASSERT_EQ(delivered.wait_for(kWait), std::future_status::ready);
  ASSERT_GT(std::chrono::seconds(8LL * signal->firstReceived()), 10 * kWait)
      << "the first read took only " << signal->firstReceived() << " bytes";

  EXPECT_TRUE(endsWithin([&session] { session.ovra.shutdown(); }, kWait));
}

// The reader waits in the transport for the phone's next bytes and the
// writer for the phone to read; stopping ends either wait.
TEST(Connection, StoppingEndsTheThreadsWaitsOnThePhone) {
  const struct {
    const char* name;
    bool phoneStopsReading;  // else the phone is silent after the discovery
  } rows[] = {{"silent phone", false}, {"phone that does not read", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::future<void> full;
    Session session(FullSignal::around(&full), nullptr, 32 * 1024);
    ASSERT_TRUE(session.open());
    PhonePeer& phone = *session.phone;
    ASSERT_TRUE(phone.establish()) << phone.lastError();
    ASSERT_TRUE(phone.discover()) << phone.lastError();
    if (row.phoneStopsReading) {
      for (int i = 0; i < kBigPings; ++i) {
        ASSERT_TRUE(phone.sendPingRequest(i, std::nullopt, std::string(kBigPingData, 'p')));
      }
      ASSERT_EQ(full.wait_for(kWait), std::future_status::ready);
    }
    EXPECT_TRUE(endsWithin([&session] { session.ovra.shutdown(); }, kWait));
  }
}

// ---------------------------------------------------------------------------
// The debug-bridge transport.

struct HostPortCase {
  const char* text;
  const char* host;
  const char* port;
};

class HostAndPort : public ::testing::TestWithParam<HostPortCase> {};

TEST_P(HostAndPort, SplitsAtTheFirstColon) {
  std::string host, port;
  LopaTransport::splitHostAndPort(GetParam().text, &host, &port);
  EXPECT_EQ(host, GetParam().host);
  EXPECT_EQ(port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Forms, HostAndPort,
                         ::testing::Values(HostPortCase{"", "localhost", "5277"},
                                           HostPortCase{":6000", "localhost", "6000"},
                                           HostPortCase{"6000", "localhost", "6000"},
                                           HostPortCase{"phone:", "phone", "5277"},
                                           HostPortCase{"phone:6000", "phone", "6000"},
                                           HostPortCase{"a:b:c", "a", "b:c"},
                                           HostPortCase{":", "localhost", ""}));

// Each form of the text reaches the listener, and says where it connects.
TEST(LopaTransportConnect, EveryFormReachesTheListener) {
  auto listener = TcpListener::open();
  ASSERT_TRUE(listener);
  const std::string port = std::to_string(listener->port());
  const std::vector<std::pair<std::string, std::string>> forms = {
      {port, "localhost:" + port},
      {":" + port, "localhost:" + port},
      {"localhost:" + port, "localhost:" + port},
      {"127.0.0.1:" + port, "127.0.0.1:" + port}};
  for (const auto& form : forms) {
    LopaTransport transport(form.first);
    testing::internal::CaptureStderr();
    const bool connected = transport.init();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(connected) << form.first << "\n" << log;
    EXPECT_NE(log.find("[I]: Connecting over LOPA to " + form.second + "...\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[I]: connected.\n"), std::string::npos) << log;
    EXPECT_TRUE(listener->accept(kWait)) << form.first;
    transport.stop();
  }
}

TEST(LopaTransportConnect, AnUnknownPortFailsToResolve) {
  LopaTransport transport("localhost:b:c");
  testing::internal::CaptureStderr();
  const bool connected = transport.init();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(connected);
  EXPECT_NE(log.find("[E]: failed to resolve: "), std::string::npos) << log;
}

TEST(LopaTransportConnect, WithoutAConnectionReadAndWriteFail) {
  LopaTransport transport("");
  uint8_t byte = 0;
  int count = 0;
  EXPECT_FALSE(transport.read(&byte, 1, &count, 0));
  EXPECT_FALSE(transport.write(&byte, 1, &count, 0));
  transport.prepareToStop();
  transport.stop();
}

// Writing to a socket the phone has closed fails; it does not raise SIGPIPE,
// whose default action would end this process.
TEST(LopaTransportConnect, WritingAfterThePhoneClosedFailsWithoutSigpipe) {
  struct sigaction previous {};
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &fallback, &previous);

  auto listener = TcpListener::open();
  ASSERT_TRUE(listener);
  LopaTransport transport(std::to_string(listener->port()));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(transport.init());
  testing::internal::GetCapturedStderr();
  auto phone = listener->accept(kWait);
  ASSERT_TRUE(phone);
  phone.reset();  // closes the phone's end

  const uint8_t data[64] = {};
  bool failed = false;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!failed && std::chrono::steady_clock::now() < deadline) {
    int sent = 0;
    failed = !transport.write(data, sizeof data, &sent, 0);
    if (!failed) std::this_thread::yield();
  }
  EXPECT_TRUE(failed);

  uint8_t byte = 0;
  int received = 0;
  EXPECT_FALSE(transport.read(&byte, 1, &received, 0));
  transport.stop();
  sigaction(SIGPIPE, &previous, nullptr);
}

// ---------------------------------------------------------------------------
// The bad-network simulator.

struct ValidationCase {
  int goodRate, goodSeconds, badRate, badSeconds;
  const char* expected;  // empty: accepted
};

class BadNetworkValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(BadNetworkValidation, RejectsValuesThatGiveNoSchedule) {
  const ValidationCase& c = GetParam();
  EXPECT_EQ(BadNetworkTransport::validate(c.goodRate, c.goodSeconds, c.badRate, c.badSeconds),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadNetworkValidation,
    ::testing::Values(
        ValidationCase{2000000, 10, 2000000, 10, ""},
        ValidationCase{1000000, 10, 1, 10, ""},
        ValidationCase{0, 10, 1000, 10, "The bit rate must be positive, got 0."},
        ValidationCase{-5, 10, 1000, 10, "The bit rate must be positive, got -5."},
        ValidationCase{1000, 0, 1000, 10, "The duration of the good phase must be positive, got 0."},
        ValidationCase{1000, -1, 1000, 10,
                       "The duration of the good phase must be positive, got -1."},
        ValidationCase{1000, 10, 0, 10, "The bit rate of the bad phase must be positive, got 0."},
        ValidationCase{1000, 10, -8, 10, "The bit rate of the bad phase must be positive, got -8."},
        ValidationCase{1000, 10, 1000, 0, "The duration of the bad phase must be positive, got 0."},
        ValidationCase{1000, 10, 1000, -3,
                       "The duration of the bad phase must be positive, got -3."},
        ValidationCase{1000, 2147483647, 1000, 1,
                       "The good and bad phases together must be shorter than 2147483648 "
                       "seconds."}));

// An inner transport that delivers a fixed number of bytes per read and
// records what is asked of it.
class FakeTransport : public Transport {
 public:
  explicit FakeTransport(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~FakeTransport() override { ++*destroyed_; }
  bool init() override { return ++inits > 0; }
  void stop() override { ++stops; }
  void prepareToStop() override { ++prepares; }
  bool read(uint8_t*, int length, int* received, int) override {
    *received = length < deliver ? length : deliver;
    if (!reading.exchange(true)) readStarted.set_value();
    return readResult;
  }
  bool write(const uint8_t*, int length, int* sent, int) override {
    *sent = length;
    return false;
  }

  std::atomic<int>* destroyed_;
  std::atomic<int> inits{0}, stops{0}, prepares{0};
  int deliver = 0;
  bool readResult = true;
  std::atomic<bool> reading{false};
  std::promise<void> readStarted;
};

TEST(BadNetwork, PassesEverythingThroughAndOwnsTheInnerTransport) {
  std::atomic<int> destroyed{0};
  auto* inner = new FakeTransport(&destroyed);
  {
    testing::internal::CaptureStderr();
    BadNetworkTransport transport(inner, 2000000, 5, 1000000, 5);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[I]: Limiting bitrate to 2.00 mbit/s\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[I]: 5 out of 10 seconds, bitrate will be 1.00 mbit/s\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(transport.init());
    EXPECT_EQ(inner->inits, 1);

    uint8_t buffer[16];
    int count = -7;
    inner->readResult = false;
    EXPECT_FALSE(transport.read(buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(transport.write(buffer, 3, &count, 0));
    EXPECT_EQ(count, 3);
    transport.prepareToStop();
    transport.stop();
    EXPECT_EQ(inner->prepares, 1);
    EXPECT_EQ(inner->stops, 1);
    EXPECT_FALSE(transport.detachOnShutdown());
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(BadNetwork, OneRateLogsOneLine) {
  std::atomic<int> destroyed{0};
  testing::internal::CaptureStderr();
  BadNetworkTransport transport(new FakeTransport(&destroyed), 2000000, 10, 2000000, 10);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[I]: Limiting bitrate to 2.00 mbit/s\n");
}

TEST(BadNetwork, PrepareToStopEndsAThrottledRead) {
  std::atomic<int> destroyed{0};
  auto* inner = new FakeTransport(&destroyed);
  // 4096 bytes at 1 bit per second: about nine hours, far longer than the
  // test waits for the read to end.
  inner->deliver = 4096;
  std::future<void> readStarted = inner->readStarted.get_future();
  BadNetworkTransport transport(inner, 1, 10, 1, 10);

  auto read = std::async(std::launch::async, [&transport] {
    std::vector<uint8_t> buffer(4096);
    int count = 0;
    const bool ok = transport.read(buffer.data(), static_cast<int>(buffer.size()), &count, 0);
    return ok && count == 4096;
  });
  ASSERT_EQ(readStarted.wait_for(kWait), std::future_status::ready);
  transport.prepareToStop();
  ASSERT_EQ(read.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(read.get());
  EXPECT_EQ(inner->prepares, 1);
}

}  // namespace
