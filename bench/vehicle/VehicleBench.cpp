// Prints how fast vehicle data gets from the virtual car to the phone:
//   - sensor batches per second from a speed wrapper through the sensor
//     source, the stack, loopback TCP and TLS to the phone peer, which
//     decrypts and parses each one; beside the same batches serialised,
//     encrypted, decrypted and parsed by bare protobuf and OpenSSL;
//   - the latency of one "location" command line from the command manager
//     to the phone peer holding its decrypted batch (median, 99th
//     percentile; the target is under 5 ms); beside the same bytes
//     encrypted by bare OpenSSL, carried over a bare loopback TCP
//     connection and decrypted.
//
//   vehicle_bench [batches] [lines]     (defaults 20000 and 2000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommandManager.h"
#include "Configuration.h"
#include "HeadUnitHarness.h"
#include "PeerSensors.h"
#include "PeerTransport.h"
#include "PlainTls.h"
#include "SdlApp.h"
#include "SensorSource.h"
#include "SslWrapper.h"
#include "TestPki.h"
#include "VirtualCar.h"
#include "protos.pb.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::TestPki;

constexpr uint8_t kSensorChannel = 4;
const char kLocationLine[] = "location 37.422 -122.084 nan 30";

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Summary {
  double median, p99;
};

Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    return values[std::min(values.size() - 1, static_cast<size_t>(q * (values.size() - 1) + 0.5))];
  };
  return {at(0.5), at(0.99)};
}

// The head unit's vehicle data as the application sets it up, joined to
// the phone peer over loopback TCP, with speed and location asked for.
struct VehicleLink {
  bool open() {
    headUnit = std::make_unique<controltest::HeadUnitHarness>();
    if (!headUnit->ready()) return false;
    source = std::make_unique<SensorSource>(1, headUnit->receiver().router(), ovra::RAW_GPS_ONLY,
                                            std::set<ovra::FuelType>{ovra::FUEL_TYPE_UNLEADED},
                                            std::vector<ovra::EvConnectorType>{});
    source->mSensorTypes = {ovra::SENSOR_LOCATION, ovra::SENSOR_SPEED};
    if (!headUnit->receiver().registerService(source.get())) return false;
    app = std::make_unique<SdlApp>("olvane", true, configuration);
    car = std::make_unique<VirtualCar>(configuration, source.get(), nullptr);
    commands = CommandManager::Create(car.get(), app.get());

    auto listener = phonepeer::TcpListener::open();
    if (!listener) return false;
    auto headUnitEnd = phonepeer::TcpTransport::connect(listener->port(), controltest::kWait);
    auto phoneEnd = listener->accept(controltest::kWait);
    if (!headUnitEnd || !phoneEnd) return false;
    phone = std::make_unique<phonepeer::PhonePeer>(std::move(phoneEnd),
                                                   controltest::acceptedPhoneOptions());
    phone->setPingPolicy(phonepeer::PingPolicy::Answer);
    headUnit->start(std::move(headUnitEnd));
    if (!phone->establish()) return false;
    auto discovery = phone->discover();
    if (!discovery || phonepeer::openSensorChannel(*phone, kSensorChannel, *discovery) != 0) {
      return false;
    }
    return phonepeer::requestSensor(*phone, kSensorChannel, ovra::SENSOR_SPEED) == 0 &&
           phonepeer::requestSensor(*phone, kSensorChannel, ovra::SENSOR_LOCATION) == 0;
  }

  ~VehicleLink() {
    if (headUnit) headUnit->stop();
  }

  Configuration configuration;
  std::unique_ptr<controltest::HeadUnitHarness> headUnit;
  std::unique_ptr<SensorSource> source;
  std::unique_ptr<SdlApp> app;
  std::unique_ptr<VirtualCar> car;
  std::unique_ptr<CommandManager> commands;
  std::unique_ptr<phonepeer::PhonePeer> phone;
};

// Batches per second through the whole road; the car reports on its own
// thread while the phone reads.
bool stackThroughput(VehicleLink& link, int count, double* perSecond) {
  const auto start = Clock::now();
  std::thread car([&] {
    for (int i = 0; i < count; ++i) link.car->mSpeed->ReportSpeed(i * 0.001);
  });
  int received = 0;
  for (; received < count; ++received) {
    auto batch = phonepeer::readSensorBatch(*link.phone, kSensorChannel);
    if (!batch || batch->speed_data_size() != 1) break;
  }
  const auto end = Clock::now();
  car.join();
  *perSecond = count / std::chrono::duration<double>(end - start).count();
  return received == count;
}

// The typed payload of a one-reading batch, as the stack sends it.
std::string speedPayload(int i) {
  ovra::SensorBatch batch;
  batch.add_speed_data()->set_speed_e3(i);
  std::string payload("\x80\x03", 2);
  batch.AppendToString(&payload);
  return payload;
}

// The same batches through bare protobuf and OpenSSL in one thread.
bool bareThroughput(int count, double* perSecond) {
  testsupport::PlainPair pair(TestPki::shared().headUnit(),
                              TestPki::shared().phone(SslWrapper::kDefaultExpectedPeerName));
  testsupport::TlsEnd::Bytes scratch, plain(65536);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string payload = speedPayload(i);
    SSL_write(pair.client.ssl, payload.data(), static_cast<int>(payload.size()));
    pair.client.sendTo(pair.server, scratch);
    const size_t n = pair.server.readAll(plain);
    ovra::SensorBatch batch;
    if (n != payload.size() || !batch.ParseFromArray(plain.data() + 2, static_cast<int>(n - 2))) {
      return false;
    }
  }
  *perSecond = count / std::chrono::duration<double>(Clock::now() - start).count();
  return true;
}

// One location line at a time, to the batch in the phone's hands.
bool stackLatency(VehicleLink& link, int count, std::vector<double>* latencies,
                  size_t* payloadBytes) {
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    link.commands->ProcessCommand(kLocationLine);
    auto batch = phonepeer::readSensorBatch(*link.phone, kSensorChannel);
    const auto end = Clock::now();
    if (!batch || batch->location_data_size() != 1) return false;
    latencies->push_back(micros(end - start));
    *payloadBytes = 2 + batch->ByteSizeLong();
  }
  return true;
}

// The same payload encrypted by bare OpenSSL, over a bare loopback TCP
// connection, decrypted on the far side.
bool bareLatency(int count, size_t payloadBytes, std::vector<double>* latencies) {
  testsupport::PlainPair pair(TestPki::shared().headUnit(),
                              TestPki::shared().phone(SslWrapper::kDefaultExpectedPeerName));
  auto listener = phonepeer::TcpListener::open();
  if (!listener) return false;
  auto sender = phonepeer::TcpTransport::connect(listener->port(), controltest::kWait);
  auto receiver = listener->accept(controltest::kWait);
  if (!sender || !receiver) return false;
  const std::string payload(payloadBytes, 'l');
  std::vector<uint8_t> wire(65536), plain(65536);
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    SSL_write(pair.client.ssl, payload.data(), static_cast<int>(payload.size()));
    const int n = BIO_read(pair.client.out, wire.data(), static_cast<int>(wire.size()));
    if (n <= 0 || !sender->write(wire.data(), static_cast<size_t>(n))) return false;
    size_t received = 0;
    while (received < static_cast<size_t>(n)) {
      size_t got = 0;
      if (receiver->read(wire.data() + received, wire.size() - received, &got,
                         controltest::kWait) != phonepeer::ReadStatus::Data) {
        return false;
      }
      received += got;
    }
    BIO_write(pair.server.in, wire.data(), n);
    if (pair.server.readAll(plain) != payload.size()) return false;
    latencies->push_back(micros(Clock::now() - start));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int batches = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 2000;
  // Log lines would time the terminal, not the road.
  std::fflush(stderr);
  if (!freopen("/dev/null", "w", stderr)) return 1;

  VehicleLink link;
  if (!link.open()) {
    std::printf("link set-up failed\n");
    return 1;
  }
  double stackRate = 0, bareRate = 0;
  if (!stackThroughput(link, batches, &stackRate) || !bareThroughput(batches, &bareRate)) {
    std::printf("throughput run failed\n");
    return 1;
  }
  std::vector<double> stackTimes, bareTimes;
  size_t payloadBytes = 0;
  if (!stackLatency(link, lines, &stackTimes, &payloadBytes) ||
      !bareLatency(lines, payloadBytes, &bareTimes)) {
    std::printf("latency run failed\n");
    return 1;
  }
  const Summary stack = summarise(stackTimes);
  const Summary bare = summarise(bareTimes);

  std::printf("vehicle data to the phone over loopback TCP with TLS\n");
  std::printf("%-52s %10.0f batches/s\n", "virtual car -> stack -> phone (speed batches)",
              stackRate);
  std::printf("%-52s %10.0f batches/s\n", "bare protobuf + OpenSSL, same batches", bareRate);
  std::printf("%-52s %10.3f\n", "ratio (stack / bare)", stackRate / bareRate);
  std::printf("%-52s median %8.1f us  p99 %8.1f us  (target < 5000 us)\n",
              "\"location\" line -> phone holds its batch", stack.median, stack.p99);
  std::printf("%-52s median %8.1f us  p99 %8.1f us\n",
              "bare OpenSSL + loopback TCP, same payload", bare.median, bare.p99);
  std::printf("%-52s median %8.2f  p99 %8.2f\n", "ratio (stack / bare)", stack.median / bare.median,
              stack.p99 / bare.p99);
  std::printf("%-52s median %8.4f  p99 %8.4f\n", "share of the 5 ms target", stack.median / 5000,
              stack.p99 / 5000);
  return 0;
}
