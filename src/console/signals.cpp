/*
 * The break key and window change handlers only store a flag, which act_on_pending_signals and
 * take_window_change read later in ordinary code. The ending, stop and continue handlers change
 * the terminal at once, inside the handler.
 */
#include "console/signals.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/terminal.hpp"

namespace quiblton::console {
namespace {

volatile std::sig_atomic_t break_pressed = 0;
volatile std::sig_atomic_t window_changed = 0;
BreakAction break_action = nullptr;
bool acting = false;

constexpr int kEnding[] = {SIGTERM, SIGHUP, SIGQUIT};

void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Held back while a handler set here runs, so that restoring and reapplying the terminal cannot
  // interleave.
  for (const int other : kEnding) sigaddset(&action.sa_mask, other);
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaddset(&action.sa_mask, SIGCONT);
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

void unblock(int signal_number) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Only async-signal-safe calls from here on.
void on_break(int) { break_pressed = 1; }

void on_window_change(int) { window_changed = 1; }

void on_ending(int signal_number) {
  terminal::restore_found();
  signal(signal_number, SIG_DFL);
  // A signal is blocked while its own handler runs: without this the raise would stay pending and
  // _exit would report a plain status, 143 for SIGTERM.
  unblock(signal_number);
  raise(signal_number);
  _exit(128 + signal_number);
}

void on_suspend(int) {
  const int saved_errno = errno;
  terminal::restore_found();
  signal(SIGTSTP, SIG_DFL);
  unblock(SIGTSTP);
  // The process stops here and goes on from here; SIGCONT resumes it even though on_continue is
  // held back until this handler returns.
  raise(SIGTSTP);
  // Resumed.
  set_handler(SIGTSTP, on_suspend);
  terminal::reapply();
  errno = saved_errno;
}

// Whoever stopped the program may have changed the settings meanwhile.
void on_continue(int) {
  const int saved_errno = errno;
  terminal::reapply();
  errno = saved_errno;
}

}  // namespace

void install_signal_handlers() {
  signal(SIGPIPE, SIG_IGN);
  set_handler(SIGINT, on_break);
  set_handler(SIGWINCH, on_window_change);
  set_handler(SIGTERM, on_ending);
  set_handler(SIGQUIT, on_ending);
  struct sigaction hangup {};
  sigaction(SIGHUP, nullptr, &hangup);
  if (hangup.sa_handler != SIG_IGN) set_handler(SIGHUP, on_ending);
  set_handler(SIGTSTP, on_suspend);
  set_handler(SIGCONT, on_continue);
}

void set_break_action(BreakAction action) { break_action = action; }

void act_on_pending_signals() {
  if (break_pressed == 0 || break_action == nullptr || acting) return;
  // Stays set, so that a system call retried within the break action cannot start it again.
  acting = true;
  break_action();
}

bool take_window_change() {
  if (window_changed == 0) return false;
  window_changed = 0;
  return true;
}

void note_break() { break_pressed = 1; }

}  // namespace quiblton::console
