// Relays a touchpad application to the phone. The application (usually on
// a tablet, reached through the debug bridge's port forwarding) listens on
// a local TCP port; the proxy connects to it on 127.0.0.1 only, reads the
// touchpad's size from its handshake, and then, on its thread
// "ProxyThread", turns the finger lines it streams into touchpad reports.
//
// Protocol: the application first sends "width, height, physical width,
// physical height" as decimal integers, at most 50 bytes up to its line end
// (or a pause, for an application that sends no line end), in as many TCP
// pieces as it likes; the proxy answers with one byte of value 1. Then one line per update, ending in "\n" and at most
// kMaxLineLength characters: a finger-state field (one character per
// finger, '1' for down, the last character for finger 0), a comma, and for
// finger 0, 1, 2, ... a group "n,x,y," of three integers (n is ignored).
// The application's y axis points up; the phone's points down.
//
// Calling order: constructor, init, start, destroy (main thread). Threads
// and ownership: SdlApp owns the proxy and the touchpad; the proxy only
// refers to the touchpad. The finger state belongs to "ProxyThread" once
// start has created it; before that, only the main thread touches it.
// destroy ends the thread (shutting the socket down wakes its receive) and
// joins it before the touchpad is forgotten, so the touchpad must outlive
// destroy.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <string>

class TouchPad;

class TouchPadProxy {
 public:
  static constexpr int kMaxFingers = 10;
  // Longest line accepted, without its "\n".
  static constexpr size_t kMaxLineLength = 256;

  explicit TouchPadProxy(int port);
  ~TouchPadProxy();
  TouchPadProxy(const TouchPadProxy&) = delete;
  TouchPadProxy& operator=(const TouchPadProxy&) = delete;

  // Connects and does the handshake; false (logged) when that fails, the
  // socket then closed. The handshake is waited for within a deadline of a
  // few seconds, and no longer once a stop has been requested.
  bool init();
  // Starts "ProxyThread", which reports to `touchpad`.
  void start(TouchPad* touchpad);
  // Ends the thread and closes the socket. Safe more than once and without
  // start.
  void destroy();

  // The touchpad's size from the handshake.
  int getWidth() const { return mWidth; }
  int getHeight() const { return mHeight; }
  int getPhysicalWidth() const { return mPhysicalWidth; }
  int getPhysicalHeight() const { return mPhysicalHeight; }

 private:
  static int readLoop(void* proxy);
  // Applies one line (without its "\n").
  void parseLine(const std::string& line);
  // Reports finger `finger` with `action`, with every finger that is down.
  void report(int finger, int action);
  void closeSocket();

  // Written by init on the main thread before start; read-only afterwards.
  const int mPort;
  int mHeight = 0;
  int mWidth = 0;
  int mPhysicalHeight = 0;
  int mPhysicalWidth = 0;
  // Set by start before the thread exists, cleared by destroy after it
  // ended; not owned.
  TouchPad* mTouchPad = nullptr;
  // Opened by init; "ProxyThread" receives on it; destroy (main thread)
  // shuts it down, joins the thread, then closes it.
  int mSocket = -1;
  // Main thread only.
  SDL_Thread* mThread = nullptr;
  // Finger state: "ProxyThread" only, once started. y as the application
  // sent it.
  bool mPressed[kMaxFingers] = {};
  int32_t mX[kMaxFingers] = {};
  int32_t mY[kMaxFingers] = {};
};
