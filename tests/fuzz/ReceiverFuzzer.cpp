// Fuzz target for the incoming byte path of the receiver stack.
//
// The first byte picks the phase:
//   even: the bytes that follow are the phone's stream from the start of the
//         link, cut into frames by their headers and fed one frame per call
//         as the transport's reader does; before authentication only the
//         version exchange and the handshake can get anywhere;
//   odd:  a real phone peer first sets the link up to an answered discovery
//         over an in-process stream; the bytes that follow are frames whose
//         payloads are plaintext: those with the encrypted bit are sent as
//         TLS records of the session, the others as they stand.
// Feeding stops where the stack reports a broken stream, as the application's
// reader does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FrameCodec.h"
#include "HeadUnitHarness.h"
#include "OvraReceiver.h"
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

void fuzzFromTheStart(const uint8_t* data, size_t size) {
  const testsupport::TestPki& pki = testsupport::TestPki::shared();
  OvraReceiver receiver;
  receiver.init(std::make_shared<QuietCallbacks>());
  receiver.mController.setClientCreds(pki.rootCa().certPem, pki.headUnit().certPem,
                                      pki.headUnit().keyPem);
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

void fuzzAfterDiscovery(const uint8_t* data, size_t size) {
  controltest::HeadUnitOptions options;
  options.services = {controltest::describeAudioSink(ovra::AUDIO_STREAM_MEDIA),
                      controltest::describeSensorSource({ovra::SENSOR_SPEED})};
  // The phone's credential is made once; every run gets a fresh TLS session.
  static const phonepeer::PhonePeerOptions phoneOptions = controltest::acceptedPhoneOptions();
  auto session = controltest::openPipeSession(options, phoneOptions);
  if (!session || !session->phone->establish() || !session->phone->discover()) abort();

  size_t offset = 0;
  while (offset + FrameCodec::kHeaderSize <= size) {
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
    if (!session->phone->sendFrame(frame, encrypted ? phonepeer::Protection::Encrypted
                                                    : phonepeer::Protection::Plain)) {
      break;
    }
  }
  session->quiesce();
  session->headUnit->stop();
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
