// Fuzz target for the incoming byte path of the receiver stack.
//
// The first byte picks the phase:
//   even: the bytes that follow are the phone's stream from the start of the
//         link, cut into frames by their headers and fed one frame per call
//         as the transport's reader does; before authentication only the
//         version exchange and the handshake can get anywhere;
//   odd:  a real phone peer first sets the link up to an answered discovery;
//         the bytes that follow are frames whose payloads are plaintext:
//         those with the encrypted bit are sent as TLS records of the
//         session, the others as they stand.
// Feeding stops where the stack reports a broken stream, as the application's
// reader does.
//
// Every input gets a stack and a phone of their own, built afresh. What all
// inputs share is made once per process: the head unit's credentials and TLS
// context (handed to each stack of the even phase through
// Controller::shareClientCredsForTesting), the phone's server context, and,
// for the odd phase, one established TLS session between the two. Each stack
// of the odd phase takes that session up where the handshake would have left
// it (Controller::adoptEstablishedTlsForTesting) and the phone asks for
// discovery; after the input the phone reads all that the stack sent, and
// the session is checked to be in step both ways (every record taken, nothing
// half-read) or else dropped for a new one, so that each input starts from
// the same state, as when it is replayed on its own. The link runs on the
// fuzzer's thread, the stack's reader and writer done inline, so that nothing
// waits on another thread. The ping service starts no timer thread either
// (PingService::beatManuallyForTesting): in the odd phase it beats on the
// fuzzer's thread once before the input's frames and once after them, and
// the stack's clock is a simulated one set afresh for every input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FrameCodec.h"
#include "HeadUnitHarness.h"
#include "IoBuffer.h"
#include "MonotonicClock.h"
#include "OvraReceiver.h"
#include "PeerTls.h"
#include "PhonePeer.h"
#include "SslWrapper.h"
#include "TestPki.h"
#include "protos.pb.h"

namespace {

using controltest::QuietCallbacks;

class SilentEndpoint : public ProtocolEndpointBase {
 public:
  SilentEndpoint(unsigned char id, MessageRouter* router) : ProtocolEndpointBase(id, false, router) {}
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override {
    auto* service = response->add_services();
    service->set_id(serviceId());
    service->mutable_media_sink_service()->set_audio_type(ovra::AUDIO_STREAM_MEDIA);
  }
  int routeMessage(unsigned char, unsigned short type, const std::shared_ptr<IoBuffer>&) override {
    return type == 0x8001 ? ovra::STATUS_SUCCESS : ovra::STATUS_UNEXPECTED_MESSAGE;
  }
};

// What every input shares, made on first use.
struct Shared {
  // The head unit's credentials, loaded once.
  SslWrapper headUnitTls;
  // The accepted phone, on a server context made once.
  phonepeer::PhonePeerOptions phoneOptions = controltest::acceptedPhoneOptions();

  Shared() {
    // Only the input answers the head unit's pings: an answer of the phone's
    // own, written once the stack takes no more frames, would leave the
    // session out of step.
    phoneOptions.headUnitPings = phonepeer::PingPolicy::Keep;
    const testsupport::TestPki& pki = testsupport::TestPki::shared();
    if (!headUnitTls.init(pki.rootCa().certPem, pki.headUnit().certPem, pki.headUnit().keyPem)) {
      abort();
    }
    std::string error;
    phoneOptions.tls.context = phonepeer::TlsServerContext::make(phoneOptions.tls, &error);
    if (!phoneOptions.tls.context) {
      fprintf(stderr, "receiver fuzzer: %s\n", error.c_str());
      abort();
    }
  }
};

const Shared& shared() {
  static const Shared instance;
  return instance;
}

// The stack's clock at the start of every input: simulated, so that ping
// timestamps and latencies come out the same on every run of an input.
constexpr long long kStartTimeMs = 1000000;
// How far the clock moves on while the phone's frames of the odd phase are
// fed: beyond the default high-latency threshold, below the default timeout.
constexpr long long kFeedTimeMs = 250;

void fuzzFromTheStart(const uint8_t* data, size_t size) {
  OvraUtil::MonotonicClock::SetSimulatedTimeMs(kStartTimeMs);
  OvraReceiver receiver;
  receiver.init(std::make_shared<QuietCallbacks>());
  receiver.mController.shareClientCredsForTesting(shared().headUnitTls);
  // No beat here: the ping service starts no thread of its own.
  receiver.mController.pingServiceForTesting().beatManuallyForTesting();
  SilentEndpoint endpoint(1, receiver.router());
  receiver.registerService(&endpoint);
  receiver.start();

  size_t offset = 0;
  while (offset < size) {
    const size_t left = size - offset;
    size_t frameSize = left;
    if (left >= FrameCodec::kHeaderSize) {
      unsigned char header[FrameCodec::kHeaderSize];
      memcpy(header, data + offset, FrameCodec::kHeaderSize);
      frameSize = FrameCodec::kHeaderSize + receiver.getAdditionalBytesToRead(header);
      // A stream that ends inside a frame: its tail is offered whole.
      if (frameSize > left) frameSize = left;
    }
    // Each frame in a block of its own, so that reads past it are caught.
    std::unique_ptr<unsigned char[]> frame(new unsigned char[frameSize]);
    memcpy(frame.get(), data + offset, frameSize);
    offset += frameSize;
    if (receiver.queueIncoming(frame.get(), frameSize) == ovra::STATUS_FRAMING_ERROR) break;
  }
  receiver.prepareShutdown();
  receiver.shutdown();
}

// The head unit of the odd phase: the stack with two stub services, its
// reader and writer done on the caller's thread. What the phone writes is
// fed at once, whole frames one per call, as the application's reader feeds
// them; after each, what the stack has encoded is taken as its writer takes
// it and kept for the phone to read.
class InlineHeadUnit {
 public:
  explicit InlineHeadUnit(SslWrapper* established) {
    mReceiver.init(std::make_shared<QuietCallbacks>());
    mReceiver.mController.adoptEstablishedTlsForTesting(established);
    mReceiver.mController.pingServiceForTesting().beatManuallyForTesting();
    unsigned char serviceId = 1;
    for (auto& describe : {controltest::describeAudioSink(ovra::AUDIO_STREAM_MEDIA),
                           controltest::describeSensorSource({ovra::SENSOR_SPEED})}) {
      mServices.push_back(
          std::make_unique<controltest::StubEndpoint>(serviceId++, mReceiver.router(), describe));
      mReceiver.registerService(mServices.back().get());
    }
  }

  ~InlineHeadUnit() {
    finish();
    mReceiver.shutdown();
  }

  // As the application ends a link: nothing more is fed, the running state
  // ends and the writer sends what is left.
  void finish() {
    if (mFinished) return;
    mFinished = true;
    mFeeding = false;
    mReceiver.prepareShutdown();
    takeOutput();
  }

  void feed(const void* data, size_t length) {
    if (!mFeeding) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    mPending.insert(mPending.end(), bytes, bytes + length);
    size_t offset = 0;
    while (mFeeding && mPending.size() - offset >= FrameCodec::kHeaderSize) {
      const size_t frameSize = FrameCodec::kHeaderSize +
                               mReceiver.getAdditionalBytesToRead(mPending.data() + offset);
      if (mPending.size() - offset < frameSize) break;
      // The application ends the link on a broken stream.
      if (mReceiver.queueIncoming(mPending.data() + offset, frameSize) ==
          ovra::STATUS_FRAMING_ERROR) {
        mFeeding = false;
      }
      offset += frameSize;
      takeOutput();
    }
    mPending.erase(mPending.begin(), mPending.begin() + static_cast<long>(offset));
  }

  // One beat of the ping service, as its timer would give it.
  void beat() {
    if (mFinished) return;
    mReceiver.mController.pingServiceForTesting().heartBeat();
    takeOutput();
  }

  // False once the stack has reported a broken stream (or the link ended).
  bool feeding() const { return mFeeding; }

  // Hands over up to `capacity` bytes of what the stack sent.
  size_t take(void* buffer, size_t capacity) {
    const size_t count = capacity < mOutput.size() ? capacity : mOutput.size();
    memcpy(buffer, mOutput.data(), count);
    mOutput.erase(0, count);
    return count;
  }

 private:
  void takeOutput() {
    IoBuffer frame;
    while (mReceiver.hasEncodedFrame() && mReceiver.getEncodedFrame(&frame)) {
      mOutput.append(reinterpret_cast<const char*>(frame.begin()), frame.size());
    }
  }

  // The services outlive the stack, which keeps pointers to them.
  std::vector<std::unique_ptr<controltest::StubEndpoint>> mServices;
  OvraReceiver mReceiver;
  std::vector<unsigned char> mPending;  // bytes of a frame not yet whole
  bool mFeeding = true;
  bool mFinished = false;
  std::string mOutput;  // sent by the stack, not yet read by the phone
};

// The phone's end of the stream to an InlineHeadUnit. Nothing arrives later
// than the call that caused it, so a read that finds nothing reports the
// stream closed instead of waiting.
class InlineTransport : public phonepeer::PeerTransport {
 public:
  explicit InlineTransport(InlineHeadUnit* headUnit) : mHeadUnit(headUnit) {}
  bool write(const void* data, size_t length) override {
    if (mClosed) return false;
    mHeadUnit->feed(data, length);
    return true;
  }
  phonepeer::ReadStatus read(void* buffer, size_t capacity, size_t* got,
                             phonepeer::Millis) override {
    *got = mClosed ? 0 : mHeadUnit->take(buffer, capacity);
    return *got > 0 ? phonepeer::ReadStatus::Data : phonepeer::ReadStatus::Closed;
  }
  void close() override { mClosed = true; }

 private:
  InlineHeadUnit* mHeadUnit;
  bool mClosed = false;
};

// The odd phase's TLS session: the head unit's client on the shared
// credentials and the phone's server, after one full handshake.
struct TlsPair {
  SslWrapper headUnit;
  std::shared_ptr<phonepeer::PeerTls> phone;
};

std::unique_ptr<TlsPair> gPair;  // the fuzzer's thread only

TlsPair& tlsPair() {
  if (gPair) return *gPair;
  auto pair = std::make_unique<TlsPair>();
  if (!pair->headUnit.initSharedForTesting(shared().headUnitTls)) abort();
  pair->phone = std::make_shared<phonepeer::PeerTls>(shared().phoneOptions.tls);
  IoBuffer out;
  int result = pair->headUnit.handshake(nullptr, 0, &out);
  while (result < 0 && out.size() > 2) {
    // The head unit's output starts with the two bytes of the message type.
    const std::string flight(reinterpret_cast<const char*>(out.begin()) + 2, out.size() - 2);
    std::string answer;
    if (pair->phone->handshake(flight, &answer) == phonepeer::PeerTls::Step::Failed) abort();
    out.release();
    result = pair->headUnit.handshake(answer.data(), answer.size(), &out);
  }
  if (result != 1 || !pair->phone->established()) abort();
  gPair = std::move(pair);
  return *gPair;
}

// Whether one record goes through each way and comes out whole, with nothing
// left over before or after it.
bool inStep(TlsPair& pair) {
  std::string probe = "probe";
  std::string records;
  if (!pair.phone->encrypt(probe, &records) ||
      !pair.headUnit.decryptionPipelineEnqueue(&records[0], records.size())) {
    return false;
  }
  char plain[64];
  if (pair.headUnit.decryptionPipelineDequeue(plain, sizeof plain) !=
          static_cast<int>(probe.size()) ||
      probe.compare(0, probe.size(), plain, probe.size()) != 0 ||
      pair.headUnit.decryptionPipelineDequeue(plain, sizeof plain) != 0) {
    return false;
  }
  const int waiting = pair.headUnit.encryptionPipelineEnqueue(&probe[0], probe.size());
  if (waiting <= 0) return false;
  records.assign(static_cast<size_t>(waiting), '\0');
  if (pair.headUnit.encryptionPipelineDequeue(&records[0], records.size()) != waiting) {
    return false;
  }
  std::string back;
  return pair.phone->decrypt(records, &back) && back == probe;
}

void fuzzAfterDiscovery(const uint8_t* data, size_t size) {
  TlsPair& pair = tlsPair();
  OvraUtil::MonotonicClock::SetSimulatedTimeMs(kStartTimeMs);
  {
    InlineHeadUnit headUnit(&pair.headUnit);
    phonepeer::PhonePeerOptions options = shared().phoneOptions;
    options.session = pair.phone;
    phonepeer::PhonePeer phone(std::make_unique<InlineTransport>(&headUnit), options);
    if (!phone.discover()) {
      fprintf(stderr, "receiver fuzzer: discovery failed: %s\n", phone.lastError().c_str());
      abort();
    }
    // The ping service beats once before the phone's frames and once after
    // them, on the simulated clock: the frames may answer the first ping
    // (its timestamp is kStartTimeMs) or tune the service, and the second
    // beat judges timeouts and latencies on what they did.
    headUnit.beat();
    OvraUtil::MonotonicClock::SetSimulatedTimeMs(kStartTimeMs + kFeedTimeMs);

    size_t offset = 0;
    // Nothing is sent (and encrypted) that the stack would not take.
    while (offset + FrameCodec::kHeaderSize <= size && headUnit.feeding()) {
      const uint8_t* header = data + offset;
      phonepeer::WireFrame frame;
      frame.channel = header[0];
      frame.flags = header[1];
      size_t headerSize = FrameCodec::kHeaderSize;
      if ((frame.flags & FrameCodec::kFragMask) == ovra::FRAG_FIRST) {
        if (offset + FrameCodec::kFirstHeaderSize > size) break;
        frame.totalLength = FrameCodec::readBe32(header + 4);
        headerSize = FrameCodec::kFirstHeaderSize;
      }
      size_t length = FrameCodec::readBe16(header + 2);
      if (length > size - offset - headerSize) length = size - offset - headerSize;
      frame.payload.assign(reinterpret_cast<const char*>(header + headerSize), length);
      offset += headerSize + length;
      const bool encrypted = (frame.flags & FrameCodec::kFlagEncrypted) != 0;
      if (!phone.sendFrame(frame, encrypted ? phonepeer::Protection::Encrypted
                                            : phonepeer::Protection::Plain)) {
        break;
      }
    }

    headUnit.beat();

    // The phone reads all that the stack sent, so that its side of the
    // session has taken every record.
    headUnit.finish();
    while (phone.nextMessage(phonepeer::Millis(0))) {
    }
  }
  if (!inStep(pair)) gPair.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    fuzzAfterDiscovery(data + 1, size - 1);
  } else {
    fuzzFromTheStart(data + 1, size - 1);
  }
  return 0;
}
