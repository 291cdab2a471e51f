#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The thin layer over the terminal. The console is the terminal itself (the
// controlling terminal on POSIX, the console window on Windows), never the
// standard streams; without one it falls back to plain text on standard
// output and one line from standard input.
namespace quiblton::console {

// Takes the console: opens the terminal (or falls back), saves its settings
// and turns echo off, installs the handlers of the break key and the signals.
// Called once at start, before anything is written.
void open();

// Whether the console is a terminal that takes cursor moves. False for the
// standard-stream fallback and for a terminal that declares itself dumb
// (TERM=dumb), which both get plain text: clearing and cursor moves write
// nothing there, and the line reader erases with BS.
bool is_terminal();

// Every cell blank, cursor to column 1, row 1. Writes nothing without a terminal.
void clear_screen();

// 1-based; a column or row of 0 or beyond the screen is ignored.
void cursor_to(int column, int row);

// Writes text at the cursor. Only CR, LF, BS and BEL act as controls; every
// other byte shows as a glyph. The text is on the screen when this returns
// (unless a Frame is open).
void write(std::string_view text);

// write(text) followed by CR LF.
void write_line(std::string_view text);

// Writes a name that comes from outside the program (an argument, a name in
// a directory that others write): every byte shows as a glyph, CR, LF, BS
// and BEL too, so that no name can rewrite or ring the message around it.
void write_name(std::string_view name);

// Writes `prompt` as write() does, then reads one line with echo and
// editing; at most 126 bytes. Enter moves the cursor to column 1 of the next
// row. The terminal takes keys as the line reader wants them before the
// prompt is written, so that no key typed after the prompt appeared can
// suspend or quit the program. The terminal is asked where the echo begins,
// since something other than the program may have written on the row
// before; after a stop or a change of the window size, what the program
// wrote on the row before and the line so far are written again on a new
// row. Without a terminal: one line of standard input, end of input reading
// as an empty line.
std::string read_line(std::string_view prompt = {});

// The safe point of a count, once per read of the file: acts on what the
// signals left pending (the break key ends the program here) and takes a
// resume or a new window size for screen_state(). Draws nothing.
void act_on_signals();

// The screen as the console keeps it, for a drawing that must know whether
// what it drew before is still where it was: the size, how often the size
// changed, how often writing scrolled the screen, and how often the program
// was resumed after a stop or brought back to the foreground (whoever had the
// terminal meanwhile may have written anything anywhere), all since the
// start; and whether the screen is the program's now, which it is not while
// the program runs in the background (another job's process group has the
// terminal): nothing is drawn then, and text goes out as plain lines. Taken
// at the next console operation outside a Frame.
struct ScreenState {
  int columns = 0;
  int rows = 0;
  unsigned long size_changes = 0;
  unsigned long scrolls = 0;
  unsigned long resumes = 0;
  bool foreground = true;
};
ScreenState screen_state();

// Restores the terminal and lets go of it. Called at every normal end.
void close();

// Everything written while a Frame lives reaches the terminal in one write,
// when it is destroyed.
class Frame {
 public:
  Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame();
};

}  // namespace quiblton::console
