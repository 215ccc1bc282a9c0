/*
 * Runs the head-unit stack against a simulated phone over a byte transport, for tests.
 * HeadUnitHarness builds an OvraReceiver with RecordingCallbacks, takes its credentials from the
 * shared test PKI and its vehicle fields from the options, and registers one StubEndpoint per
 * service describer. start() spawns a reader thread that cuts incoming bytes into frames and
 * queues them, and a writer thread that sends each encoded frame; stop() ends them in a fixed
 * order. A Session pairs the harness with a PhonePeer whose writes pass through CountingTransport,
 * so quiesce() can wait until the head unit has been fed every byte the phone wrote.
 */
#include "HeadUnitHarness.h"

#include <sstream>
#include <utility>

#include "SslWrapper.h"
#include "TestPki.h"

namespace controltest {

using Kind = ControllerEvent::Kind;

// Names are used only by describe(); "?" covers any value outside the listed kinds.
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::ServiceDiscoveryRequest: return "serviceDiscoveryRequest";
    case Kind::UnrecoverableError: return "unrecoverableError";
    case Kind::BugreportRequest: return "bugreportRequest";
    case Kind::NavigationFocus: return "navigationFocus";
    case Kind::ByeByeRequest: return "byeByeRequest";
    case Kind::ByeByeResponse: return "byeByeResponse";
    case Kind::VoiceSession: return "voiceSession";
    case Kind::AudioFocusRequest: return "audioFocusRequest";
    case Kind::CarConnectedDevicesRequest: return "carConnectedDevicesRequest";
    case Kind::UserSwitchRequest: return "userSwitchRequest";
    case Kind::BatteryStatus: return "batteryStatus";
    case Kind::HighLatency: return "highLatency";
    case Kind::LatencyBackToNormal: return "latencyBackToNormal";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// RecordingCallbacks

namespace {
// Kinds that carry no number keep value 0.
ControllerEvent makeEvent(Kind kind, long long value = 0) {
  ControllerEvent event;
  event.kind = kind;
  event.value = value;
  return event;
}
}  // namespace

// The lock is released before notifying; waiters re-check their predicate under the lock, so the
// new event is still seen.
void RecordingCallbacks::record(ControllerEvent event) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

void RecordingCallbacks::serviceDiscoveryRequestCallback(
    const std::string& smallIcon, const std::string& mediumIcon, const std::string& largeIcon,
    const std::string& labelText, const std::string& deviceName, const std::string& instanceId) {
  ControllerEvent event = makeEvent(Kind::ServiceDiscoveryRequest);
  // Keeps the six texts in parameter order, so tests can index them.
  event.texts = {smallIcon, mediumIcon, largeIcon, labelText, deviceName, instanceId};
  record(std::move(event));
}

void RecordingCallbacks::unrecoverableErrorCallback(ovra::MessageStatus status) {
  record(makeEvent(Kind::UnrecoverableError, status));
}

void RecordingCallbacks::bugreportRequestCallback(long long timestamp) {
  record(makeEvent(Kind::BugreportRequest, timestamp));
}

void RecordingCallbacks::navigationFocusCallback(ovra::NavFocusType type) {
  record(makeEvent(Kind::NavigationFocus, type));
}

void RecordingCallbacks::byeByeRequestCallback(ovra::ByeByeReason reason) {
  record(makeEvent(Kind::ByeByeRequest, reason));
}

void RecordingCallbacks::byeByeResponseCallback() { record(makeEvent(Kind::ByeByeResponse)); }

void RecordingCallbacks::voiceSessionNotificationCallback(ovra::VoiceSessionStatus status) {
  record(makeEvent(Kind::VoiceSession, status));
}

void RecordingCallbacks::audioFocusRequestCallback(ovra::AudioFocusRequestType request) {
  record(makeEvent(Kind::AudioFocusRequest, request));
}

void RecordingCallbacks::carConnectedDevicesRequestCallback() {
  record(makeEvent(Kind::CarConnectedDevicesRequest));
}

void RecordingCallbacks::userSwitchRequestCallback(const ConnectedDeviceStruct& device) {
  ControllerEvent event = makeEvent(Kind::UserSwitchRequest);
  event.texts = {device.deviceName};
  event.numbers = {device.deviceId};
  record(std::move(event));
}

void RecordingCallbacks::batteryStatusNotificationCallback(int batteryLevel,
                                                           int timeRemainingSeconds,
                                                           bool criticalBattery) {
  ControllerEvent event = makeEvent(Kind::BatteryStatus);
  // Stores the flag as 1 or 0 next to the two ints.
  event.numbers = {batteryLevel, timeRemainingSeconds, criticalBattery ? 1 : 0};
  record(std::move(event));
}

void RecordingCallbacks::highLatencyCallback(std::vector<int> latencies) {
  ControllerEvent event = makeEvent(Kind::HighLatency);
  event.latencies = std::move(latencies);
  record(std::move(event));
}

void RecordingCallbacks::latencyBackToNormalCallback(std::vector<int> latencies) {
  ControllerEvent event = makeEvent(Kind::LatencyBackToNormal);
  event.latencies = std::move(latencies);
  record(std::move(event));
}

std::vector<ControllerEvent> RecordingCallbacks::events() const {
  std::lock_guard<std::mutex> guard(lock_);
  return events_;
}

std::vector<ControllerEvent> RecordingCallbacks::eventsOf(Kind kind) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<ControllerEvent> result;
  for (const auto& event : events_) {
    if (event.kind == kind) result.push_back(event);
  }
  return result;
}

// Builds a filtered copy only to take its size.
size_t RecordingCallbacks::count(Kind kind) const { return eventsOf(kind).size(); }

// Recounts the events of the kind on each wake and returns false if fewer than n exist at the
// timeout.
bool RecordingCallbacks::waitForCount(Kind kind, size_t n, Millis timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] {
    size_t seen = 0;
    for (const auto& event : events_) {
      if (event.kind == kind) ++seen;
    }
    return seen >= n;
  });
}

// Prints "kind(value latencies...) " for each event, with a trailing space. For example, a
// high-latency event with latencies {5, 7} prints "highLatency(0 5 7) ". Texts and numbers are not
// printed.
std::string RecordingCallbacks::describe() const {
  std::ostringstream out;
  for (const auto& event : events()) {
    out << kindName(event.kind) << "(" << event.value;
    for (int latency : event.latencies) out << " " << latency;
    out << ") ";
  }
  return out.str();
}

// ---------------------------------------------------------------------------
// StubEndpoint

StubEndpoint::StubEndpoint(unsigned char serviceId, MessageRouter* router, Describe describe)
    : ProtocolEndpointBase(serviceId, false, router), describe_(std::move(describe)) {}

// Adds a service entry with this endpoint's id; the describer fills in the type-specific part, and
// a null describer leaves only the id.
void StubEndpoint::addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) {
  ovra::Service* service = response->add_services();
  service->set_id(serviceId());
  if (describe_) describe_(service);
}

// Counts each open after the base class has handled it; tests read this count to check that no
// channel was opened.
void StubEndpoint::onChannelOpened(unsigned char channel) {
  ProtocolEndpointBase::onChannelOpened(channel);
  ++opened_;
}

// Accepts and counts every message without acting on it.
int StubEndpoint::routeMessage(unsigned char /*channel*/, unsigned short /*type*/,
                               const std::shared_ptr<IoBuffer>& /*message*/) {
  ++messages_;
  return ovra::STATUS_SUCCESS;
}

// Captures the list by value, so the describer stays valid after the caller's vector is gone; each
// sensor type becomes one entry.
StubEndpoint::Describe describeSensorSource(std::vector<ovra::SensorType> sensors) {
  return [sensors](ovra::Service* service) {
    auto* source = service->mutable_sensor_source_service();
    for (ovra::SensorType type : sensors) source->add_sensors()->set_sensor_type(type);
  };
}

// Advertises one fixed PCM format: 48000 Hz, 16 bits, 2 channels.
StubEndpoint::Describe describeAudioSink(ovra::AudioStreamType stream) {
  return [stream](ovra::Service* service) {
    auto* sink = service->mutable_media_sink_service();
    sink->set_available_type(ovra::MEDIA_CODEC_AUDIO_PCM);
    sink->set_audio_type(stream);
    auto* config = sink->add_audio_configs();
    config->set_sampling_rate(48000);
    config->set_number_of_bits(16);
    config->set_number_of_channels(2);
  };
}

StubEndpoint::Describe describeInputSource(int width, int height) {
  return [width, height](ovra::Service* service) {
    auto* input = service->mutable_input_source_service();
    auto* screen = input->add_touchscreen();
    screen->set_width(width);
    screen->set_height(height);
  };
}

StubEndpoint::Describe describeVendorExtension(const std::string& name) {
  return [name](ovra::Service* service) {
    service->mutable_vendor_extension_service()->set_service_name(name);
  };
}

// ---------------------------------------------------------------------------
// Credentials

phonepeer::PhoneCredential acceptedPhoneCredential() {
  // Uses the peer name the SslWrapper expects by default.
  return phonepeer::phonecreds::standard(SslWrapper::kDefaultExpectedPeerName);
}

phonepeer::PhonePeerOptions acceptedPhoneOptions(
    std::optional<phonepeer::PhoneCredential> credential) {
  phonepeer::PhonePeerOptions options;
  // No credential means the accepted one. The phone is set to answer pings from the head unit.
  options.tls.credential = credential ? *credential : acceptedPhoneCredential();
  options.headUnitPings = phonepeer::PingPolicy::Answer;
  return options;
}

// ---------------------------------------------------------------------------
// CountingTransport

bool CountingTransport::write(const void* data, size_t length) {
  // Only successful writes are counted, each by its full length; quiesce compares this total with
  // the bytes fed on the head-unit side.
  const bool ok = inner_->write(data, length);
  if (ok) written_ += length;
  return ok;
}

phonepeer::ReadStatus CountingTransport::read(void* buffer, size_t capacity, size_t* got,
                                              phonepeer::Millis timeout) {
  // Reads pass straight through and are not counted.
  return inner_->read(buffer, capacity, got, timeout);
}

// ---------------------------------------------------------------------------
// HeadUnitHarness

HeadUnitHarness::HeadUnitHarness(HeadUnitOptions options)
    : callbacks_(std::make_shared<RecordingCallbacks>()),
      receiver_(std::make_unique<OvraReceiver>()) {
  receiver_->init(callbacks_);
  const testsupport::TestPki& pki = testsupport::TestPki::shared();
  // ready_ holds the result of setClientCreds; both session openers return null when it is false.
  ready_ = controller().setClientCreds(pki.rootCa().certPem, pki.headUnit().certPem,
                                       pki.headUnit().keyPem);
  Controller& c = controller();
  c.mMake = options.make;
  c.mModel = options.model;
  c.mYear = options.year;
  c.mVehicleId = options.vehicleId;
  c.mHeadUnitMake = options.headUnitMake;
  c.mHeadUnitModel = options.headUnitModel;
  c.mHeadUnitSoftwareBuild = options.headUnitSoftwareBuild;
  c.mHeadUnitSoftwareVersion = options.headUnitSoftwareVersion;
  c.mDriverPosition = options.driverPosition;
  c.mVehicleType = options.vehicleType;
  c.mSessionConfiguration = options.sessionConfiguration;
  // An empty displayName leaves the controller's own value, and probeOnly can only be switched on
  // here.
  if (!options.displayName.empty()) c.mDisplayName = options.displayName;
  if (options.probeOnly) c.mProbeOnly = true;
  // Service ids start at 1, so services_[i] has id i + 1.
  unsigned char nextServiceId = 1;
  for (auto& describe : options.services) {
    services_.push_back(
        std::make_unique<StubEndpoint>(nextServiceId++, receiver_->router(), describe));
    receiver_->registerService(services_.back().get());
  }
}

// Resetting receiver_ here ends it inside the destructor body, before any member, the endpoints
// included, is destroyed.
HeadUnitHarness::~HeadUnitHarness() {
  stop();
  // The endpoints must outlive the stack's threads, which stop() ended.
  receiver_.reset();
}

// The transport is stored before the threads that use it start.
void HeadUnitHarness::start(std::unique_ptr<phonepeer::PeerTransport> transport) {
  transport_ = std::move(transport);
  receiver_->start();
  reader_ = std::thread(&HeadUnitHarness::readerLoop, this);
  writer_ = std::thread(&HeadUnitHarness::writerLoop, this);
}

// stopped_ makes a second call do nothing, as when finish() is followed by the destructor.
void HeadUnitHarness::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Nothing more is fed from here on, so that what the phone still sends
  // (answers to pings, say) is not judged against a stack going down.
  stopReading_ = true;
  receiver_->prepareShutdown();
  // The writer is joined before the transport closes, so frames it still sends on its way out can
  // reach the phone.
  if (writer_.joinable()) writer_.join();
  // Closing the stream wakes a reader waiting for bytes.
  if (transport_) transport_->close();
  if (reader_.joinable()) reader_.join();
  // Shuts the receiver down only after both threads are gone.
  receiver_->shutdown();
}

// Reads up to 64 KiB with a 20 ms timeout, so stopReading_ is checked at least that often. Bytes
// build up in pending, and a frame is 4 header bytes plus what the receiver reads from that
// header. For example, a header that calls for 100 more bytes makes a 104-byte frame, and with
// only 60 bytes pending the loop waits for the next read.
void HeadUnitHarness::readerLoop() {
  std::vector<unsigned char> pending;
  std::vector<unsigned char> chunk(64 * 1024);
  bool feeding = true;
  while (!stopReading_) {
    size_t got = 0;
    const auto status = transport_->read(chunk.data(), chunk.size(), &got, Millis(20));
    if (status == phonepeer::ReadStatus::Timeout) continue;
    // Any status other than data or timeout, such as a closed stream, ends the loop; bytes that
    // arrive once stopping has begun are not fed.
    if (status != phonepeer::ReadStatus::Data || stopReading_) break;
    // After a framing error the reader keeps reading and drops the bytes.
    if (!feeding) continue;
    pending.insert(pending.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
    size_t offset = 0;
    while (feeding && pending.size() - offset >= 4) {
      const size_t frameSize = 4 + receiver_->getAdditionalBytesToRead(pending.data() + offset);
      if (pending.size() - offset < frameSize) break;
      const int result = receiver_->queueIncoming(pending.data() + offset, frameSize);
      offset += frameSize;
      // fed_ counts every whole frame passed to the receiver, whatever its result, and waiters are
      // woken after each one.
      std::lock_guard<std::mutex> guard(lock_);
      fed_ += frameSize;
      if (result == ovra::STATUS_FRAMING_ERROR) {
        // The application ends the link on a broken stream.
        feeding = false;
        readerStopped_ = true;
        stopStatus_ = result;
      }
      changed_.notify_all();
    }
    // Only the consumed frames are erased; a partial frame stays for the next read.
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(offset));
  }
  // Reached on any exit, so waitStopped and waitFed stop waiting.
  std::lock_guard<std::mutex> guard(lock_);
  readerStopped_ = true;
  changed_.notify_all();
}

void HeadUnitHarness::writerLoop() {
  IoBuffer out;
  // Ends when the receiver has no more frames to give or a write fails; empty frames are skipped.
  while (receiver_->getEncodedFrame(&out)) {
    if (out.size() > 0 && !transport_->write(out.begin(), out.size())) break;
  }
  std::lock_guard<std::mutex> guard(lock_);
  writerEnded_ = true;
  changed_.notify_all();
}

bool HeadUnitHarness::waitFed(uint64_t bytes, Millis timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  // Also wakes when the reader has stopped, so a dead reader gives false at once instead of after
  // the whole timeout.
  changed_.wait_for(guard, timeout, [&] { return fed_ >= bytes || readerStopped_; });
  return fed_ >= bytes;
}

uint64_t HeadUnitHarness::bytesFed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return fed_;
}

// Empty unless a framing error stopped feeding.
std::optional<int> HeadUnitHarness::stopStatus() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stopStatus_;
}

bool HeadUnitHarness::waitStopped(Millis timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  // Also true right after a framing error, while the thread is still running and draining.
  return changed_.wait_for(guard, timeout, [&] { return readerStopped_; });
}

bool HeadUnitHarness::waitWriterEnded(Millis timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return writerEnded_; });
}

// ---------------------------------------------------------------------------
// Session

bool Session::quiesce(Millis timeout) {
  // Only whole frames count as fed, so a partial frame from the phone makes this time out.
  return headUnit->waitFed(phoneStream->bytesWritten(), timeout);
}

bool Session::finish(Millis timeout) {
  // The quiesce result is ignored; stop() closes the head unit's end, which the phone should see
  // as a close.
  quiesce(timeout);
  headUnit->stop();
  return phone->waitForClose(timeout);
}

namespace {

std::unique_ptr<Session> makeSession(std::unique_ptr<HeadUnitHarness> headUnit,
                                     std::unique_ptr<phonepeer::PeerTransport> phoneEnd,
                                     std::unique_ptr<phonepeer::PeerTransport> headUnitEnd,
                                     phonepeer::PhonePeerOptions phoneOptions) {
  // The phone owns the counting transport, and phoneStream is a raw pointer into it that stays
  // valid only while phone lives.
  auto session = std::make_unique<Session>();
  auto counting = std::make_unique<CountingTransport>(std::move(phoneEnd));
  session->phoneStream = counting.get();
  session->phone =
      std::make_unique<phonepeer::PhonePeer>(std::move(counting), std::move(phoneOptions));
  // The head unit is started only once the phone side exists.
  headUnit->start(std::move(headUnitEnd));
  session->headUnit = std::move(headUnit);
  return session;
}

}  // namespace

// Returns null if any step fails. The head unit connects to a listener, the phone end is the
// accepted connection, and both waits are bounded by kWait.
std::unique_ptr<Session> openTcpSession(HeadUnitOptions headUnitOptions,
                                        phonepeer::PhonePeerOptions phoneOptions) {
  auto headUnit = std::make_unique<HeadUnitHarness>(std::move(headUnitOptions));
  if (!headUnit->ready()) return nullptr;
  auto listener = phonepeer::TcpListener::open();
  if (!listener) return nullptr;
  auto headUnitEnd = phonepeer::TcpTransport::connect(listener->port(), kWait);
  if (!headUnitEnd) return nullptr;
  auto phoneEnd = listener->accept(kWait);
  if (!phoneEnd) return nullptr;
  return makeSession(std::move(headUnit), std::move(phoneEnd), std::move(headUnitEnd),
                     std::move(phoneOptions));
}

// The pipe pair needs no connection step; only the harness's readiness is checked.
std::unique_ptr<Session> openPipeSession(HeadUnitOptions headUnitOptions,
                                         phonepeer::PhonePeerOptions phoneOptions) {
  auto headUnit = std::make_unique<HeadUnitHarness>(std::move(headUnitOptions));
  if (!headUnit->ready()) return nullptr;
  phonepeer::PipePair pipes = phonepeer::makePipePair();
  return makeSession(std::move(headUnit), std::move(pipes.phone), std::move(pipes.headUnit),
                     std::move(phoneOptions));
}

}  // namespace controltest
