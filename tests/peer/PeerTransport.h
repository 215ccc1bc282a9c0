// Byte streams between the phone peer and the head unit: a loopback TCP
// connection, or an in-process pipe of two queues. Every read waits at most
// the time it is given, so a silent head unit never hangs a test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace phonepeer {

using Millis = std::chrono::milliseconds;

enum class ReadStatus {
  Data,     // at least one byte was read
  Timeout,  // nothing arrived in time
  Closed,   // the other side closed the stream
  Error,    // the stream failed
};

class PeerTransport {
 public:
  virtual ~PeerTransport() = default;
  // Writes all bytes; false when the stream is closed or failed.
  virtual bool write(const void* data, size_t length) = 0;
  bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
  // Reads what is available, up to `capacity` bytes, waiting at most `timeout`
  // for the first byte.
  virtual ReadStatus read(void* buffer, size_t capacity, size_t* got,
                          Millis timeout) = 0;
  // Ends the stream in both directions; later writes fail and the other
  // side reads Closed once it has drained what was sent.
  virtual void close() = 0;
};

// One end of a loopback TCP connection.
class TcpTransport : public PeerTransport {
 public:
  explicit TcpTransport(int fd);
  ~TcpTransport() override;
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  // Connects to 127.0.0.1:port; nothing when no connection was made in time.
  static std::unique_ptr<TcpTransport> connect(uint16_t port, Millis timeout);

  bool write(const void* data, size_t length) override;
  ReadStatus read(void* buffer, size_t capacity, size_t* got, Millis timeout) override;
  void close() override;
  int fd() const { return fd_; }

 private:
  int fd_;
  std::mutex closeLock_;
};

// A listening socket on 127.0.0.1 with a port chosen by the system.
class TcpListener {
 public:
  // Nothing when the socket could not be opened.
  static std::unique_ptr<TcpListener> open();
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  uint16_t port() const { return port_; }
  // Accepts one connection; nothing when none came in time.
  std::unique_ptr<TcpTransport> accept(Millis timeout);

 private:
  TcpListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_;
  uint16_t port_;
};

// One direction of an in-process byte stream.
class BytePipe {
 public:
  void write(const void* data, size_t length);
  ReadStatus read(void* buffer, size_t capacity, size_t* got, Millis timeout);
  void close();
  bool closed() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<uint8_t> bytes_;
  bool closed_ = false;
};

// One end of an in-process stream: reads from one pipe, writes to the other.
class PipeTransport : public PeerTransport {
 public:
  PipeTransport(std::shared_ptr<BytePipe> in, std::shared_ptr<BytePipe> out)
      : in_(std::move(in)), out_(std::move(out)) {}
  ~PipeTransport() override { close(); }

  bool write(const void* data, size_t length) override;
  ReadStatus read(void* buffer, size_t capacity, size_t* got, Millis timeout) override;
  void close() override;

 private:
  std::shared_ptr<BytePipe> in_;
  std::shared_ptr<BytePipe> out_;
};

// Two connected ends: `phone` for the peer, `headUnit` for the test's pump.
struct PipePair {
  std::unique_ptr<PipeTransport> phone;
  std::unique_ptr<PipeTransport> headUnit;
};
PipePair makePipePair();

}  // namespace phonepeer
