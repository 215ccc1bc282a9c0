// The line logger: whole lines from concurrent threads, lines out at once on
// a pipe, colour switches only for a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"

namespace {

// Points a standard descriptor somewhere else for the lifetime of the
// object; the stream's buffer is emptied first and at the end.
class Redirect {
 public:
  // Flushing before the swap sends output already buffered to the old target. The saved duplicate
  // keeps the original descriptor open so it can be restored.
  Redirect(FILE* stream, int target) : stream_(stream), fd_(fileno(stream)) {
    fflush(stream_);
    saved_ = dup(fd_);
    dup2(target, fd_);
  }
  // Flushing before restoring sends anything still buffered to the redirected target instead of
  // the original one.
  ~Redirect() {
    fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  FILE* stream_;
  int fd_;
  int saved_;
};

// Reads until end of file or an error. On a non-blocking descriptor an empty pipe makes read
// return -1, so drain returns whatever had arrived by then.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

// Four writers log 2000 lines each at once. Every captured line must parse as one complete
// message, so a line split or mixed with another thread's line fails the sscanf or the tail check.
TEST(LogTest, LinesOfConcurrentThreadsStayWhole) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::string captured;
  // The reader starts before the writers so that the pipe keeps being emptied and the writers
  // never block on a full pipe.
  std::thread reader([&] { captured = drain(pipeFds[0]); });
  constexpr int kLines = 2000;
  {
    Redirect toPipe(stderr, pipeFds[1]);
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
      writers.emplace_back([writer] {
        for (int i = 0; i < kLines; ++i) {
          utils::Log::W("writer %d line %d %s", writer, i, "and some text after it");
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
  }
  // The redirection has already restored stderr, so this is the last write end of the pipe.
  // Closing it gives the reader end of file.
  close(pipeFds[1]);
  reader.join();
  close(pipeFds[0]);

  std::istringstream lines(captured);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    int writer = -1;
    int index = -1;
    char tail[64] = {};
    // All three fields must match. Text from another line inside this one breaks either the count
    // or the tail.
    ASSERT_EQ(sscanf(line.c_str(), "[W]: writer %d line %d %63[^\n]", &writer, &index, tail), 3)
        << line;
    ASSERT_STREQ(tail, "and some text after it") << line;
    ++count;
  }
  // The count shows that no line was lost.
  EXPECT_EQ(count, 4 * kLines);
}

TEST(LogTest, OutputLinesAreOutAtOnceOnAPipe) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Non-blocking, so drain returns as soon as the pipe is empty instead of waiting for end of
  // file.
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  std::string seen;
  {
    Redirect toPipe(stdout, pipeFds[1]);
    utils::Log::IO("Vantrel - Olvane");
    // The expected text shows that IO adds a newline even when the format already ends with one,
    // which leaves a blank line.
    utils::Log::IO("  Version: %s\n", "1.0");
    // Read before the redirection ends (which flushes the stream).
    seen = drain(pipeFds[0]);
  }
  close(pipeFds[1]);
  close(pipeFds[0]);
  EXPECT_EQ(seen, "Vantrel - Olvane\n  Version: 1.0\n\n");
}

TEST(LogTest, LongLinesAreWrittenWhole) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  // 5000 characters is longer than drain's 4096-byte buffer, so the check also covers a message
  // that takes more than one read.
  const std::string text(5000, 'x');
  std::string seen;
  {
    Redirect toPipe(stderr, pipeFds[1]);
    utils::Log::E("%s", text.c_str());
    seen = drain(pipeFds[0]);
  }
  close(pipeFds[1]);
  close(pipeFds[0]);
  EXPECT_EQ(seen, "[E]: " + text + "\n");
}

TEST(LogTest, ColourOnlyOnATerminal) {
  const char kRed[] = "\x1b[38;5;196m";
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  {
    Redirect toPipe(stderr, pipeFds[1]);
    // With stderr on a pipe, Colour returns an empty string instead of the escape sequence.
    EXPECT_STREQ(utils::Log::Colour(kRed), "");
  }
  close(pipeFds[0]);
  close(pipeFds[1]);

  // Opens a pseudo-terminal so that stderr can be a real terminal even when the tests are not run
  // from one. O_NOCTTY keeps it from becoming the process's controlling terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  {
    Redirect toTerminal(stderr, terminal);
    EXPECT_STREQ(utils::Log::Colour(kRed), kRed);
  }
  close(terminal);
  close(master);
}

}  // namespace
