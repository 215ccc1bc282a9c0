#include "TouchPadProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "Log.h"
#include "StopSignals.h"
#include "TouchPad.h"
#include "util.h"
#include "protos.pb.h"

namespace {

// How long the handshake's first bytes may take to come, and each later
// piece after the one before it; a handshake without a line end ends
// after such a pause.
constexpr int kHandshakeTimeoutMs = 500;
// How long the whole handshake may take: one still coming in then is refused.
constexpr int kHandshakeDeadlineMs = 5000;
// Longest wait between two checks for a stop request.
constexpr int kHandshakeSliceMs = 100;
// The handshake takes at most this many bytes; what follows is not read.
constexpr size_t kHandshakeLength = 50;
// Bytes taken per receive of the read loop.
constexpr size_t kReceiveChunk = 256;

// Reads "a,b,c" followed by ',' or the end of the text.
bool readGroup(const char** cursor, const char* end, int values[3]) {
  const char* at = *cursor;
  for (int i = 0; i < 3; ++i) {
    if (!util::readInteger(&at, &values[i])) return false;
    if (at < end && *at == ',') {
      ++at;
    } else if (i < 2 || at != end) {
      return false;
    }
  }
  *cursor = at;
  return true;
}

// Reads the handshake's four integers, "%d, %d, %d, %d"; the text must be
// zero-terminated.
bool readHandshake(const char* text, int values[4]) {
  const char* cursor = text;
  for (int i = 0; i < 4; ++i) {
    if (!util::readInteger(&cursor, &values[i])) return false;
    if (i < 3 && *cursor++ != ',') return false;
  }
  return true;
}

// Receives the handshake text into `text` (room for kHandshakeLength bytes
// and the terminating zero): up to its line end, kHandshakeLength bytes, the
// application closing its side or a pause of kHandshakeTimeoutMs. The
// application's TCP stream may bring it in several pieces. false when no
// byte came, reading failed, a stop was requested or the handshake was
// still coming in at the deadline.
bool receiveHandshake(int socket, char* text) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kHandshakeDeadlineMs);
  auto pauseEnd = Clock::now() + std::chrono::milliseconds(kHandshakeTimeoutMs);
  size_t length = 0;
  text[0] = '\0';
  for (;;) {
    if (stopsignals::stopRequested()) return false;
    const auto now = Clock::now();
    if (now >= pauseEnd) return length > 0;
    if (now >= deadline) return false;
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::min(pauseEnd, deadline) - now)
                               .count();
    pollfd ready{socket, POLLIN, 0};
    const int polled =
        poll(&ready, 1, static_cast<int>(std::min<long long>(left + 1, kHandshakeSliceMs)));
    if (polled < 0 && errno != EINTR) return false;
    if (polled <= 0) continue;
    const ssize_t received = recv(socket, text + length, kHandshakeLength - length, 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (received == 0) return length > 0;
    const char* lineEnd = static_cast<const char*>(memchr(text + length, '\n', received));
    length += static_cast<size_t>(received);
    text[length] = '\0';
    if (lineEnd != nullptr || length == kHandshakeLength) return true;
    pauseEnd = Clock::now() + std::chrono::milliseconds(kHandshakeTimeoutMs);
  }
}

}  // namespace

TouchPadProxy::TouchPadProxy(int port) : mPort(port) {}

TouchPadProxy::~TouchPadProxy() { destroy(); }

bool TouchPadProxy::init() {
  for (int i = 0; i < kMaxFingers; ++i) {
    mPressed[i] = false;
    mX[i] = 0;
    mY[i] = 0;
  }
  mSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mSocket < 0) {
    utils::Log::E("Could not open touchpad proxy socket!");
    return false;
  }

  // Only the loopback address: the touchpad application is reached through
  // the debug bridge's forwarding of this port.
  bool connected = false;
  if (mPort >= 0 && mPort <= 65535) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(mPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = connect(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }

  bool ok = false;
  if (connected) {
    char text[kHandshakeLength + 1] = {};
    // Width, height, physical width, physical height.
    int values[4];
    if (receiveHandshake(mSocket, text) && readHandshake(text, values)) {
      // A pad without area has no coordinates to report.
      if (values[0] > 0 && values[1] > 0) {
        mWidth = values[0];
        mHeight = values[1];
        mPhysicalWidth = values[2];
        mPhysicalHeight = values[3];
        const char acknowledgement = 1;
        ok = send(mSocket, &acknowledgement, 1, MSG_NOSIGNAL) == 1;
      }
    }
  }
  if (!ok) {
    if (connected) shutdown(mSocket, SHUT_RD);
    closeSocket();
    utils::Log::E(
        "Failed to init touchpad proxy. Remember to start the service in the touchpad app and "
        "run:\n  lopa forward tcp:%d tcp:%d",
        mPort, mPort);
    return false;
  }
  return true;
}

void TouchPadProxy::start(TouchPad* touchpad) {
  mTouchPad = touchpad;
  mThread = SDL_CreateThread(readLoop, "ProxyThread", this);
  if (mThread == nullptr) {
    utils::Log::E("SDL_CreateThread failed for the touchpad proxy: %s", SDL_GetError());
  }
}

void TouchPadProxy::destroy() {
  // Shutting the socket down wakes the thread's receive; the socket is
  // closed only after the thread has ended, so that its number cannot be
  // reused under a receive that is still running.
  if (mSocket >= 0) shutdown(mSocket, SHUT_RD);
  if (mThread != nullptr) {
    SDL_WaitThread(mThread, nullptr);
    mThread = nullptr;
  }
  closeSocket();
  mTouchPad = nullptr;
}

void TouchPadProxy::closeSocket() {
  if (mSocket >= 0) {
    close(mSocket);
    mSocket = -1;
  }
}

int TouchPadProxy::readLoop(void* data) {
  auto* proxy = static_cast<TouchPadProxy*>(data);
  char chunk[kReceiveChunk];
  std::string line;
  for (;;) {
    const ssize_t received = recv(proxy->mSocket, chunk, sizeof(chunk), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return 0;
    for (ssize_t i = 0; i < received; ++i) {
      if (chunk[i] == '\n') {
        proxy->parseLine(line);
        line.clear();
      } else if (line.size() == kMaxLineLength) {
        utils::Log::W("Data line too long, dropping data.");
        return 0;
      } else {
        line += chunk[i];
      }
    }
  }
}

void TouchPadProxy::parseLine(const std::string& line) {
  // The state field: its last character is finger 0. Only the fingers the
  // proxy tracks are read, however long the field is.
  const size_t comma = line.find(',');
  const size_t stateLength = comma == std::string::npos ? line.size() : comma;
  bool down[kMaxFingers] = {};
  for (size_t finger = 0; finger < kMaxFingers && finger < stateLength; ++finger) {
    down[finger] = line[stateLength - 1 - finger] == '1';
  }
  if (comma == std::string::npos) return;

  const char* cursor = line.c_str() + comma + 1;
  const char* end = line.c_str() + line.size();
  for (int finger = 0; finger < kMaxFingers; ++finger) {
    while (cursor < end && isspace(static_cast<unsigned char>(*cursor))) ++cursor;
    if (cursor == end) return;
    int values[3];
    if (!readGroup(&cursor, end, values)) {
      utils::Log::W("Malformed touchpad data line, dropping the rest of it.");
      return;
    }
    const int x = values[1];
    const int y = values[2];
    if (down[finger] && mPressed[finger]) {
      if (x != mX[finger] || y != mY[finger]) {
        mX[finger] = x;
        mY[finger] = y;
        report(finger, ovra::ACTION_MOVED);
      }
    } else if (down[finger]) {
      mX[finger] = x;
      mY[finger] = y;
      mPressed[finger] = true;
      report(finger, ovra::ACTION_DOWN);
    } else if (mPressed[finger]) {
      // The finger still counts as down in its own up report.
      report(finger, ovra::ACTION_UP);
      mPressed[finger] = false;
    }
  }
}

void TouchPadProxy::report(int finger, int action) {
  uint32_t ids[kMaxFingers];
  uint32_t xs[kMaxFingers];
  uint32_t ys[kMaxFingers];
  int count = 0;
  int actionIndex = 0;
  for (int i = 0; i < kMaxFingers; ++i) {
    if (!mPressed[i]) continue;
    // The action index is the changed finger's position among the pointers.
    if (i == finger) actionIndex = count;
    ids[count] = static_cast<uint32_t>(i);
    xs[count] = TouchPad::clampToPad(mX[i], mWidth);
    // The application's y axis points up.
    ys[count] = TouchPad::clampToPad(static_cast<int64_t>(mHeight) - mY[i], mHeight);
    ++count;
  }
  if (mTouchPad != nullptr) {
    mTouchPad->dispatchRawTouchPadEvent(count, ids, xs, ys, action, actionIndex);
  }
}
