// The head unit's side of the control-channel tests: the receiver stack with
// recording callbacks and stub endpoints, and a pump that moves bytes between
// a byte stream and the stack the way the application's transport threads
// do (a reader that feeds one whole frame per call, a writer that sends
// every encoded frame). A Session pairs it with the phone peer over loopback
// TCP or an in-process pipe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "IControllerCallbacks.h"
#include "OvraReceiver.h"
#include "PhonePeer.h"
#include "ProtocolEndpointBase.h"
#include "TestTime.h"
#include "protos.pb.h"

namespace controltest {

using Millis = std::chrono::milliseconds;
// The longest wait for something that must happen.
inline const Millis kWait = testsupport::deadline();

// One call of IControllerCallbacks, as recorded.
struct ControllerEvent {
  enum class Kind {
    ServiceDiscoveryRequest,
    UnrecoverableError,
    BugreportRequest,
    NavigationFocus,
    ByeByeRequest,
    ByeByeResponse,
    VoiceSession,
    AudioFocusRequest,
    CarConnectedDevicesRequest,
    UserSwitchRequest,
    BatteryStatus,
    HighLatency,
    LatencyBackToNormal,
  };
  Kind kind = Kind::ServiceDiscoveryRequest;
  long long value = 0;               // status, timestamp, focus, reason, ...
  std::vector<std::string> texts;    // discovery strings, device name
  std::vector<long long> numbers;    // battery values, device id
  std::vector<int> latencies;
};
const char* kindName(ControllerEvent::Kind kind);

class RecordingCallbacks : public IControllerCallbacks {
 public:
  using Kind = ControllerEvent::Kind;

  void serviceDiscoveryRequestCallback(const std::string& smallIcon, const std::string& mediumIcon,
                                       const std::string& largeIcon, const std::string& labelText,
                                       const std::string& deviceName,
                                       const std::string& instanceId) override;
  void unrecoverableErrorCallback(ovra::MessageStatus status) override;
  void bugreportRequestCallback(long long timestamp) override;
  void navigationFocusCallback(ovra::NavFocusType type) override;
  void byeByeRequestCallback(ovra::ByeByeReason reason) override;
  void byeByeResponseCallback() override;
  void voiceSessionNotificationCallback(ovra::VoiceSessionStatus status) override;
  void audioFocusRequestCallback(ovra::AudioFocusRequestType request) override;
  void carConnectedDevicesRequestCallback() override;
  void userSwitchRequestCallback(const ConnectedDeviceStruct& device) override;
  void batteryStatusNotificationCallback(int batteryLevel, int timeRemainingSeconds,
                                         bool criticalBattery) override;
  void highLatencyCallback(std::vector<int> latencies) override;
  void latencyBackToNormalCallback(std::vector<int> latencies) override;

  std::vector<ControllerEvent> events() const;
  std::vector<ControllerEvent> eventsOf(Kind kind) const;
  size_t count(Kind kind) const;
  // Waits until at least `n` events of the kind were recorded.
  bool waitForCount(Kind kind, size_t n, Millis timeout = kWait) const;
  std::string describe() const;

 private:
  void record(ControllerEvent event);

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<ControllerEvent> events_;
};

// Callbacks that take every call and do nothing; a test overrides the ones
// it watches.
class QuietCallbacks : public IControllerCallbacks {
 public:
  void serviceDiscoveryRequestCallback(const std::string&, const std::string&, const std::string&,
                                       const std::string&, const std::string&,
                                       const std::string&) override {}
  void unrecoverableErrorCallback(ovra::MessageStatus) override {}
  void bugreportRequestCallback(long long) override {}
  void navigationFocusCallback(ovra::NavFocusType) override {}
  void byeByeRequestCallback(ovra::ByeByeReason) override {}
  void byeByeResponseCallback() override {}
  void voiceSessionNotificationCallback(ovra::VoiceSessionStatus) override {}
  void audioFocusRequestCallback(ovra::AudioFocusRequestType) override {}
  void carConnectedDevicesRequestCallback() override {}
  void userSwitchRequestCallback(const ConnectedDeviceStruct&) override {}
  void batteryStatusNotificationCallback(int, int, bool) override {}
  void highLatencyCallback(std::vector<int>) override {}
  void latencyBackToNormalCallback(std::vector<int>) override {}
};

// A service endpoint that describes itself with a given descriptor and
// records what reaches it.
class StubEndpoint : public ProtocolEndpointBase {
 public:
  using Describe = std::function<void(ovra::Service*)>;
  StubEndpoint(unsigned char serviceId, MessageRouter* router, Describe describe);

  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override;
  void onChannelOpened(unsigned char channel) override;
  int routeMessage(unsigned char channel, unsigned short type,
                   const std::shared_ptr<IoBuffer>& message) override;

  int openedCount() const { return opened_.load(); }
  int messageCount() const { return messages_.load(); }

 private:
  Describe describe_;
  std::atomic<int> opened_{0};
  std::atomic<int> messages_{0};
};

// Describers of a few kinds of service.
StubEndpoint::Describe describeSensorSource(std::vector<ovra::SensorType> sensors);
StubEndpoint::Describe describeAudioSink(ovra::AudioStreamType stream);
StubEndpoint::Describe describeInputSource(int width, int height);
StubEndpoint::Describe describeVendorExtension(const std::string& name);

// The identity and set-up of the head unit under test.
struct HeadUnitOptions {
  std::string make = "Olvane";
  std::string model = "Bench";
  std::string year = "2024";
  std::string vehicleId = "OLV-0001";
  std::string headUnitMake = "Olvane";
  std::string headUnitModel = "Emulator";
  std::string headUnitSoftwareBuild = "build-7";
  std::string headUnitSoftwareVersion = "1.0";
  int driverPosition = ovra::DRIVER_POSITION_LEFT;
  int vehicleType = ovra::VEHICLE_TYPE_CAR;
  int sessionConfiguration = 0;
  std::string displayName;
  bool probeOnly = false;
  // One stub endpoint per entry, with service ids 1, 2, ... in this order.
  std::vector<StubEndpoint::Describe> services;
};

// A phone credential that the head unit accepts: issued by the root it
// trusts, with the organisation name it expects.
phonepeer::PhoneCredential acceptedPhoneCredential();
// Peer options whose credential is `credential`, or one that the head unit
// accepts when none is given.
phonepeer::PhonePeerOptions acceptedPhoneOptions(
    std::optional<phonepeer::PhoneCredential> credential = std::nullopt);

// A byte stream that counts what is written through it.
class CountingTransport : public phonepeer::PeerTransport {
 public:
  explicit CountingTransport(std::unique_ptr<phonepeer::PeerTransport> inner)
      : inner_(std::move(inner)) {}
  bool write(const void* data, size_t length) override;
  phonepeer::ReadStatus read(void* buffer, size_t capacity, size_t* got,
                             phonepeer::Millis timeout) override;
  void close() override { inner_->close(); }
  uint64_t bytesWritten() const { return written_.load(); }

 private:
  std::unique_ptr<phonepeer::PeerTransport> inner_;
  std::atomic<uint64_t> written_{0};
};

class HeadUnitHarness {
 public:
  explicit HeadUnitHarness(HeadUnitOptions options = {});
  ~HeadUnitHarness();
  HeadUnitHarness(const HeadUnitHarness&) = delete;
  HeadUnitHarness& operator=(const HeadUnitHarness&) = delete;

  OvraReceiver& receiver() { return *receiver_; }
  Controller& controller() { return receiver_->mController; }
  RecordingCallbacks& callbacks() { return *callbacks_; }
  StubEndpoint& service(size_t index) { return *services_.at(index); }
  // False when the credentials were refused.
  bool ready() const { return ready_; }

  // Queues the version request and starts the reader and writer on the
  // head unit's end of the stream.
  void start(std::unique_ptr<phonepeer::PeerTransport> transport);
  // Ends the link: the reader stops feeding, the stack's running state
  // ends, the writer sends what is left on the control channel and stops,
  // the stream is closed and the reader joined, then the stack shuts down.
  void stop();

  // Waits until `bytes` bytes in all have gone through queueIncoming, or
  // the reader has stopped feeding. True in the first case.
  bool waitFed(uint64_t bytes, Millis timeout = kWait);
  uint64_t bytesFed() const;
  // The result of the call that made the reader stop feeding, if one did.
  std::optional<int> stopStatus() const;
  // Waits until the reader stops feeding (a rejected frame).
  bool waitStopped(Millis timeout = kWait);
  // Waits until the writer's getEncodedFrame returned false.
  bool waitWriterEnded(Millis timeout = kWait);

 private:
  void readerLoop();
  void writerLoop();

  std::shared_ptr<RecordingCallbacks> callbacks_;
  std::unique_ptr<OvraReceiver> receiver_;
  std::vector<std::unique_ptr<StubEndpoint>> services_;
  bool ready_ = false;

  std::unique_ptr<phonepeer::PeerTransport> transport_;
  std::thread reader_;
  std::thread writer_;
  std::atomic<bool> stopReading_{false};
  bool stopped_ = false;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  uint64_t fed_ = 0;
  bool readerStopped_ = false;
  std::optional<int> stopStatus_;
  bool writerEnded_ = false;
};

// A phone peer and a head unit joined by a byte stream.
struct Session {
  std::unique_ptr<HeadUnitHarness> headUnit;
  std::unique_ptr<phonepeer::PhonePeer> phone;
  CountingTransport* phoneStream = nullptr;  // owned by `phone`

  // Waits until everything the phone has written so far has been fed to
  // the stack, so that whatever the head unit answers is queued.
  bool quiesce(Millis timeout = kWait);
  // quiesce, then stop the head unit and read what it still sent until the
  // stream closes. True when the stream closed in time.
  bool finish(Millis timeout = kWait);
};

// Over loopback TCP: the phone listens, the head unit connects to it, as it
// connects to the debug bridge's forwarded port. Nothing when either side
// could not be set up.
std::unique_ptr<Session> openTcpSession(
    HeadUnitOptions headUnitOptions = {},
    phonepeer::PhonePeerOptions phoneOptions = acceptedPhoneOptions());
// Over an in-process pipe.
std::unique_ptr<Session> openPipeSession(
    HeadUnitOptions headUnitOptions = {},
    phonepeer::PhonePeerOptions phoneOptions = acceptedPhoneOptions());

}  // namespace controltest
