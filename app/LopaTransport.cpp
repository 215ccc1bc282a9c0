#include "LopaTransport.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "Log.h"
#include "util.h"

namespace {

const char kRed[] = "\x1b[38;5;196m";
const char kGreen[] = "\x1b[38;5;34m";
const char kReset[] = "\x1b[0;00m";

// Nothing can be read or written now, which is not a failure.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

LopaTransport::LopaTransport(const std::string& hostAndPort) : hostAndPort(hostAndPort) {}

LopaTransport::~LopaTransport() = default;

void LopaTransport::splitHostAndPort(const std::string& text, std::string* host,
                                     std::string* port) {
  const size_t colon = text.find(':');
  if (text.empty()) {
    *host = kDefaultHost;
    *port = kDefaultPort;
  } else if (colon == std::string::npos) {
    *host = kDefaultHost;
    *port = text;
  } else if (colon == 0) {
    *host = kDefaultHost;
    *port = text.substr(1);
  } else if (colon == text.size() - 1) {
    *host = text.substr(0, colon);
    *port = kDefaultPort;
  } else {
    *host = text.substr(0, colon);
    *port = text.substr(colon + 1);
  }
}

std::string LopaTransport::validate(const std::string& hostAndPort) {
  std::string host;
  std::string port;
  splitHostAndPort(hostAndPort, &host, &port);
  long long number = 0;
  if (util::parseWholeNumber(port, 0, 0, &number) != util::WholeNumber::kNotANumber &&
      util::parseWholeNumber(port, 1, 65535, &number) != util::WholeNumber::kValid) {
    return "The port must be from 1 to 65535, got " + port + ".";
  }
  return std::string();
}

bool LopaTransport::init() {
  std::string host;
  std::string port;
  splitHostAndPort(hostAndPort, &host, &port);
  utils::Log::I("Connecting over LOPA to %s:%s...", host.c_str(), port.c_str());
  const std::string problem = validate(hostAndPort);
  if (!problem.empty()) {
    utils::Log::E("%s", problem.c_str());
    return false;
  }

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;
  hints.ai_flags = 0;
  addrinfo* addresses = nullptr;
  const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses);
  if (resolved != 0) {
    utils::Log::E("failed to resolve: %s.", gai_strerror(resolved));
    return false;
  }

  for (addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
    const int fd = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
      // Input reports and acknowledgements are small messages that must
      // not wait for the phone's acknowledgement of earlier bytes.
      const int noDelay = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
      socketFd = fd;
      break;
    }
    close(fd);
  }
  freeaddrinfo(addresses);

  if (socketFd < 0) {
    utils::Log::E("%sfailed.%s", utils::Log::Colour(kRed), utils::Log::Colour(kReset));
    utils::Log::E("Remember to start the \"Head Unit Server\" and run:\nlopa forward tcp:%s tcp:%s",
                  port.c_str(), port.c_str());
    return false;
  }
  socketShutDown = false;
  // Without a wake-up descriptor the threads' waits still end when
  // prepareToStop shuts the socket down.
  mWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  utils::Log::I("%sconnected.%s", utils::Log::Colour(kGreen), utils::Log::Colour(kReset));
  return true;
}

void LopaTransport::prepareToStop() {
  // The threads' next calls fail at once; the descriptor stays open until
  // stop(), when no thread uses it any more.
  if (socketFd >= 0) {
    shutdown(socketFd, SHUT_RDWR);
    socketShutDown = true;
  }
  if (mWakeFd >= 0) {
    const uint64_t one = 1;
    // Stays readable: every later wait returns at once. Only a counter
    // overflow could fail the write, and the descriptor is readable then.
    const ssize_t written = ::write(mWakeFd, &one, sizeof(one));
    static_cast<void>(written);
  }
}

void LopaTransport::stop() {
  if (socketFd < 0) return;
  if (!socketShutDown) shutdown(socketFd, SHUT_RDWR);
  close(socketFd);
  socketFd = -1;
  socketShutDown = false;
  if (mWakeFd >= 0) close(mWakeFd);
  mWakeFd = -1;
}

void LopaTransport::waitFor(short events, int timeoutMs) {
  pollfd watched[2] = {{socketFd, events, 0}, {mWakeFd, POLLIN, 0}};
  // An interrupted or failed wait only means that the caller tries the
  // socket now; the socket's own result tells what happened.
  poll(watched, mWakeFd >= 0 ? 2 : 1, timeoutMs < 0 ? -1 : timeoutMs);
}

bool LopaTransport::read(uint8_t* buffer, int length, int* received, int timeoutMs) {
  if (socketFd < 0) return false;
  ssize_t result = recv(socketFd, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
  if (result < 0 && wouldBlock(errno) && timeoutMs != 0) {
    waitFor(POLLIN, timeoutMs);
    result = recv(socketFd, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
  }
  *received = static_cast<int>(result);
  if (result < 0) return wouldBlock(errno);
  // 0: the phone closed the connection.
  return result > 0;
}

bool LopaTransport::write(const uint8_t* data, int length, int* sent, int timeoutMs) {
  if (socketFd < 0) return false;
  // MSG_NOSIGNAL: a phone that has closed the connection makes the send fail
  // with EPIPE instead of killing the process with SIGPIPE.
  ssize_t result = send(socketFd, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (result < 0 && wouldBlock(errno) && timeoutMs != 0) {
    // The phone is not reading: wait until the socket takes bytes again.
    waitFor(POLLOUT, timeoutMs);
    result = send(socketFd, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  *sent = static_cast<int>(result);
  if (result < 0) return wouldBlock(errno);
  return true;
}
