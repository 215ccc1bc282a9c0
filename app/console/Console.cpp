/*
 * Reads input line by line on its own thread and hands each line, split at ';', to the command
 * manager. start creates a non-blocking wake-up pipe and the reader thread. The thread reads
 * through libedit on a terminal, or with plain reads buffered in mPending otherwise. Every wait
 * for input polls the input and the pipe together, so stop can write one byte to the pipe,
 * interrupt the manager's waits and then join the thread. The reader asks the application to quit
 * at end of input or after a terminal command, but not when stop woke it.
 */
#include "Console.h"

#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "CommandManager.h"
#include "Log.h"
#include "SdlApp.h"

namespace {

// Bytes taken per read in plain mode; a line may span several reads and is gathered in mPending.
constexpr size_t kReadChunk = 4096;
// Entries kept by the line editor's history (H_SETSIZE).
constexpr int kHistorySize = 500;

}  // namespace

Console::Console(CommandManager* manager, const std::string& name, SdlApp* app, int inputFd)
    : mManager(manager), mName(name), mApp(app), mInputFd(inputFd) {
  SDL_AtomicSet(&mRunning, 0);
}

// stop joins the reader before the pipe is closed, because the reader may still be polling
// mWakeRead.
Console::~Console() {
  stop();
  if (mWakeRead >= 0) close(mWakeRead);
  if (mWakeWrite >= 0) close(mWakeWrite);
}

// A second call while a thread exists does nothing; if thread creation fails, mThread stays null,
// so a later stop returns at once and the destructor still closes the pipe.
void Console::start() {
  if (mThread != nullptr) {
    return;
  }
  int fds[2];
  // Both ends are non-blocking, so stop's write cannot block. The reader never drains the pipe, so
  // once the byte is written every later poll sees it and reports a wake.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    utils::Log::E("Failed to start the console: %s", std::strerror(errno));
    return;
  }
  mWakeRead = fds[0];
  mWakeWrite = fds[1];
  if (isatty(mInputFd)) {
    // The line editor reads the terminal's characters in its locale; set
    // here, before the reader thread exists.
    std::setlocale(LC_CTYPE, "");
  }
  // Set before the thread exists, so the loop's first running() check sees 1.
  SDL_AtomicSet(&mRunning, 1);
  mThread = SDL_CreateThread(commandReader, "command-reader-thread", this);
  if (mThread == nullptr) {
    SDL_AtomicSet(&mRunning, 0);
    utils::Log::E("Failed to start the console: %s", SDL_GetError());
  }
}

void Console::stop() {
  if (mThread == nullptr) {
    return;
  }
  // Cleared first, so a line that arrives together with the wake byte is dropped by the loop's
  // running() check.
  SDL_AtomicSet(&mRunning, 0);
  // Wake the reader from its wait for input, and a running sleep.
  const char wake = 1;
  if (write(mWakeWrite, &wake, 1) < 0) {
    // The pipe is full: the reader is being woken already.
  }
  if (mManager != nullptr) {
    mManager->interruptWaits();
  }
  // Without the pipe write above, the reader could stay in poll with no timeout forever and this
  // join would never return.
  SDL_WaitThread(mThread, nullptr);
  mThread = nullptr;
  // Ends the line of the last prompt.
  utils::Log::IO("%s", "");
  std::fflush(stdout);
}

// SDL thread entry point; the pointer is the Console passed by start.
int Console::commandReader(void* console) {
  static_cast<Console*>(console)->commandReaderLoop();
  return 0;
}

// Woken means stop asked for the end, so there is no quit request; end of input does request a
// quit. A refused long line only logs and reading goes on.
void Console::commandReaderLoop() {
  if (isatty(mInputFd)) {
    openEditor();
  }
  while (running()) {
    if (mEditor == nullptr) {
      std::fputs("> ", stdout);
      std::fflush(stdout);
    }
    std::string line;
    const ReadResult result = readLine(&line);
    if (result == ReadResult::kWoken || !running()) {
      break;  // shutting down: what was read is dropped
    }
    if (result == ReadResult::kEnd) {
      mApp->requestQuit();
      break;
    }
    if (result == ReadResult::kTooLong) {
      utils::Log::E("Line longer than %zu bytes refused; nothing of it was run.",
                    kMaxLineLength);
      continue;
    }
    // Trailing newlines, carriage returns and spaces go; leading spaces stay. For example "quit
    // \r\n" becomes "quit".
    while (!line.empty() &&
           (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
      line.pop_back();
    }
    if (line.empty()) {
      continue;
    }
    if (dispatchLine(line)) {
      mApp->requestQuit();
      break;
    }
  }
  // The editor is closed on the thread that opened it; in plain mode nothing is open and this does
  // nothing.
  closeEditor();
}

// std::getline yields no piece after a trailing ';', so "quit;" runs only "quit", while ";quit"
// runs "" then "quit". Pieces are not trimmed here, so "a; b" passes " b".
bool Console::dispatchLine(const std::string& line) {
  std::istringstream pieces(line);
  std::string piece;
  while (std::getline(pieces, piece, ';')) {
    if (mManager->ProcessCommand(piece)) {
      return true;
    }
  }
  return false;
}

Console::ReadResult Console::readLine(std::string* line) {
  return mEditor != nullptr ? readEditedLine(line) : readPlainLine(line);
}

// poll has no timeout; EINTR retries, and any other poll failure counts as a wake.
bool Console::waitForInput() {
  pollfd fds[2] = {{mInputFd, POLLIN, 0}, {mWakeRead, POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The wake pipe is checked before the input, so a pending stop wins even when input is ready.
    if (fds[1].revents != 0) {
      return false;
    }
    // Readable, hung up or in error: the read tells which.
    if (fds[0].revents != 0) {
      return true;
    }
  }
}

// mPending keeps what follows the last newline between calls. For example, a read of "a\nb"
// returns "a" and leaves "b" until more input comes.
Console::ReadResult Console::readPlainLine(std::string* line) {
  // A line too long is skipped up to its newline, then refused.
  bool tooLong = false;
  for (;;) {
    const size_t newline = mPending.find('\n');
    if (newline != std::string::npos) {
      // A line of exactly kMaxLineLength bytes plus its newline is accepted (newline index equals
      // the limit); one more byte refuses it.
      if (tooLong || newline > kMaxLineLength) {
        mPending.erase(0, newline + 1);
        return ReadResult::kTooLong;
      }
      line->assign(mPending, 0, newline);
      mPending.erase(0, newline + 1);
      return ReadResult::kLine;
    }
    // Clearing the partial line here keeps mPending below about kMaxLineLength + kReadChunk bytes
    // while an overlong line is skipped.
    if (mPending.size() > kMaxLineLength) {
      tooLong = true;
      mPending.clear();
    }
    // mEndOfInput stays set, so after the unterminated last line (or its refusal) the next call
    // returns kEnd.
    if (mEndOfInput) {
      // The last line may lack its newline.
      if (tooLong) {
        return ReadResult::kTooLong;
      }
      if (!mPending.empty()) {
        line->swap(mPending);
        mPending.clear();
        return ReadResult::kLine;
      }
      return ReadResult::kEnd;
    }
    if (!waitForInput()) {
      return ReadResult::kWoken;
    }
    char chunk[kReadChunk];
    const ssize_t count = read(mInputFd, chunk, sizeof(chunk));
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      mEndOfInput = true;  // a read error ends the input like its end
      continue;
    }
    if (count == 0) {
      mEndOfInput = true;
      continue;
    }
    mPending.append(chunk, static_cast<size_t>(count));
  }
}

// ---------------------------------------------------------------------------
// Terminal: libedit

const char* Console::prompt(EditLine* /*el*/) { return "> "; }

// libedit's character reader, replacing its own read so a wait can be cut short by stop. It reads
// one byte at a time until mbrtowc, run with a fresh state over the bytes gathered so far,
// completes a character. An invalid sequence, or one still incomplete after MB_LEN_MAX bytes,
// yields its first byte as the character. A return of 0 is taken by libedit as end of input, so
// mEditorWoken tells a wake apart.
int Console::readCharacter(EditLine* el, wchar_t* c) {
  Console* console = nullptr;
  el_get(el, EL_CLIENTDATA, &console);
  // One multibyte character from the terminal, waking up for stop.
  char bytes[MB_LEN_MAX];
  size_t length = 0;
  for (;;) {
    if (!console->waitForInput()) {
      console->mEditorWoken = true;
      return 0;
    }
    const ssize_t count = read(console->mInputFd, &bytes[length], 1);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) {
      console->mEditorEnded = true;
      return count == 0 ? 0 : -1;
    }
    ++length;
    wchar_t wide = 0;
    std::mbstate_t state{};
    const size_t converted = std::mbrtowc(&wide, bytes, length, &state);
    if (converted == static_cast<size_t>(-2) && length < sizeof(bytes)) {
      continue;  // more bytes of this character to come
    }
    if (converted == static_cast<size_t>(-1) || converted == static_cast<size_t>(-2)) {
      wide = static_cast<unsigned char>(bytes[0]);
    }
    *c = wide;
    return 1;
  }
}

// Tab completion over the part of the line before the cursor, after its last ';'. Names come with
// their completions and are deduplicated. Example: "focus v" matches "focus video" and "focus
// video toggle", whose common start makes it insert "ideo" with no space. A second Tab adds
// nothing, so both are listed and CC_REDISPLAY redraws the prompt and the line. A single match is
// completed and gets a trailing space.
unsigned char Console::complete(EditLine* el, int /*ch*/) {
  Console* console = nullptr;
  el_get(el, EL_CLIENTDATA, &console);
  const LineInfo* info = el_line(el);
  const std::string typed(info->buffer, info->cursor);
  // The last piece of the line, after any ';', without its leading spaces.
  const size_t semicolon = typed.rfind(';');
  std::string prefix = semicolon == std::string::npos ? typed : typed.substr(semicolon + 1);
  prefix.erase(0, std::min(prefix.find_first_not_of(' '), prefix.size()));
  std::vector<std::string> matches;
  for (const std::string& name : console->mManager->GetCommandNames()) {
    if (name.compare(0, prefix.size(), prefix) == 0 &&
        std::find(matches.begin(), matches.end(), name) == matches.end()) {
      matches.push_back(name);
    }
  }
  if (matches.empty()) {
    return CC_REFRESH_BEEP;
  }
  // The longest common beginning of the matches.
  std::string common = matches.front();
  for (const std::string& match : matches) {
    size_t same = 0;
    while (same < common.size() && same < match.size() && common[same] == match[same]) ++same;
    common.resize(same);
  }
  if (common.size() > prefix.size()) {
    std::string insert = common.substr(prefix.size());
    if (matches.size() == 1) insert += ' ';
    el_insertstr(el, insert.c_str());
    return CC_REFRESH;
  }
  if (matches.size() == 1) {
    el_insertstr(el, " ");
    return CC_REFRESH;
  }
  std::fputs("\n", stdout);
  for (const std::string& match : matches) {
    std::fprintf(stdout, "%s\n", match.c_str());
  }
  std::fflush(stdout);
  return CC_REDISPLAY;
}

// The descriptor is duplicated so that closing the FILE in closeEditor leaves mInputFd open. If
// history_init fails, editing still works without history. EL_CLIENTDATA is how the static
// callbacks find this Console.
void Console::openEditor() {
  const int descriptor = dup(mInputFd);
  mEditorInput = descriptor >= 0 ? fdopen(descriptor, "r") : nullptr;
  if (mEditorInput == nullptr) {
    if (descriptor >= 0) close(descriptor);
    return;
  }
  mEditor = el_init(mName.empty() ? "olvane" : mName.c_str(), mEditorInput, stdout, stderr);
  if (mEditor == nullptr) {
    closeEditor();
    return;
  }
  mHistory = history_init();
  HistEvent event;
  if (mHistory != nullptr) {
    history(mHistory, &event, H_SETSIZE, kHistorySize);
    // A line equal to the previous history entry is not entered again.
    history(mHistory, &event, H_SETUNIQUE, 1);
    el_set(mEditor, EL_HIST, history, mHistory);
  }
  el_set(mEditor, EL_CLIENTDATA, this);
  el_set(mEditor, EL_EDITOR, "emacs");
  el_set(mEditor, EL_PROMPT, prompt);
  el_set(mEditor, EL_GETCFN, readCharacter);
  el_set(mEditor, EL_ADDFN, "olvane-complete", "Complete a command name", complete);
  el_set(mEditor, EL_BIND, "^I", "olvane-complete", nullptr);
}

// Each member is checked before release, so this also undoes a partly finished openEditor. The
// editor ends before the FILE it reads is closed.
void Console::closeEditor() {
  if (mEditor != nullptr) {
    el_end(mEditor);
    mEditor = nullptr;
  }
  if (mHistory != nullptr) {
    history_end(mHistory);
    mHistory = nullptr;
  }
  if (mEditorInput != nullptr) {
    std::fclose(mEditorInput);
    mEditorInput = nullptr;
  }
}

// The flags are reset for each line and set by readCharacter. The wake is checked before the null
// text, since a wake also ends el_gets.
Console::ReadResult Console::readEditedLine(std::string* line) {
  mEditorWoken = false;
  mEditorEnded = false;
  int count = 0;
  const char* text = el_gets(mEditor, &count);
  if (mEditorWoken) {
    return ReadResult::kWoken;
  }
  if (text == nullptr || count <= 0) {
    return ReadResult::kEnd;
  }
  // count includes the newline that el_gets keeps, so the limit matches readPlainLine's.
  if (static_cast<size_t>(count) > kMaxLineLength + 1) {
    return ReadResult::kTooLong;
  }
  line->assign(text, static_cast<size_t>(count));
  // History gets the line without its line ending, and an empty line is not entered; the returned
  // line keeps the ending, which the loop trims.
  std::string entry = *line;
  while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
  if (!entry.empty() && mHistory != nullptr) {
    HistEvent event;
    history(mHistory, &event, H_ENTER, entry.c_str());
  }
  return ReadResult::kLine;
}
