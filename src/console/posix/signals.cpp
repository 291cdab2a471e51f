#include "console/posix/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/console_state.hpp"
#include "console/posix/terminal.hpp"
#include "system/posix/system.hpp"
#include "system/threads.hpp"

namespace quiblton::console {
namespace {

volatile std::sig_atomic_t break_pressed = 0;
volatile std::sig_atomic_t window_changed = 0;
volatile std::sig_atomic_t resumed = 0;
// SIGINT was ignored when the program started: only the break key typed on
// the terminal breaks.
bool break_signal_ignored = false;
BreakAction break_action = nullptr;

// Every signal that can be caught and whose default action ends the process,
// but SIGINT (the break key) and SIGPIPE (ignored: a failed write is
// reported). The real-time signals are added at run time.
constexpr int kEnding[] = {
    SIGHUP,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The break key, a window change, a stop and a resume: the signals that only
// set a flag or stop, held back while the program works and taken while it
// waits (waited_signals()).
constexpr int kWaited[] = {SIGINT, SIGWINCH, SIGTSTP, SIGCONT};

// The faults a processor raises on the thread whose instruction caused them:
// the instruction runs again when the handler returns, and raises it anew.
constexpr int kProcessorFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

bool processor_fault(int signal_number) {
  for (const int fault : kProcessorFaults) {
    if (fault == signal_number) return true;
  }
  return false;
}

// What each ending signal did before the program's handler, to hand it back:
// the default action, or a handler a sanitizer runtime installed first.
struct sigaction previous[NSIG];

template <typename Each>
void for_each_ending(Each each) {
  for (const int signal_number : kEnding) each(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    each(signal_number);
  }
}

// A handler runs with every other signal the program handles held back, so
// that two of them never restore and reapply the terminal at once.
sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for_each_ending([&](int signal_number) { sigaddset(&set, signal_number); });
  for (const int other : kWaited) sigaddset(&set, other);
  return set;
}

void sleep_ms(int ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Ignored at start (nohup, a script's background job): it stays ignored.
bool ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = handled_signals();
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

// The terminal sends SIGINT for the key to its foreground process group as
// the kernel (SI_KERNEL); a SIGINT another program sent (kill, SI_USER) is
// the ignored signal.
void on_break_key_only(int, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code == SI_KERNEL) break_pressed = 1;
}

void on_window_change(int) { window_changed = 1; }

void on_ending(int signal_number, siginfo_t* info, void*) {
  terminal::restore_found();
  sigaction(signal_number, &previous[signal_number], nullptr);
  // A fault the processor raised comes back when the handler returns, and
  // then meets the previous action with its own address and context.
  if (info != nullptr && info->si_code > 0 && processor_fault(signal_number)) return;
  unblock(signal_number);
  raise(signal_number);
  _exit(128 + signal_number);
}

void on_suspend(int) {
  const int saved_errno = errno;
  terminal::restore_found();
  signal(SIGTSTP, SIG_DFL);
  unblock(SIGTSTP);
  raise(SIGTSTP);
  // Resumed; the SIGCONT that resumed it notes the resume once it is taken.
  set_handler(SIGTSTP, on_suspend);
  terminal::reapply();
  errno = saved_errno;
}

// Whoever stopped the program may have changed the settings meanwhile.
void on_continue(int) {
  const int saved_errno = errno;
  terminal::reapply();
  resumed = 1;
  errno = saved_errno;
}

}  // namespace

void install_signal_handlers() {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction found {};
  sigaction(SIGINT, nullptr, &found);
  break_signal_ignored = ignored(found);
  if (!break_signal_ignored) set_handler(SIGINT, on_break);
  system::set_signal_hooks(
      {act_on_pending_signals, waited_signals(), take_signals_aside, end_signals_aside});
}

void install_terminal_handlers() {
  set_handler(SIGWINCH, on_window_change);
  set_handler(SIGTSTP, on_suspend);
  set_handler(SIGCONT, on_continue);
  const sigset_t mask = handled_signals();
  if (break_signal_ignored) {
    struct sigaction key_only {};
    key_only.sa_sigaction = on_break_key_only;
    key_only.sa_mask = mask;
    key_only.sa_flags = SA_SIGINFO;
    sigaction(SIGINT, &key_only, nullptr);
  }
  // One call per signal sets the handler and reads what was there. Held back
  // meanwhile, a signal ignored at start never meets the handler, and one
  // that came is dropped when the ignoring is put back.
  sigset_t held;
  sigprocmask(SIG_BLOCK, &mask, &held);
  struct sigaction action {};
  action.sa_sigaction = on_ending;
  action.sa_mask = mask;
  action.sa_flags = SA_SIGINFO;
  for_each_ending([&](int signal_number) {
    struct sigaction found {};
    sigaction(signal_number, &action, &found);
    if (ignored(found)) {
      sigaction(signal_number, &found, nullptr);
      return;
    }
    previous[signal_number] = found;
  });
  sigprocmask(SIG_SETMASK, &held, nullptr);
}

void set_break_action(BreakAction action) { break_action = action; }

void act_on_pending_signals() {
  if (break_pressed == 0 || break_action == nullptr) return;
  act_on_break_key(break_action, sleep_ms);
}

namespace {

// The thread that takes the signals aside, and the pipe that starts and ends
// its taking: a byte for each. Their calls are the signals' own, as the
// masks are, not the seam's: its retry would act on the break key at once,
// without the main thread's grace, and its doubles are for file and terminal.
system::Thread aside_thread;
int aside_pipe[2] = {-1, -1};
bool aside = false;
sigset_t aside_saved;

// The signals from outside, which the thread taking them aside takes. Not
// those a thread raises on itself: the processor's faults, and SIGSYS, for a
// system call a seccomp filter forbids (not a fault: the call does not run
// again when the handler returns, so the handler raises SIGSYS anew).
sigset_t outside_signals() {
  sigset_t set = handled_signals();
  for (const int fault : kProcessorFaults) sigdelset(&set, fault);
  sigdelset(&set, SIGSYS);
  return set;
}

// The handlers run here while the signals are taken aside; the break key
// is acted on once the main thread has had its grace.
void take_aside(void*) {
  sigset_t taking;
  pthread_sigmask(SIG_SETMASK, nullptr, &taking);
  const sigset_t outside = outside_signals();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&outside, signal_number) == 1) sigdelset(&taking, signal_number);
  }
  char byte = 0;
  for (;;) {
    if (::read(aside_pipe[0], &byte, 1) != 1) {
      if (errno == EINTR) continue;
      return;
    }
    for (bool taken = true; taken;) {
      pollfd end{aside_pipe[0], POLLIN, 0};
      if (::ppoll(&end, 1, nullptr, &taking) > 0) {
        taken = ::read(aside_pipe[0], &byte, 1) != 1 && errno == EINTR;
        continue;
      }
      if (break_pressed == 0 || break_action == nullptr) continue;
      act_on_break_key_after_grace(break_action, sleep_ms);
    }
  }
}

}  // namespace

void take_signals_aside() {
  if (aside) return;
  if (aside_pipe[0] < 0) {
    if (pipe2(aside_pipe, O_CLOEXEC) != 0) return;
    bool started = false;
    {
      // It starts with every signal blocked, and takes them only in its wait.
      const system::SignalsBlocked blocked;
      started = aside_thread.start(take_aside, nullptr);
    }
    if (!started) {
      ::close(aside_pipe[0]);
      ::close(aside_pipe[1]);
      aside_pipe[0] = aside_pipe[1] = -1;
      return;
    }
    // It runs until the program ends.
    aside_thread.detach();
  }
  const sigset_t outside = outside_signals();
  pthread_sigmask(SIG_BLOCK, &outside, &aside_saved);
  if (::write(aside_pipe[1], "+", 1) != 1) {
    pthread_sigmask(SIG_SETMASK, &aside_saved, nullptr);
    return;
  }
  aside = true;
}

void end_signals_aside() {
  if (!aside) return;
  aside = false;
  pthread_sigmask(SIG_SETMASK, &aside_saved, nullptr);
  while (::write(aside_pipe[1], "-", 1) != 1 && errno == EINTR) {
  }
}

bool take_window_change() {
  if (window_changed == 0) return false;
  window_changed = 0;
  return true;
}

bool take_resume() {
  if (resumed == 0) return false;
  resumed = 0;
  return true;
}

sigset_t waited_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kWaited) sigaddset(&set, signal_number);
  return set;
}

}  // namespace quiblton::console
