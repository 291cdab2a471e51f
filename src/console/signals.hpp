#pragma once

// The program's signal handlers. The break key (SIGINT) and a window change
// only set a flag; the work is done at the next safe point. SIGTERM, SIGHUP
// and SIGQUIT restore the terminal and end the program as the signal would;
// SIGTSTP restores it, stops, and puts the program's settings back on resume.
namespace quiblton::console {

// Installs the handlers, without SA_RESTART so that blocked calls return, and
// ignores SIGPIPE. SIGHUP stays ignored when the program was started so.
void install_signal_handlers();

// What the break key does once it is acted on; it does not return.
using BreakAction = void (*)();
void set_break_action(BreakAction action);

// Runs the break action if the break key was pressed and an action is set.
// Called before every retried system call and at every console operation.
void act_on_pending_signals();

// Whether the window size changed since the last call.
bool take_window_change();

// As if the break key had been pressed (the LineEditor sees byte 3; tests).
void note_break();

}  // namespace quiblton::console
