#pragma once

// The settings of the controlling terminal: the ones found, and the
// program's own for counting and for reading a line. They are changed only
// while the program's process group is the terminal's foreground group: from
// the background the system would stop the program for it (SIGTTOU), and the
// settings are those of whoever has the terminal. The settings found are
// saved when the program first has the terminal in the foreground, at start
// or once brought there. Restoring and putting back are async-signal-safe,
// so the signal handlers use them directly.
namespace quiblton::console::terminal {

enum class Mode : int {
  kFound = 0,     // as the program found it
  kCounting = 1,  // echo off, signals from the keyboard on
  kLine = 2,      // raw: every key arrives as bytes, no signals
};

// Keeps fd as the terminal and, from the foreground, saves its settings and
// switches to kCounting; from the background that waits for claim(). False
// (and nothing changed) when fd is not a terminal.
bool take(int fd);

// Whether the program's process group is the terminal's foreground group,
// or the terminal has none (hung up, say), where nothing stops the program.
bool in_foreground();

// From the foreground: saves the settings found, if they are not saved yet,
// and puts the program's current mode. Not from a signal handler.
void claim();

// The program's mode from now on, put at once from the foreground.
void set_mode(Mode mode);

// Puts back the settings found at start; the program's mode is remembered.
void restore_found();

// Puts back the program's current mode, after a stop.
void reapply();

// restore_found() and forget the terminal.
void release();

}  // namespace quiblton::console::terminal
