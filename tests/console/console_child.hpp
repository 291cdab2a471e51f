#pragma once

#include <termios.h>
#include <unistd.h>

#include <string_view>

#include "console/console.hpp"

// What the console's tests share, around the console in a forked child
// (support/child.hpp): its reports, a count that never ends, and the
// terminal's modes as the tests look for them.
namespace quiblton::console {

// Reports from the child on its standard output, around the console.
inline void report(std::string_view text) {
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) _exit(94);
}

// A count that never ends by itself: the program only comes to its safe point.
// It is ready once it has been round once: ThreadSanitizer's runtime (GCC 12)
// sets up a thread's signal state at its first blocking call, and loses a
// signal that comes meanwhile.
[[noreturn]] inline void count_forever() {
  open();
  write_line("counting");
  for (bool first = true;; first = false) {
    act_on_signals();
    ::usleep(1000);
    if (first) report("ready\n");
  }
}

inline constexpr tcflag_t kEchoes = ECHO | ECHOCTL;

inline bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

inline bool counting_modes(const termios& modes) {
  return (modes.c_lflag & kEchoes) == 0 && (modes.c_lflag & ISIG) != 0 &&
         (modes.c_lflag & NOFLSH) != 0 && (modes.c_lflag & ICANON) != 0;
}

inline bool line_modes(const termios& modes) {
  return (modes.c_lflag & (kEchoes | ISIG | ICANON)) == 0;
}

}  // namespace quiblton::console
