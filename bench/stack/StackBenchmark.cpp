// Messages of 1 KiB, 16 KiB and 256 KiB through the stack in both
// directions (encode+encrypt on the way out, decrypt+decode on the way in),
// beside the same bytes through plain OpenSSL SSL_write/SSL_read over memory
// BIOs. The phone's side is plain OpenSSL in both cases. The stack is fed
// through the entry the application uses (one copy of every incoming frame)
// and, beside it, with frames that reach it in the buffer they were read
// into. Targets: the application's entry at least 0.85 of plain OpenSSL at
// every size; the stack's own heap allocations at most 1 per outgoing
// message, OpenSSL's counted apart.
//
// Usage: stack_bench [rounds]   (default 21)
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChannelManager.h"
#include "MessageRouter.h"
#include "ProtocolEndpointBase.h"
#include "SslWrapper.h"
#include "StackHarness.h"
#include "PlainTls.h"
#include "TestPki.h"

// ---------------------------------------------------------------------------
// Allocation counting: the program's own malloc family forwards to glibc and
// counts calls while counting is switched on.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> gCounting{false};
// Allocations of the program, and apart from them OpenSSL's own, which it
// makes through the functions given to CRYPTO_set_mem_functions below.
std::atomic<long> gAllocations{0};
std::atomic<long> gOpenSslAllocations{0};

void* openSslMalloc(size_t size, const char*, int) {
  if (gCounting.load(std::memory_order_relaxed)) gOpenSslAllocations.fetch_add(1);
  return __libc_malloc(size);
}
void* openSslRealloc(void* block, size_t size, const char*, int) {
  if (gCounting.load(std::memory_order_relaxed)) gOpenSslAllocations.fetch_add(1);
  return __libc_realloc(block, size);
}
void openSslFree(void* block, const char*, int) { __libc_free(block); }
}  // namespace

extern "C" void* malloc(size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
extern "C" void free(void* block) { __libc_free(block); }

namespace {

using testsupport::Credential;
using testsupport::TestPki;
using Bytes = std::vector<uint8_t>;

const size_t kFragment = 16128;
const uint8_t kChannel = 3;

using testsupport::TlsEnd;

// Two plain OpenSSL ends with a completed handshake: the head unit's client
// credential and the phone's server one.
struct PlainPair : testsupport::PlainPair {
  PlainPair()
      : testsupport::PlainPair(TestPki::shared().headUnit(),
                               TestPki::shared().phone(SslWrapper::kDefaultExpectedPeerName)) {}
};

// A sink that counts the bytes of the messages it receives.
class Sink : public ProtocolEndpointBase {
 public:
  explicit Sink(MessageRouter* router) : ProtocolEndpointBase(1, false, router) {}
  int routeMessage(unsigned char, unsigned short, const std::shared_ptr<IoBuffer>& message) override {
    received += message->size();
    return 0;
  }
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse*) override {}
  int send(void* data, size_t length) { return queueOutgoing(data, length); }
  size_t received = 0;
};

// The stack after authentication (wired by the stack tests' harness), with
// the phone's end of the TLS link.
struct StackLink {
  StackLink() : phone(true, TestPki::shared().phone(SslWrapper::kDefaultExpectedPeerName)) {
    harness.router.registerService(&sink);

    const TestPki& pki = TestPki::shared();
    if (!wrapper.init(pki.rootCa().certPem, pki.headUnit().certPem, pki.headUnit().keyPem)) {
      throw std::runtime_error("SslWrapper init failed");
    }
    IoBuffer out;
    int result = wrapper.handshake(nullptr, 0, &out);
    Bytes reply(65536);
    for (int i = 0; i < 10 && result < 0; ++i) {
      BIO_write(phone.in, out.begin() + 2, static_cast<int>(out.size() - 2));
      out.release();
      SSL_do_handshake(phone.ssl);
      ERR_clear_error();
      size_t n = BIO_ctrl_pending(phone.out);
      BIO_read(phone.out, reply.data(), static_cast<int>(n));
      result = wrapper.handshake(reply.data(), n, &out);
    }
    if (result != 1 || wrapper.verifyPeer() != 0) throw std::runtime_error("stack handshake failed");
    harness.manager.mSslWrapper = &wrapper;

    // The phone opens the sink's channel.
    ovra::ChannelOpenRequest request;
    request.set_priority(0);
    request.set_service_id(1);
    std::string body = request.SerializeAsString();
    Bytes frame = {kChannel, 0x0F, 0, 0, 0x00, 0x07};
    frame.insert(frame.end(), body.begin(), body.end());
    Bytes plain(frame.begin() + 4, frame.end());
    SSL_write(phone.ssl, plain.data(), static_cast<int>(plain.size()));
    size_t n = BIO_ctrl_pending(phone.out);
    frame.resize(4 + n);
    BIO_read(phone.out, frame.data() + 4, static_cast<int>(n));
    frame[2] = static_cast<uint8_t>(n >> 8);
    frame[3] = static_cast<uint8_t>(n);
    feed(frame.data(), frame.size());
    Bytes sink(65536);
    drainOutgoing(sink);  // the open response
  }

  // One frame from the transport, copied into a new buffer as the root
  // object's copying entry does.
  void feed(const uint8_t* data, size_t length) {
    if (harness.feed(data, length) != 0) throw std::runtime_error("frame refused");
  }

  // The stack met no unrecoverable error.
  bool healthy() const { return harness.controller.errors.empty(); }

  // The writer hands out every waiting frame; the phone decrypts each.
  size_t drainOutgoing(Bytes& plain) {
    size_t total = 0;
    while (harness.manager.hasOutgoingFrames() && harness.manager.getEncodedFrame(&writerBuffer)) {
      const uint8_t* frame = writerBuffer.begin();
      size_t header = (frame[1] & 0x03) == 1 ? 8 : 4;
      BIO_write(phone.in, frame + header, static_cast<int>(writerBuffer.size() - header));
      total += phone.readAll(plain);
    }
    return total;
  }

  // The phone sends a message: one encrypted frame per fragment. With
  // `copyIn` each frame is copied once more on its way in (the root
  // object's copying entry); otherwise the frame reaches the channel
  // manager in the buffer it was received into.
  void phoneSends(const Bytes& message, Bytes& frame, bool copyIn) {
    for (size_t offset = 0; offset < message.size(); offset += kFragment) {
      size_t n = std::min(kFragment, message.size() - offset);
      uint8_t kind = message.size() <= kFragment ? 3
                     : offset == 0               ? 1
                     : offset + n == message.size() ? 2
                                                    : 0;
      SSL_write(phone.ssl, message.data() + offset, static_cast<int>(n));
      size_t cipher = BIO_ctrl_pending(phone.out);
      size_t header = kind == 1 ? 8 : 4;
      if (frame.size() < header + cipher) frame.resize(header + cipher);
      frame[0] = kChannel;
      frame[1] = static_cast<uint8_t>(kind | 0x08);
      frame[2] = static_cast<uint8_t>(cipher >> 8);
      frame[3] = static_cast<uint8_t>(cipher);
      if (kind == 1) {
        uint32_t total = static_cast<uint32_t>(message.size());
        frame[4] = static_cast<uint8_t>(total >> 24);
        frame[5] = static_cast<uint8_t>(total >> 16);
        frame[6] = static_cast<uint8_t>(total >> 8);
        frame[7] = static_cast<uint8_t>(total);
      }
      if (copyIn) {
        BIO_read(phone.out, frame.data() + header, static_cast<int>(cipher));
        feed(frame.data(), header + cipher);
      } else {
        auto buffer = std::make_shared<IoBuffer>();
        buffer->allocate(header + cipher);
        memcpy(buffer->data, frame.data(), header);
        BIO_read(phone.out, buffer->data + header, static_cast<int>(cipher));
        if (harness.manager.queueIncoming(buffer) != 0) throw std::runtime_error("frame refused");
      }
    }
  }

  // The wrapper outlives the harness, whose channel manager uses it until
  // the harness shuts the stack down.
  SslWrapper wrapper;
  stacktest::StackHarness harness;
  Sink sink{&harness.router};
  TlsEnd phone;
  IoBuffer writerBuffer;
};

Bytes messageOf(size_t size) {
  Bytes message(size);
  for (size_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  message[0] = 0x80;  // a 16-bit type in front
  message[1] = 0x01;
  return message;
}

using Clock = std::chrono::steady_clock;

// One message each way through the stack, as the application sends and
// receives it; false when bytes went missing or the stack failed.
bool stackRound(StackLink& link, const Bytes& message, Bytes& plain, Bytes& frame, bool copyIn) {
  link.sink.send(const_cast<uint8_t*>(message.data()), message.size());
  const size_t out = link.drainOutgoing(plain);
  const size_t before = link.sink.received;
  link.phoneSends(message, frame, copyIn);
  return out == message.size() && link.sink.received - before == message.size() && link.healthy();
}

// The same bytes each way through plain OpenSSL over memory BIOs.
bool plainRound(PlainPair& pair, const Bytes& message, Bytes& plain, Bytes& scratch) {
  const int size = static_cast<int>(message.size());
  SSL_write(pair.client.ssl, message.data(), size);
  pair.client.sendTo(pair.server, scratch);
  const size_t out = pair.server.readAll(plain);
  SSL_write(pair.server.ssl, message.data(), size);
  pair.server.sendTo(pair.client, scratch);
  const size_t in = pair.client.readAll(plain);
  return out == message.size() && in == message.size();
}

// Throughput of the three ways at one message size, in bytes per second,
// measured in pairs: each round times the same number of messages through
// each way back to back, in an order that turns from round to round, so that
// a change of the machine's speed touches all three alike; the figures are
// the medians over the rounds, and so are the ratios, taken within each
// round.
struct Throughput {
  double app = 0, noCopy = 0, plain = 0;
  double appRatio = 0, noCopyRatio = 0;
  bool ok = true;
};

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

Throughput pairedThroughput(size_t size, int rounds, double roundSeconds) {
  StackLink appLink, noCopyLink;
  PlainPair pair;
  Bytes message = messageOf(size), plain(size + 65536), frame(65536), scratch(size * 2 + 65536);
  Throughput result;
  // Messages per way and round, from a short calibration on plain OpenSSL.
  long count = 0;
  const Clock::time_point calibration = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - calibration).count() < roundSeconds / 3) {
    result.ok = plainRound(pair, message, plain, scratch) && result.ok;
    ++count;
  }
  count = std::max(1L, count);
  auto timeWay = [&](int way) {
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < count; ++i) {
      const bool good = way == 0   ? stackRound(appLink, message, plain, frame, true)
                        : way == 1 ? stackRound(noCopyLink, message, plain, frame, false)
                                   : plainRound(pair, message, plain, scratch);
      result.ok = good && result.ok;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return 2.0 * static_cast<double>(size) * static_cast<double>(count) / seconds;
  };
  std::vector<double> app, noCopy, plainRates, appRatios, noCopyRatios;
  for (int round = 0; round < rounds; ++round) {
    double rates[3];
    for (int k = 0; k < 3; ++k) {
      const int way = (round + k) % 3;
      rates[way] = timeWay(way);
    }
    app.push_back(rates[0]);
    noCopy.push_back(rates[1]);
    plainRates.push_back(rates[2]);
    appRatios.push_back(rates[0] / rates[2]);
    noCopyRatios.push_back(rates[1] / rates[2]);
  }
  result.app = medianOf(app);
  result.noCopy = medianOf(noCopy);
  result.plain = medianOf(plainRates);
  result.appRatio = medianOf(appRatios);
  result.noCopyRatio = medianOf(noCopyRatios);
  return result;
}

const std::vector<int64_t> kSizes = {1024, 16 * 1024, 256 * 1024};

// Heap allocations of the stack's outgoing road (queueing, encoding and
// encryption of every fragment) per message, in steady state: the stack's
// own, and OpenSSL's apart.
struct OutgoingAllocations {
  double own = 0;
  double openSsl = 0;
  double fragments = 0;
};

OutgoingAllocations allocationsPerOutgoingMessage(size_t size) {
  StackLink link;
  Bytes message = messageOf(size), plain(size + 65536);
  for (int i = 0; i < 50; ++i) {  // warm up: buffers reach their working size
    link.sink.send(message.data(), message.size());
    link.drainOutgoing(plain);
  }
  const int kMessages = 200;
  gAllocations = 0;
  gOpenSslAllocations = 0;
  long fragments = 0;
  for (int i = 0; i < kMessages; ++i) {
    gCounting = true;
    link.sink.send(message.data(), message.size());
    gCounting = false;
    while (link.harness.manager.hasOutgoingFrames()) {
      gCounting = true;
      bool ok = link.harness.manager.getEncodedFrame(&link.writerBuffer);
      gCounting = false;
      if (!ok) break;
      ++fragments;
      const uint8_t* frame = link.writerBuffer.begin();
      size_t header = (frame[1] & 0x03) == 1 ? 8 : 4;
      BIO_write(link.phone.in, frame + header, static_cast<int>(link.writerBuffer.size() - header));
      link.phone.readAll(plain);
    }
  }
  if (!link.healthy()) {
    fprintf(stderr, "unrecoverable error\n");
    std::abort();
  }
  OutgoingAllocations result;
  result.own = static_cast<double>(gAllocations) / kMessages;
  result.openSsl = static_cast<double>(gOpenSslAllocations) / kMessages;
  result.fragments = static_cast<double>(fragments) / kMessages;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // OpenSSL's allocations are counted apart; this must come before OpenSSL
  // allocates anything.
  const bool openSslApart =
      CRYPTO_set_mem_functions(openSslMalloc, openSslRealloc, openSslFree) == 1;
  // The stack's log lines (TLS set-up) are not part of the figures.
  if (!freopen("/dev/null", "w", stderr)) return 1;
  TestPki::shared();
  {
    PlainPair pair;
    printf("cipher: %s\n", SSL_get_cipher_name(pair.client.ssl));
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const double roundSeconds = 0.3;
  printf("\nMedians of %d rounds, each timing the same number of messages through every\n"
         "way back to back (ratios taken within each round), both directions. \"app entry\":\n"
         "the entry the application uses, one copy of every incoming frame; \"no copy\":\n"
         "frames reach the channel manager in the buffer they were read into. Limit: plain\n"
         "OpenSSL TLS 1.2 over memory BIOs with the same bytes. Allocations per outgoing\n"
         "message (queueing, framing, encryption), the stack's own and OpenSSL's apart%s.\n\n",
         rounds, openSslApart ? "" : " (NOT apart: OpenSSL had allocated before the counting began)");
  printf("%-8s %11s %11s %11s %9s %8s %10s %9s %9s\n", "message", "app MiB/s", "no copy",
         "plain MiB/s", "app/plain", "no copy", "own alloc", "OpenSSL", "fragments");
  bool met = openSslApart;
  for (int64_t size : kSizes) {
    const Throughput rates = pairedThroughput(static_cast<size_t>(size), rounds, roundSeconds);
    if (!rates.ok) {
      printf("%lld-byte messages: bytes went missing or the stack failed\n",
             static_cast<long long>(size));
      return 1;
    }
    OutgoingAllocations allocations = allocationsPerOutgoingMessage(static_cast<size_t>(size));
    const double mib = 1024 * 1024;
    met = met && rates.appRatio >= 0.85 && allocations.own <= 1.0;
    printf("%-8s %11.1f %11.1f %11.1f %9.2f %8.2f %10.2f %9.2f %9.2f\n",
           (std::to_string(size / 1024) + " KiB").c_str(), rates.app / mib, rates.noCopy / mib,
           rates.plain / mib, rates.appRatio, rates.noCopyRatio, allocations.own,
           allocations.openSsl, allocations.fragments);
  }
  printf("\nTargets: app/plain >= 0.85 at every size, own allocations <= 1 per message: %s\n",
         met ? "met" : "NOT MET");
  return 0;
}
