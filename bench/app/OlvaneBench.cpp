// Runs olvane against the phone-side test peer on loopback and prints each
// figure beside its limit, measured in the same run, as a ratio:
// - link set-up: from the phone's first byte (its version response) to the
//   peer holding the accepted service discovery response, against a bare
//   TLS 1.2 handshake between the same certificates over loopback TCP in one
//   process (target: at most 3 times);
// - start to accepted discovery: from starting the program to the peer
//   holding the discovery response, against starting `olvane --version` and
//   seeing it end (target: at most 1.3 times);
// - idle: wake-ups (voluntary and involuntary context switches of every
//   thread, from /proc) and CPU time per second with a connected, silent
//   phone that only answers the head unit's pings (targets: at most 5
//   wake-ups per second beyond those of the pings, under 2 ms of CPU per
//   second). The ping's own wake-ups are its timer thread's and the
//   transport threads' (the only traffic of a silent phone is the ping).
//
// Beside the start figure stands the least any program can take for it
// that loads the same libraries and speaks TLS with these credentials:
// `olvane --version`, plus a first TLS client context set up in a fresh
// process (OpenSSL's initialisation, reading the three credential files,
// the context, certificate, key and trust store), plus the bare handshake.
//
// Each run goes under SDL's dummy video driver and, when Xvfb is installed,
// under a private Xvfb with SDL's default renderer.
//
// Usage: bench_olvane [runs] [idle seconds]   (defaults: 5 runs, 10 seconds)
// (bench_olvane --tls-setup ROOT CERTIFICATE KEY is its own helper: it
// prints the milliseconds of one first TLS client context set-up.)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CredentialFiles.h"
#include "OlvaneProcess.h"
#include "PeerTls.h"
#include "PeerTransport.h"
#include "PhonePeer.h"
#include "TestPki.h"
#include "Xvfb.h"
#include "protos.pb.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Environment = std::vector<std::pair<std::string, std::string>>;

constexpr double kMaxLinkRatio = 3.0;
constexpr double kMaxStartRatio = 1.3;
constexpr double kMaxWakeUpsBeyondPings = 5.0;
constexpr double kMaxIdleCpuMsPerSecond = 2.0;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

// ---------------------------------------------------------------------------
// The limits.

SSL_CTX* tlsContext(bool server, const std::string& certPem, const std::string& keyPem) {
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  X509* cert = testsupport::readCertificate(certPem);
  EVP_PKEY* key = testsupport::readKey(keyPem);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  // Each side checks the other's chain against the shared root, as the
  // head unit and the peer do.
  X509* root = testsupport::readCertificate(testsupport::TestPki::shared().rootCa().certPem);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), root);
  X509_free(root);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return ctx;
}

// One TLS 1.2 handshake between the head unit's and the phone's
// certificates over loopback TCP, in milliseconds from the client's first
// byte to its end of the handshake; negative when it fails.
double bareHandshakeMs(SSL_CTX* clientCtx, SSL_CTX* serverCtx) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return -1;
  }
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(client);
    close(listener);
    return -1;
  }
  const int server = accept(listener, nullptr, nullptr);
  close(listener);
  // Each flight goes out at once, not held back for an acknowledgement.
  const int on = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  bool serverOk = false;
  std::thread phone([&] {
    SSL* ssl = SSL_new(serverCtx);
    SSL_set_fd(ssl, server);
    serverOk = SSL_accept(ssl) == 1;
    SSL_free(ssl);
  });
  SSL* ssl = SSL_new(clientCtx);
  SSL_set_fd(ssl, client);
  const Clock::time_point start = Clock::now();
  const bool clientOk = SSL_connect(ssl) == 1;
  const double elapsed = millisSince(start);
  phone.join();
  SSL_free(ssl);
  close(client);
  close(server);
  ERR_clear_error();
  return clientOk && serverOk ? elapsed : -1;
}

// Starting `olvane --version` and seeing it end, in milliseconds. It is
// started as the test harness starts the program (fork and exec, the same
// environment), so that only what the program does differs.
double versionRunMs(const Environment& environment) {
  Environment overrides = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
  overrides.insert(overrides.end(), environment.begin(), environment.end());
  std::vector<std::string> variables;
  for (char** each = environ; *each != nullptr; ++each) variables.emplace_back(*each);
  for (const auto& variable : overrides) variables.push_back(variable.first + "=" + variable.second);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(&variable[0]);
  envp.push_back(nullptr);
  std::string binary = olvanetest::olvaneBinary();
  std::string option = "--version";
  char* argv[] = {&binary[0], &option[0], nullptr};
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(devNull, 1);
    dup2(devNull, 2);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  const double elapsed = millisSince(start);
  close(devNull);
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

// The helper: a first TLS client context with the head unit's credentials
// in this fresh process, as the head unit sets up its own; prints the
// milliseconds and returns 0, or 1 when a step fails.
int tlsSetupHelper(const char* rootPath, const char* certificatePath, const char* keyPath) {
  const Clock::time_point start = Clock::now();
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  auto readPem = [](const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  X509* root = testsupport::readCertificate(readPem(rootPath));
  X509* certificate = testsupport::readCertificate(readPem(certificatePath));
  EVP_PKEY* key = testsupport::readKey(readPem(keyPath));
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  bool ok = root != nullptr && certificate != nullptr && key != nullptr && ctx != nullptr &&
            SSL_CTX_use_certificate(ctx, certificate) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
            X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), root) == 1;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL* ssl = ok ? SSL_new(ctx) : nullptr;
  ok = ok && ssl != nullptr && SSL_check_private_key(ssl) == 1;
  const double elapsed = millisSince(start);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  EVP_PKEY_free(key);
  X509_free(certificate);
  X509_free(root);
  if (!ok) return 1;
  std::printf("%.4f\n", elapsed);
  return 0;
}

// One run of the helper in a fresh process, in milliseconds; negative when
// it fails.
double freshTlsSetupMs(const char* self) {
  const testsupport::CredentialFiles& files = testsupport::CredentialFiles::shared();
  const std::string command = std::string("'") + self + "' --tls-setup '" + files.root + "' '" +
                              files.certificate + "' '" + files.key + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double elapsed = -1;
  if (std::fscanf(pipe, "%lf", &elapsed) != 1) elapsed = -1;
  return pclose(pipe) == 0 ? elapsed : -1;
}

// ---------------------------------------------------------------------------
// Threads of the running program.

struct ThreadStats {
  std::string name;
  long long switches = 0;  // voluntary + involuntary context switches
  double cpuSeconds = 0;
};

std::map<std::string, ThreadStats> threadStats(const std::string& pid) {
  std::map<std::string, ThreadStats> stats;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
    const std::string tid = entry.path().filename().string();
    ThreadStats& thread = stats[tid];
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      long long count = 0;
      if (line.rfind("Name:", 0) == 0) {
        thread.name = line.substr(line.find_first_not_of(" \t", 5));
      } else if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %lld", &count) == 1 ||
                 std::sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %lld", &count) == 1) {
        thread.switches += count;
      }
    }
    std::ifstream schedstat(entry.path() / "schedstat");
    unsigned long long nanos = 0;
    schedstat >> nanos;
    thread.cpuSeconds = static_cast<double>(nanos) / 1e9;
  }
  return stats;
}

// What a thread is there for: "main", "ping timer", "transport" (reader and
// writer), "decoder" or its own name.
std::string role(const std::string& pid, const std::string& tid, const ThreadStats& thread) {
  if (tid == pid) return "main";
  if (thread.name.rfind("TransportManage", 0) == 0) return "transport";
  if (thread.name.rfind("OpenH264", 0) == 0) return "decoder";
  // The stack's ping timer is the only unnamed thread of a connected program.
  if (thread.name == "olvane") return "ping timer";
  return thread.name;
}

// ---------------------------------------------------------------------------
// One run of the program.

struct RunFigures {
  double linkSetupMs = 0;
  double startToDiscoveryMs = 0;
  double wakeUpsPerSecond = 0;
  double pingWakeUpsPerSecond = 0;
  double cpuMsPerSecond = 0;
  std::map<std::string, double> wakeUpsByRole;
};

bool runOnce(const Environment& environment, double idleSeconds, RunFigures* figures) {
  olvanetest::OlvaneProcess olvane;
  auto listener = phonepeer::TcpListener::open();
  if (!listener) return false;
  const std::string config = olvane.writeConfig("headunit.ini");
  const Clock::time_point started = Clock::now();
  if (!olvane.start({"-c", config, "-a", "127.0.0.1:" + std::to_string(listener->port())},
                    environment)) {
    return false;
  }
  phonepeer::PhonePeerOptions options;
  options.headUnitPings = phonepeer::PingPolicy::Answer;
  auto phone = phonepeer::PhonePeer::accept(*listener, options);
  if (!phone || !phone->readVersionRequest()) {
    std::fprintf(stderr, "no version request\n%s", olvane.err().c_str());
    return false;
  }
  const Clock::time_point firstByte = Clock::now();
  const bool established = phone->sendVersionResponse() && phone->doHandshake();
  const auto auth = established ? phone->readAuthResponse() : std::nullopt;
  if (!auth || *auth != 0 || !phone->discover()) {
    std::fprintf(stderr, "session failed: %s\n%s", phone->lastError().c_str(),
                 olvane.err().c_str());
    return false;
  }
  figures->linkSetupMs = millisSince(firstByte);
  figures->startToDiscoveryMs = millisSince(started);

  // Let the start-up settle, then measure a silent stretch; the peer
  // answers the head unit's pings as they come.
  const std::string pid = std::to_string(olvane.pid());
  phone->expectSilence(olvanetest::Millis(1000));
  const auto before = threadStats(pid);
  const Clock::time_point idleStart = Clock::now();
  phone->expectSilence(olvanetest::Millis(static_cast<long>(idleSeconds * 1000)));
  const auto after = threadStats(pid);
  const double wall = millisSince(idleStart) / 1000.0;
  double switches = 0;
  double cpu = 0;
  for (const auto& entry : after) {
    auto previous = before.find(entry.first);
    const long long startSwitches = previous != before.end() ? previous->second.switches : 0;
    const double startCpu = previous != before.end() ? previous->second.cpuSeconds : 0;
    const double threadSwitches = static_cast<double>(entry.second.switches - startSwitches);
    switches += threadSwitches;
    cpu += entry.second.cpuSeconds - startCpu;
    const std::string what = role(pid, entry.first, entry.second);
    figures->wakeUpsByRole[what] += threadSwitches / wall;
    if (what == "ping timer" || what == "transport") {
      figures->pingWakeUpsPerSecond += threadSwitches / wall;
    }
  }
  figures->wakeUpsPerSecond = switches / wall;
  figures->cpuMsPerSecond = cpu * 1000.0 / wall;

  phone->sendByeByeRequest(ovra::USER_SELECTION);
  const auto status = olvane.waitExit();
  if (!status || *status != 0) {
    std::fprintf(stderr, "olvane did not end cleanly\n%s", olvane.err().c_str());
    return false;
  }
  return true;
}

bool measure(const char* self, const char* title, const Environment& environment, int runs,
             double idleSeconds) {
  SSL_CTX* clientCtx = tlsContext(false, testsupport::TestPki::shared().headUnit().certPem,
                                  testsupport::TestPki::shared().headUnit().keyPem);
  const phonepeer::PhoneCredential phoneCredential = phonepeer::phonecreds::standard();
  SSL_CTX* serverCtx = tlsContext(true, phoneCredential.certPem, phoneCredential.keyPem);

  std::vector<double> link, handshake, start, version, tlsSetup, wakeUps, pingWakeUps, cpu;
  std::map<std::string, std::vector<double>> byRole;
  bool ok = true;
  for (int i = 0; i < runs && ok; ++i) {
    RunFigures figures;
    if (!runOnce(environment, idleSeconds, &figures)) {
      std::fprintf(stderr, "%s: run %d failed\n", title, i + 1);
      ok = false;
      break;
    }
    link.push_back(figures.linkSetupMs);
    start.push_back(figures.startToDiscoveryMs);
    wakeUps.push_back(figures.wakeUpsPerSecond);
    pingWakeUps.push_back(figures.pingWakeUpsPerSecond);
    cpu.push_back(figures.cpuMsPerSecond);
    for (const auto& entry : figures.wakeUpsByRole) byRole[entry.first].push_back(entry.second);
    // The limits, beside each run.
    for (int j = 0; j < 5; ++j) {
      const double bare = bareHandshakeMs(clientCtx, serverCtx);
      const double plain = versionRunMs(environment);
      const double setup = freshTlsSetupMs(self);
      if (bare < 0 || plain < 0 || setup < 0) {
        std::fprintf(stderr, "%s: a limit could not be measured\n", title);
        ok = false;
        break;
      }
      handshake.push_back(bare);
      version.push_back(plain);
      tlsSetup.push_back(setup);
    }
  }
  SSL_CTX_free(clientCtx);
  SSL_CTX_free(serverCtx);
  if (!ok) return false;

  const double linkRatio = median(link) / median(handshake);
  const double startRatio = median(start) / median(version);
  const double beyond = median(wakeUps) - median(pingWakeUps);
  std::printf("\n%s (medians of %d runs)\n", title, runs);
  std::printf("  link set-up, first phone byte to accepted discovery %8.2f ms\n", median(link));
  std::printf("    bare TLS 1.2 handshake, same certificates, loopback %6.2f ms\n",
              median(handshake));
  std::printf("    ratio %.2f   target <= %.1f  %s\n", linkRatio, kMaxLinkRatio,
              verdict(linkRatio <= kMaxLinkRatio));
  std::printf("  start to accepted discovery                        %8.2f ms\n", median(start));
  std::printf("    olvane --version, start to end                   %8.2f ms\n", median(version));
  std::printf("    ratio %.2f   target <= %.1f  %s\n", startRatio, kMaxStartRatio,
              verdict(startRatio <= kMaxStartRatio));
  const double floor = median(version) + median(tlsSetup) + median(handshake);
  std::printf("    least possible: --version + first TLS context set-up %.2f ms + bare handshake"
              " = %.2f ms, ratio %.2f\n",
              median(tlsSetup), floor, floor / median(version));
  std::printf("  idle over %.0f s, silent phone answering pings:\n", idleSeconds);
  std::printf("    wake-ups %.1f /s in all, %.1f /s of the pings (timer and transport threads)\n",
              median(wakeUps), median(pingWakeUps));
  for (const auto& entry : byRole) {
    std::printf("      %-14s %6.1f /s\n", entry.first.c_str(), median(entry.second));
  }
  std::printf("    beyond the pings %.1f /s   target <= %.0f  %s\n", beyond,
              kMaxWakeUpsBeyondPings, verdict(beyond <= kMaxWakeUpsBeyondPings));
  std::printf("    CPU %.3f ms/s   target < %.0f  %s\n", median(cpu), kMaxIdleCpuMsPerSecond,
              verdict(median(cpu) < kMaxIdleCpuMsPerSecond));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--tls-setup") {
    return tlsSetupHelper(argv[2], argv[3], argv[4]);
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double idleSeconds = argc > 2 ? std::max(0.5, std::atof(argv[2])) : 10.0;
  std::printf("olvane on loopback against the phone-side test peer\n");
  bool ok = measure(argv[0], "SDL dummy video driver", {{"SDL_VIDEODRIVER", "dummy"}}, runs, idleSeconds);
  benchsupport::Xvfb xvfb;
  if (xvfb.display().empty()) {
    std::printf("\nXvfb is not available: no figures under X11\n");
  } else {
    ok = measure(argv[0], "Xvfb, SDL's default renderer",
                 {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", xvfb.display()}}, runs, idleSeconds) &&
         ok;
  }
  return ok ? 0 : 1;
}
