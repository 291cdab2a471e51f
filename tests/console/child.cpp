/*
 * Runs test bodies in forked children, on plain pipes or with a pseudo-terminal as the controlling
 * terminal, and collects what they wrote and how they ended. The child puts its pipe ends on
 * standard input and output, runs the body and leaves through _exit; the parent reads the other
 * ends and the terminal's master side. Output is read, and the child's end awaited, against a
 * deadline, so that a hung child is killed. With a PtyChild, wait() comes after all typing and
 * signalling, since it reaps the child.
 */
#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace quiblton::console::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so the failed call must be the last thing before it.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Reads what is there within the time left; false at end of file or deadline.
bool read_some(int fd, std::string& into, Clock::time_point deadline) {
  // Truncated to whole milliseconds: less than one left counts as a passed deadline.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd ready{fd, POLLIN, 0};
  const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
  // An interrupted call adds nothing but returns true, so the caller's loop comes back and the
  // time left is worked out anew.
  if (polled < 0 && errno == EINTR) return true;
  if (polled <= 0) return false;
  char bytes[4096];
  const ssize_t count = ::read(fd, bytes, sizeof bytes);
  if (count < 0 && errno == EINTR) return true;
  if (count <= 0) return false;
  into.append(bytes, static_cast<std::size_t>(count));
  return true;
}

// Fills in the exit code or the signal, whichever applies; the other field keeps its default.
ChildResult status_of(int status) {
  ChildResult result;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Waits for the child with a deadline; kills it when the deadline passes.
int reap(pid_t pid) {
  const auto deadline = Clock::now() + kDeadline;
  int status = 0;
  for (;;) {
    // WNOHANG returns at once, so the deadline is looked at between short sleeps.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

[[noreturn]] void run_body(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    // An exception must not unwind into the child's copy of the test runner; status 200 reports it
    // instead.
    _exit(200);
  }
  _exit(0);
}

}  // namespace

ChildResult run_in_child(const std::function<void()>& body, std::string_view input) {
  int out[2];
  int in[2];
  check(::pipe(out) == 0 && ::pipe(in) == 0, "pipe");
  // The input is small: it fits in the pipe before the child starts.
  check(::write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size()),
        "write input");
  ::close(in[1]);
  const pid_t pid = ::fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    ::setsid();
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[0]);
    ::close(out[0]);
    ::close(out[1]);
    run_body(body);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::string text;
  const auto deadline = Clock::now() + kDeadline;
  // Read to the end before reaping: a child blocked on a full pipe would never exit. The end shows
  // only because the parent has closed its own copy of the write end.
  while (read_some(out[0], text, deadline)) {
  }
  ::close(out[0]);
  ChildResult result = status_of(reap(pid));
  result.out = std::move(text);
  return result;
}

PtyChild::PtyChild(const std::function<void()>& body, unsigned short columns, unsigned short rows) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  check(master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0, "openpt");
  slave_ = ::ptsname(master_);
  const std::string slave = slave_;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  // Set before the fork, so the child finds the size in place when it opens the terminal.
  check(::ioctl(master_, TIOCSWINSZ, &size) == 0, "TIOCSWINSZ");
  // Taken before the child exists: the settings that tests expect to get back.
  found_ = modes();
  int out[2];
  int in[2];
  check(::pipe(out) == 0 && ::pipe(in) == 0, "pipe");
  pid_ = ::fork();
  check(pid_ >= 0, "fork");
  if (pid_ == 0) {
    ::setsid();
    // The first terminal a session leader opens becomes its controlling one.
    const int fd = ::open(slave.c_str(), O_RDWR);
    if (fd < 0) _exit(201);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    // SIGQUIT ends a child too: no core file for it.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    run_body(body);
  }
  ::close(out[1]);
  ::close(in[0]);
  out_ = out[0];
  in_ = in[1];
}

// A test that stops early leaves its child running, so it is killed and reaped here. After wait()
// the pid is no longer ours and must not be signalled.
PtyChild::~PtyChild() {
  if (!waited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(master_);
  ::close(out_);
  ::close(in_);
}

bool PtyChild::wait_for_typed(int count) const {
  // O_NOCTTY keeps the terminal from becoming the test runner's own controlling terminal.
  const int slave = ::open(slave_.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  check(slave >= 0, "open the terminal");
  const bool typed = eventually([&] {
    int waiting = 0;
    // The count must match exactly; more bytes waiting do not satisfy it.
    return ::ioctl(slave, FIONREAD, &waiting) == 0 && waiting == count;
  });
  ::close(slave);
  return typed;
}

void PtyChild::go() const { check(::write(in_, "g", 1) == 1, "go"); }

// Runs in the child and blocks until go() sends its byte. The byte's value does not matter, and
// end of input lets the child go on too.
void wait_for_go() {
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

void PtyChild::type(std::string_view keys) const {
  check(::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()), "type");
}

// Appends to what earlier calls gathered, so text that has already come is found without reading.
// An empty until reads to the end or the deadline.
void PtyChild::drain(int fd, std::string& into, std::string_view until) {
  const auto deadline = Clock::now() + kDeadline;
  while ((until.empty() || into.find(until) == std::string::npos) &&
         read_some(fd, into, deadline)) {
  }
}

const std::string& PtyChild::screen_until(std::string_view text) {
  drain(master_, screen_, text);
  return screen_;
}

const std::string& PtyChild::out_until(std::string_view text) {
  drain(out_, out_text_, text);
  return out_text_;
}

termios PtyChild::modes() const {
  termios modes{};
  check(::tcgetattr(master_, &modes) == 0, "tcgetattr");
  return modes;
}

bool PtyChild::wait_for_modes(const std::function<bool(const termios&)>& pred) const {
  return eventually([&] { return pred(modes()); });
}

ChildResult PtyChild::wait() {
  drain(out_, out_text_, {});
  const int status = reap(pid_);
  waited_ = true;
  // The child is gone: take what it left on the terminal without waiting.
  for (;;) {
    pollfd ready{master_, POLLIN, 0};
    // A hangup with nothing left to read sets no POLLIN and ends the loop.
    if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) break;
    char bytes[4096];
    const ssize_t count = ::read(master_, bytes, sizeof bytes);
    if (count <= 0) break;
    screen_.append(bytes, static_cast<std::size_t>(count));
  }
  ChildResult result = status_of(status);
  result.out = out_text_;
  return result;
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look, for a condition that came true during the final sleep.
  return condition();
}

}  // namespace quiblton::console::testing
