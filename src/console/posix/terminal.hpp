#pragma once

// The settings of the controlling terminal: the ones found at start, and the
// program's own for counting and for reading a line. Restoring and putting
// back are async-signal-safe, so the signal handlers use them directly.
namespace quiblton::console::terminal {

enum class Mode : int {
  kFound = 0,     // as the program found it
  kCounting = 1,  // echo off, signals from the keyboard on
  kLine = 2,      // raw: every key arrives as bytes, no signals
};

// Saves the settings of fd and switches to kCounting. False (and nothing
// changed) when fd is not a terminal.
bool take(int fd);

// Whether take() succeeded and release() has not been called since.
bool taken();

void set_mode(Mode mode);

// Puts back the settings found at start; the program's mode is remembered.
void restore_found();

// Puts back the program's current mode, after a stop.
void reapply();

// restore_found() and forget the terminal.
void release();

}  // namespace quiblton::console::terminal
