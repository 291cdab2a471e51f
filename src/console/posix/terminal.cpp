#include "console/posix/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

#include "system/posix/system.hpp"

namespace quiblton::console::terminal {
namespace sys = system::sys;
using system::system_calls;
namespace {

constexpr cc_t kCtrlC = 0x03;

// Written only before fd is set, then read by the handlers.
termios modes[3];
volatile std::sig_atomic_t terminal_fd = -1;
volatile std::sig_atomic_t current = static_cast<int>(Mode::kFound);

// Handlers cannot retry and must not act on signals themselves: one plain call.
void apply(int index) {
  const int fd = terminal_fd;
  if (fd < 0) return;
  system_calls().tcsetattr(fd, TCSANOW, &modes[index]);
}

}  // namespace

bool take(int fd) {
  termios found{};
  if (sys::tcgetattr(fd, &found) != 0) return false;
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
    if (counting.c_cc[other] == kCtrlC) counting.c_cc[other] = _POSIX_VDISABLE;
  }
  counting.c_cc[VINTR] = kCtrlC;
  modes[static_cast<int>(Mode::kCounting)] = counting;

  // At the prompt Ctrl-C arrives as byte 3, and Ctrl-Z and Ctrl-\ as bytes
  // the line editor ignores.
  termios line = counting;
  line.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN);
  line.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  modes[static_cast<int>(Mode::kLine)] = line;

  current = static_cast<int>(Mode::kFound);
  terminal_fd = fd;
  set_mode(Mode::kCounting);
  return true;
}

bool taken() { return terminal_fd >= 0; }

void set_mode(Mode mode) {
  if (terminal_fd < 0) return;
  current = static_cast<int>(mode);
  sys::tcsetattr(terminal_fd, TCSANOW, &modes[static_cast<int>(mode)]);
}

void restore_found() { apply(static_cast<int>(Mode::kFound)); }

void reapply() { apply(current); }

void release() {
  if (terminal_fd < 0) return;
  sys::tcsetattr(terminal_fd, TCSANOW, &modes[static_cast<int>(Mode::kFound)]);
  current = static_cast<int>(Mode::kFound);
  terminal_fd = -1;
}

}  // namespace quiblton::console::terminal
