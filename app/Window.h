// The interface of every desktop window of the head unit: the main loop
// redraws windows through it, routes events to them by window id and places
// them on the desktop.
#pragma once

class Window {
 public:
  virtual ~Window() = default;

  // Draws the window's content and presents it. Main thread only.
  virtual void drawScreen() = 0;
  // The SDL window id; events carry it.
  virtual int getWindowID() = 0;
  // The window's current size in screen points.
  virtual void getWindowSize(int* width, int* height) const = 0;
  // Moves the window's top-left corner to (x, y) on the desktop.
  virtual void setWindowPosition(int x, int y) = 0;
};
