#include "console/posix/terminal.hpp"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <initializer_list>

#include "console/line_editor.hpp"
#include "system/posix/system.hpp"

namespace quiblton::console::terminal {
namespace sys = system::sys;
using system::system_calls;
namespace {

// Written only before fd is set, then read by the handlers.
volatile std::sig_atomic_t terminal_fd = -1;
pid_t own_group = 0;
volatile std::sig_atomic_t current = static_cast<int>(Mode::kFound);
// Written only before `saved` is set, then read by the handlers, which may
// run on another thread.
termios modes[3];
std::atomic<bool> saved{false};

void save(const termios& found) {
  modes[static_cast<int>(Mode::kFound)] = found;

  // No echo while counting, and no echo of ^C by the kernel: the program
  // writes its own. NOFLSH keeps the input for the break key to discard.
  termios counting = found;
  counting.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL);
  counting.c_lflag |= static_cast<tcflag_t>(ISIG | NOFLSH);
  // LF only moves down a row, as the program's own cursor expects.
  counting.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL | ONOCR | ONLRET);
  // The break key is Ctrl-C whatever `stty intr` says; the terminal's own
  // interrupt character is an ordinary key meanwhile.
  for (const int other : {VQUIT, VSUSP}) {
    if (counting.c_cc[other] == LineEditor::kCtrlC) counting.c_cc[other] = _POSIX_VDISABLE;
  }
  counting.c_cc[VINTR] = LineEditor::kCtrlC;
  modes[static_cast<int>(Mode::kCounting)] = counting;

  // At the prompt Ctrl-C arrives as byte 3, and Ctrl-Z and Ctrl-\ as bytes
  // the line editor ignores.
  termios line = counting;
  line.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN);
  line.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  modes[static_cast<int>(Mode::kLine)] = line;
  saved.store(true, std::memory_order_release);
}

// The program's own calls, from the foreground only. Losing the terminal
// between the look and the call stops the program there until it is brought
// back, as any job that changes the terminal's settings is stopped.
void put(int index) {
  const int fd = terminal_fd;
  if (fd < 0 || !saved.load(std::memory_order_acquire) || !in_foreground()) return;
  sys::tcsetattr(fd, TCSANOW, &modes[index]);
}

// For the handlers: one plain call (they cannot retry and must not act on
// signals themselves), with SIGTTOU held back, so that a terminal lost
// between the look and the call never stops a handler that ends the program.
void apply(int index) {
  const int fd = terminal_fd;
  if (fd < 0 || !saved.load(std::memory_order_acquire)) return;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTTOU);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stop, &before);
  if (in_foreground()) system_calls().tcsetattr(fd, TCSANOW, &modes[index]);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

bool take(int fd) {
  termios found{};
  if (sys::tcgetattr(fd, &found) != 0) return false;
  own_group = getpgrp();
  current = static_cast<int>(Mode::kCounting);
  terminal_fd = fd;
  if (in_foreground()) {
    save(found);
    put(current);
  }
  return true;
}

bool in_foreground() {
  const int fd = terminal_fd;
  if (fd < 0) return false;
  // None at all: a terminal hung up, or no longer the session's, where no job
  // control stops anyone for its settings.
  const pid_t group = system_calls().tcgetpgrp(fd);
  return group <= 0 || group == own_group;
}

void claim() {
  const int fd = terminal_fd;
  if (fd < 0 || !in_foreground()) return;
  if (!saved.load(std::memory_order_acquire)) {
    termios found{};
    if (sys::tcgetattr(fd, &found) != 0) return;
    save(found);
  }
  put(current);
}

void set_mode(Mode mode) {
  if (terminal_fd < 0) return;
  current = static_cast<int>(mode);
  put(current);
}

void restore_found() { apply(static_cast<int>(Mode::kFound)); }

void reapply() { apply(current); }

void release() {
  if (terminal_fd < 0) return;
  put(static_cast<int>(Mode::kFound));
  current = static_cast<int>(Mode::kFound);
  terminal_fd = -1;
}

}  // namespace quiblton::console::terminal
