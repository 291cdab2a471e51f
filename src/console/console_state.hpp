#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/glyphs.hpp"

// What the console keeps between its operations, shared by its platform-free
// part (console.cpp: writing, frames, the plain-text fallback, the break
// key's ending) and the layer over the system beside it (posix/ or windows/:
// the terminal, its keys, the break key's handler).
namespace quiblton::console {

// Plain text on standard output never wraps: a line is a line.
inline constexpr int kUnwrappedColumns = 1 << 20;

// The break key ends the program with this status, after this text.
inline constexpr int kBreakStatus = 255;
inline constexpr std::string_view kBreakEcho = "^C\r\n";
// A break key the main thread has not acted on within this (it waits in a
// read that a slow medium or a silent pipe holds) is acted on by the thread
// that took it.
inline constexpr int kBreakGraceMs = 30;

// What the break key does once it is acted on; it does not return.
using BreakAction = void (*)();
using SleepMs = void (*)(int ms);

// Which thread acts on the break key, on either layer: the main thread at a
// safe point, or the thread that took the key (the one that takes the
// signals aside on POSIX, the control handler's on Windows). The first to
// come runs `action`, which ends the program; a thread that comes later
// sleeps (in `sleep_ms`, the layer's sleep) until that end; and `action`
// coming back to a safe point on its own thread acts on nothing.
void act_on_break_key(BreakAction action, SleepMs sleep_ms);

// For the thread that took the key: leaves the main thread kBreakGraceMs to
// come, and acts as above only when no thread came.
void act_on_break_key_after_grace(BreakAction action, SleepMs sleep_ms);

struct ConsoleState {
  bool opened = false;
  bool terminal = false;  // keys and text on the terminal (console)
  bool moves = false;     // and it takes escape sequences (not a dumb one)
  // The screen is the program's: no other job has the terminal. Meanwhile
  // nothing is drawn, and text goes out as the plain lines a command writes.
  bool foreground = true;
  std::optional<GlyphWriter> writer;
  std::string out;  // bytes not yet written: one write, or one Frame
  int frames = 0;
  unsigned long size_changes = 0;
  unsigned long resumes = 0;  // after a stop
  // What the program wrote on the cursor's row since its last line end: the
  // prompt, written again (every byte as a glyph) when the line being read
  // is shown anew.
  std::string row_text;
};

ConsoleState& console_state();

// Sends what state.out holds, unless a Frame is open.
void flush();

// Keeps row_text up to date with text written.
void note_written(std::string_view text);

// Takes a new window size; counts it as a change when it differs.
void take_size(int columns, int rows);

// The break key: what a Frame holds never reached the screen, and is dropped.
void drop_unsent();

// The state as before open(), once the layer let go of the terminal.
void forget_terminal();

// Takes what the layer found: whether the screen is the program's now. Out
// of the foreground the writer keeps to plain lines, with no wrap of its own
// at a column it cannot know; back there, the screen counts as after a resume
// (whoever had it may have written anything anywhere).
void note_foreground(bool foreground);

// What the break key does once it is acted on, on either layer: drops what
// was not sent, writes "^C", drops the keys typed ahead, lets go of the
// terminal and ends the program with kBreakStatus, at once.
[[noreturn]] void end_by_break_key();

// The layer over the system provides these.
namespace platform {

// What open() found to write on.
enum class Found {
  none,   // no terminal: the standard streams, plain text
  plain,  // a terminal that takes no cursor moves (a dumb one)
  moves,  // a terminal that takes them
};

// Whether text goes out as UTF-8 (else printable ASCII only). Asked only
// when a byte outside printable ASCII is written or typed.
bool utf8_text();

// Takes the terminal for open(): its settings, its keys, the signals or the
// break key's handler; without one, the standard streams.
Found take_terminal();

// The terminal's size now, taken with take_size.
void refresh_size();

// The safe point of every console operation: the break key ends the program
// here, and a changed window size is taken (never inside a Frame).
void take_pending();

// Asks whether the screen is the program's (its process group is the
// terminal's foreground group) and takes the answer with note_foreground:
// brought to the foreground, the program takes the terminal's settings as it
// does at the start. At every console operation but act_on_signals(), which
// comes once per read, and never inside a Frame.
void take_foreground();

// Writes bytes to the terminal, or to standard output without one; a
// failure to write there ends the program (fail_writing).
void send(std::string_view bytes);

// Writes bytes as send() does, but a failure ends nothing: for the break key.
void send_unchecked(std::string_view bytes);

// Drops the keys typed ahead (and an answer the terminal still owes), so
// that nothing is left for the shell.
void drop_typed_ahead();

// One byte of standard input, for the fallback; false at its end.
bool read_standard_byte(std::uint8_t& byte);

// Writes the prompt, then reads one line from the terminal, with echo and
// editing.
std::string read_terminal_line(std::string_view prompt);

// Restores the terminal and lets go of it.
void let_go();

}  // namespace platform
}  // namespace quiblton::console
