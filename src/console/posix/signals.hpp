#pragma once

#include <signal.h>

#include "console/console_state.hpp"

// The program's signal handlers. The break key (SIGINT), a window change and a
// resume only set a flag; the work is done at the next safe point. Every other
// signal that would end the program (SIGTERM, SIGHUP, SIGUSR1, SIGALRM, the
// real-time signals...) restores the terminal and ends it as the signal would;
// SIGTSTP restores it, stops, and puts the program's settings back on resume.
// The terminal's settings are touched only from the foreground (see
// terminal.hpp), so that no handler is ever stopped for it.
namespace quiblton::console {

// Installs the handler of the break key, without SA_RESTART so that blocked
// calls return, and ignores SIGPIPE; gives the system-call seam its signal
// hooks. A SIGINT ignored when the program was started (a script's
// background job) stays ignored.
void install_signal_handlers();

// Installs the handlers of a window change, a stop and a resume, and of the
// signals that end the program, which put the terminal's settings back:
// needed only where there is a terminal (without one their own actions are
// the same to the user, and a count starts without some 110 calls). A
// signal ignored when the program was started (nohup) stays ignored; with
// SIGINT ignored, the break key typed on the terminal still breaks.
void install_terminal_handlers();

// What the break key does once it is acted on (nullptr: nothing).
void set_break_action(BreakAction action);

// Runs the break action if the break key was pressed and an action is set
// (act_on_break_key: unless another thread acts on it). Called before every
// retried system call and at every console operation.
void act_on_pending_signals();

// Whether the window size changed since the last call.
bool take_window_change();

// Whether the program was stopped and resumed since the last call.
bool take_resume();

// The signals held back while the program works and taken only while it
// waits (for a key, for bytes from a FIFO), so that none comes between its
// look at the flags and the wait.
sigset_t waited_signals();

// From the first call until end_signals_aside(), the calling thread takes
// none of the signals that come from outside (the faults a processor raises
// stay its own): a thread of their own takes them, for a thread that may
// wait where a caught signal waits with it (a read of a file on a network
// file system or a FUSE mount that takes seconds). The flags are set as
// always; the ending signals end the program at once; and when the break
// key is not acted on within kBreakGraceMs, that thread acts on it itself.
void take_signals_aside();
void end_signals_aside();

}  // namespace quiblton::console
