/*
 * Implements both transports: loopback TCP on raw POSIX sockets with poll-bounded waits, and an
 * in-process pair of mutex-guarded byte queues. TcpListener binds a kernel-chosen loopback port
 * and wraps each accepted socket in a TcpTransport, which tunes the socket on construction;
 * TcpTransport::connect builds the other end. makePipePair creates two BytePipes and crosses them,
 * so each PipeTransport reads from one and writes to the other. Closing either pipe end marks both
 * pipes closed, so the far side reads what is queued and then Closed.
 */
#include "PeerTransport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

#include "TestTime.h"

namespace phonepeer {

namespace {

// Clamps a duration to poll's int argument. A negative value becomes 0 because poll treats a
// negative timeout as an infinite wait. Values above INT_MAX saturate.
int pollMillis(Millis timeout) {
  if (timeout.count() < 0) return 0;
  if (timeout.count() > 0x7fffffff) return 0x7fffffff;
  return static_cast<int>(timeout.count());
}

void tuneSocket(int fd) {
  int one = 1;
  // Disables Nagle's algorithm so small frames are sent at once instead of being held back for
  // coalescing.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A write to a peer that stops reading gives up at the deadline instead of
  // blocking the test for ever.
  const long long deadline = testsupport::deadline().count();
  timeval tv{};
  // Splits milliseconds into timeval fields; for example, 2500 ms gives tv_sec 2 and tv_usec
  // 500000.
  tv.tv_sec = static_cast<time_t>(deadline / 1000);
  tv.tv_usec = static_cast<suseconds_t>(deadline % 1000 * 1000);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Port 0 lets the kernel pick a free port, which TcpListener::open relies on.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// poll() for `events`, restarting after signals, within the overall timeout.
int pollFor(int fd, short events, Millis timeout) {
  // The deadline is fixed once, so a restart after EINTR waits only the remaining time rather than
  // the full timeout again.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd pfd{fd, events, 0};
    const auto left = std::chrono::duration_cast<Millis>(
        deadline - std::chrono::steady_clock::now());
    const int rc = ::poll(&pfd, 1, pollMillis(left));
    if (rc < 0 && errno == EINTR) continue;
    // Returns 0 on timeout and a negative value on failure; otherwise it returns revents, which
    // may hold POLLERR or POLLHUP besides the requested events.
    if (rc <= 0) return rc;
    return pfd.revents;
  }
}

}  // namespace

TcpTransport::TcpTransport(int fd) : fd_(fd) { tuneSocket(fd_); }

// shutdown first so the peer sees the end of the stream, then release the descriptor.
TcpTransport::~TcpTransport() {
  close();
  ::close(fd_);
}

std::unique_ptr<TcpTransport> TcpTransport::connect(uint16_t port, Millis timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL, 0);
  // Non-blocking mode lets the connect attempt be bounded by the timeout; the original flags are
  // restored before the transport is returned.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  sockaddr_in addr = loopback(port);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // For a pending connect, writability only means the attempt finished. SO_ERROR then tells
  // success from failure. Any other immediate error leaves rc nonzero.
  if (rc != 0 && errno == EINPROGRESS) {
    const int revents = pollFor(fd, POLLOUT, timeout);
    int soError = 0;
    socklen_t len = sizeof soError;
    if (revents > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 &&
        soError == 0) {
      rc = 0;
    }
  }
  if (rc != 0) {
    ::close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, flags);
  return std::make_unique<TcpTransport>(fd);
}

bool TcpTransport::write(const void* data, size_t length) {
  const auto* p = static_cast<const char*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE. The loop
    // covers partial sends. A send that hits the SO_SNDTIMEO deadline fails and returns false.
    const ssize_t n = ::send(fd_, p, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

ReadStatus TcpTransport::read(void* buffer, size_t capacity, size_t* got,
                              Millis timeout) {
  *got = 0;
  // Polling first keeps recv from blocking past the timeout. Hang-up or error events also wake the
  // poll, and recv then reports 0 or an error.
  const int revents = pollFor(fd_, POLLIN, timeout);
  if (revents < 0) return ReadStatus::Error;
  if (revents == 0) return ReadStatus::Timeout;
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ECONNRESET ? ReadStatus::Closed : ReadStatus::Error;
    if (n == 0) return ReadStatus::Closed;
    *got = static_cast<size_t>(n);
    return ReadStatus::Data;
  }
}

void TcpTransport::close() {
  // Only shut the connection down here; the descriptor is released by the
  // destructor, so a reader blocked in poll on another thread never sees a
  // reused descriptor.
  std::lock_guard<std::mutex> guard(closeLock_);
  ::shutdown(fd_, SHUT_RDWR);
}

std::unique_ptr<TcpListener> TcpListener::open() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(0);
  // The backlog of 4 is how many unaccepted connections the kernel queues.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return nullptr;
  }
  socklen_t len = sizeof addr;
  // Reads back the port the kernel assigned to the port-0 bind.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return nullptr;
  }
  // Plain new is needed because the constructor is private and make_unique cannot reach it.
  return std::unique_ptr<TcpListener>(new TcpListener(fd, ntohs(addr.sin_port)));
}

TcpListener::~TcpListener() { ::close(fd_); }

std::unique_ptr<TcpTransport> TcpListener::accept(Millis timeout) {
  const int revents = pollFor(fd_, POLLIN, timeout);
  // Covers both a timeout (0) and a poll failure (negative).
  if (revents <= 0) return nullptr;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<TcpTransport>(fd);
}

void BytePipe::write(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Bytes written after close are dropped without any report; PipeTransport::write checks
    // closed() to return false.
    if (closed_) return;
    bytes_.insert(bytes_.end(), p, p + length);
  }
  ready_.notify_all();
}

ReadStatus BytePipe::read(void* buffer, size_t capacity, size_t* got, Millis timeout) {
  *got = 0;
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate guards against spurious wakeups. The wait ends on data, on close, or when the
  // timeout runs out.
  ready_.wait_for(guard, timeout, [this] { return !bytes_.empty() || closed_; });
  // Data is checked before closed_, so bytes queued before a close are still delivered before
  // Closed is reported.
  if (!bytes_.empty()) {
    const size_t n = std::min(capacity, bytes_.size());
    std::copy_n(bytes_.begin(), n, static_cast<uint8_t*>(buffer));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    *got = n;
    return ReadStatus::Data;
  }
  return closed_ ? ReadStatus::Closed : ReadStatus::Timeout;
}

void BytePipe::close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool BytePipe::closed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return closed_;
}

bool PipeTransport::write(const void* data, size_t length) {
  if (out_->closed()) return false;
  out_->write(data, length);
  return true;
}

ReadStatus PipeTransport::read(void* buffer, size_t capacity, size_t* got,
                               Millis timeout) {
  return in_->read(buffer, capacity, got, timeout);
}

// Closing both directions makes the other end read Closed once drained, and makes its writes fail.
void PipeTransport::close() {
  in_->close();
  out_->close();
}

// Both ends share both pipes: phone reads toPhone and writes toHeadUnit, and headUnit does the
// reverse.
PipePair makePipePair() {
  auto toHeadUnit = std::make_shared<BytePipe>();
  auto toPhone = std::make_shared<BytePipe>();
  PipePair pair;
  pair.phone = std::make_unique<PipeTransport>(toPhone, toHeadUnit);
  pair.headUnit = std::make_unique<PipeTransport>(toHeadUnit, toPhone);
  return pair;
}

}  // namespace phonepeer
