#include "console/console.hpp"

#include "console/console_state.hpp"
#include "console/line_editor.hpp"
#include "console/release.hpp"

#include <atomic>
#include <cstdlib>

#include "system/failure.hpp"

// The console's platform-free part: what is written and how, frames, the
// plain-text fallback without a terminal, and the break key's ending.
namespace quiblton::console {
namespace {

ConsoleState& state = console_state();

// Whether a thread acts on the break key, and whether it is this one.
std::atomic<bool> acting{false};
thread_local bool acting_here = false;
constexpr int kGraceStepMs = 5;

// The safe point of an operation that writes or draws.
void take_screen() {
  platform::take_pending();
  platform::take_foreground();
}

// Whether clearing and cursor moves reach the screen.
bool drawing() { return state.moves && state.foreground; }

// One line of standard input, edited by the same rules as the keys at the
// prompt, with its echo left out: the line itself is written once it is taken.
std::string read_standard_line(std::string_view prompt) {
  state.writer->write(prompt, state.out);
  flush();
  LineEditor editor;
  GlyphWriter unseen(platform::utf8_text);
  std::string discarded;
  for (;;) {
    std::uint8_t byte = 0;
    if (!platform::read_standard_byte(byte)) {
      if (editor.awaiting_escape()) editor.escape_timeout(unseen, discarded);
      break;
    }
    // A byte 3 in a file is not the break key.
    if (editor.key(byte, unseen, discarded) == LineEditor::Result::done) break;
    discarded.clear();
  }
  std::string line = editor.line();
  state.writer->write(line, state.out);
  state.writer->write("\r\n", state.out);
  flush();
  return line;
}

}  // namespace

void note_written(std::string_view text) {
  const std::size_t line_end = text.find_last_of("\r\n");
  if (line_end == std::string_view::npos) {
    state.row_text += text;
  } else {
    state.row_text.assign(text.substr(line_end + 1));
  }
}

ConsoleState& console_state() {
  static ConsoleState kept;
  return kept;
}

void flush() {
  if (state.frames > 0 || state.out.empty()) return;
  platform::send(state.out);
  state.out.clear();
}

void take_size(int columns, int rows) {
  if (columns == state.writer->columns() && rows == state.writer->rows()) return;
  state.writer->set_size(columns, rows);
  ++state.size_changes;
}

void note_foreground(bool foreground) {
  if (foreground == state.foreground) return;
  state.foreground = foreground;
  if (foreground) ++state.resumes;
  if (!state.moves) return;
  state.writer->set_moves(foreground);
  if (foreground) {
    platform::refresh_size();
  } else {
    state.writer->set_size(kUnwrappedColumns, state.writer->rows());
  }
}

void drop_unsent() {
  state.out.clear();
  state.frames = 0;
}

void end_by_break_key() {
  drop_unsent();
  platform::send_unchecked(kBreakEcho);
  platform::drop_typed_ahead();
  platform::let_go();
  // Not exit(): it would run the exit handlers, and a thread that reads the
  // file may wait in a read that a slow medium takes seconds to end. Nothing
  // is buffered outside the console, and the system stops the threads.
  std::_Exit(kBreakStatus);
}

void act_on_break_key(BreakAction action, SleepMs sleep_ms) {
  if (acting_here) return;
  acting_here = true;
  if (acting.exchange(true)) {
    for (;;) sleep_ms(1000);
  }
  action();
}

void act_on_break_key_after_grace(BreakAction action, SleepMs sleep_ms) {
  for (int waited = 0; waited < kBreakGraceMs && !acting; waited += kGraceStepMs) {
    sleep_ms(kGraceStepMs);
  }
  if (!acting) act_on_break_key(action, sleep_ms);
}

void forget_terminal() {
  state.terminal = false;
  state.moves = false;
  state.foreground = true;
  state.frames = 0;
  state.opened = false;
}

void open() {
  if (state.opened) return;
  state.writer.emplace(platform::utf8_text);
  state.out.reserve(4096);
  system::set_release_hook(release_without_writing);
  state.opened = true;
  const platform::Found found = platform::take_terminal();
  state.terminal = found != platform::Found::none;
  state.moves = found == platform::Found::moves;
  if (state.moves) {
    platform::refresh_size();
  } else {
    if (state.terminal) state.writer->set_moves(false);
    state.writer->set_size(kUnwrappedColumns, kDefaultRows);
  }
  platform::take_foreground();
}

bool is_terminal() { return state.moves; }

void clear_screen() {
  take_screen();
  state.row_text.clear();
  if (!drawing()) return;
  state.writer->clear(state.out);
  flush();
}

void cursor_to(int column, int row) {
  take_screen();
  if (!drawing()) return;
  state.row_text.clear();
  state.writer->cursor_to(column, row, state.out);
  flush();
}

void write(std::string_view text) {
  take_screen();
  if (!state.writer) return;
  state.writer->write(text, state.out);
  note_written(text);
  flush();
}

void write_name(std::string_view name) {
  take_screen();
  if (!state.writer) return;
  state.writer->write(name, state.out, GlyphWriter::Controls::shown);
  state.row_text += name;
  flush();
}

void write_line(std::string_view text) {
  take_screen();
  if (!state.writer) return;
  state.writer->write(text, state.out);
  state.writer->write("\r\n", state.out);
  state.row_text.clear();
  flush();
}

ScreenState screen_state() {
  take_screen();
  if (!state.writer) return {};
  return {.columns = state.writer->columns(),
          .rows = state.writer->rows(),
          .size_changes = state.size_changes,
          .scrolls = state.writer->scrolls(),
          .resumes = state.resumes,
          .foreground = state.foreground};
}

std::string read_line(std::string_view prompt) {
  platform::take_pending();
  if (!state.writer) return {};
  return state.terminal ? platform::read_terminal_line(prompt) : read_standard_line(prompt);
}

void act_on_signals() { platform::take_pending(); }

void close() {
  if (!state.opened) return;
  state.frames = 0;
  flush();
  platform::let_go();
}

void release_without_writing() {
  state.out.clear();
  if (state.opened) platform::let_go();
}

Frame::Frame() { ++state.frames; }

Frame::~Frame() {
  if (state.frames > 0 && --state.frames == 0) flush();
}

}  // namespace quiblton::console
