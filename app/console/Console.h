// The console: a reader thread that feeds the lines of standard input to the
// command manager. Lines are read whole; on a terminal through libedit, with
// history and tab completion of the command names, otherwise (a pipe, a
// file) with plain reads, so scripts see the same behaviour as typing.
//
// The reader ends at the end of input and after a terminal command (quit,
// exit), and asks the application to quit. stop wakes a reader that waits
// for input and joins it, so the console never outlives what it uses.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdio>
#include <string>

class CommandManager;
class SdlApp;
struct editline;
struct history;

class Console {
 public:
  // The longest line run; a longer one is refused whole.
  static constexpr size_t kMaxLineLength = 64 * 1024;

  // Reads from inputFd (standard input unless a test gives another).
  Console(CommandManager* manager, const std::string& name, SdlApp* app, int inputFd = 0);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Starts the reader thread "command-reader-thread". Main thread, once.
  void start();
  // Stops the reader: a line it reads from now on is dropped, a wait for
  // input or a running sleep ends, and the thread is joined. Main thread;
  // a second call does nothing more.
  void stop();

  // Runs the pieces of a line between ';' in order; true (and the rest is
  // not run) at the first terminal command. An empty piece is run too and
  // draws the unknown-command error.
  bool dispatchLine(const std::string& line);

 private:
  enum class ReadResult { kLine, kEnd, kWoken, kTooLong };

  static int commandReader(void* console);
  void commandReaderLoop();
  // One whole line without its newline.
  ReadResult readLine(std::string* line);
  ReadResult readPlainLine(std::string* line);
  ReadResult readEditedLine(std::string* line);
  // Waits until the input or the wake-up pipe is readable; false when woken
  // (or the wait failed).
  bool waitForInput();
  bool running() const { return SDL_AtomicGet(&const_cast<Console*>(this)->mRunning) != 0; }

  // libedit callbacks.
  static int readCharacter(editline* el, wchar_t* c);
  static unsigned char complete(editline* el, int ch);
  static const char* prompt(editline* el);
  void openEditor();
  void closeEditor();

  // Not owned.
  CommandManager* mManager;
  // The invocation name; kept, not read.
  std::string mName;
  // Not owned; asked to quit when the reader ends on its own.
  SdlApp* mApp;
  int mInputFd;
  // Owned by the main thread (start, stop).
  SDL_Thread* mThread = nullptr;
  // 1 while the reader may go on; written by start and stop (main thread),
  // read by the reader thread.
  SDL_atomic_t mRunning;
  // Wake-up pipe: stop writes to mWakeWrite, the reader polls mWakeRead.
  // Created before and closed after the reader thread.
  int mWakeRead = -1;
  int mWakeWrite = -1;
  // Owned by the reader thread: input read past the end of the last line.
  std::string mPending;
  bool mEndOfInput = false;
  // Owned by the reader thread: the line editor on a terminal.
  editline* mEditor = nullptr;
  FILE* mEditorInput = nullptr;
  history* mHistory = nullptr;
  bool mEditorWoken = false;
  bool mEditorEnded = false;
};
