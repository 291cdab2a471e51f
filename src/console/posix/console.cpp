#include "console/console.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "console/console_state.hpp"
#include "console/glyphs.hpp"
#include "console/line_editor.hpp"
#include "console/posix/signals.hpp"
#include "console/posix/terminal.hpp"
#include "system/failure.hpp"
#include "system/posix/system.hpp"

// The POSIX layer of the console: the controlling terminal, its settings and
// keys, and the signals; without a terminal, the standard streams.
namespace quiblton::console {
namespace sys = system::sys;
namespace {

// The controlling terminal (/dev/tty), and where the text goes.
struct Terminal {
  int fd = -1;
  int out_fd = STDOUT_FILENO;
  // A resume was taken, and the settings not claimed in the foreground since.
  bool resumed_unclaimed = false;
};

Terminal tty;
ConsoleState& state = console_state();

bool locale_is_utf8() {
  const char* found = std::setlocale(LC_CTYPE, nullptr);
  const std::string previous = found != nullptr ? found : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  }
  // Nothing else in the program depends on the locale.
  std::setlocale(LC_CTYPE, previous.c_str());
  return utf8;
}

// A terminal that says it cannot move the cursor gets plain text.
bool declares_itself_dumb() {
  const char* type = std::getenv("TERM");
  return type != nullptr && std::strcmp(type, "dumb") == 0;
}

void release_terminal() {
  set_break_action(nullptr);
  terminal::release();
  if (tty.fd >= 0) sys::close(tty.fd);
  tty.fd = -1;
  tty.out_fd = STDOUT_FILENO;
  forget_terminal();
}

// The cursor position query (ESC [ 6 n) the line reader sends when it
// starts: the answer says where the echo begins, which the kept cursor
// cannot know when something other than the program wrote on the row
// before. Keys are echoed meanwhile; the answer comes among them.
struct PositionQuery {
  bool unread = false;     // sent, and no answer read yet
  bool applies = false;    // an answer would still tell where the echo began
  int column = 1;          // the kept column when it was sent
  std::string after_line;  // read with the key that ended the line
};

PositionQuery query;

// How long the program waits for the answer once the line has ended, so
// that it is not left for whatever reads the terminal next. Terminals answer
// at once; one that never answers costs this wait once per prompt.
constexpr std::chrono::milliseconds kAnswerWait{100};

// Not with keys typed ahead: their line could end before the answer came.
void ask_position() {
  pollfd ready{tty.fd, POLLIN, 0};
  if (!state.moves || sys::poll(&ready, 1, 0, nullptr) != 0) return;
  query = PositionQuery{true, true, state.writer->column(), {}};
  state.writer->set_column_known(false);
  state.out += "\x1b[6n";
  flush();
}

// An answer the editor read among the keys. With nothing echoed yet (or all
// of it erased again, back to where it began), the cursor is where the answer
// says; an echo begun at the kept column is where it was kept. Otherwise the
// kept cursor was wrong for what was echoed: the prompt and the line are
// shown again on a new row, where the column is known.
void take_answer(LineEditor& editor) {
  const std::optional<LineEditor::Position> position = editor.take_position();
  if (!position || !query.unread) return;
  query.unread = false;
  if (!query.applies) return;
  query.applies = false;
  state.writer->set_column_known(true);
  if (editor.line().empty()) {
    state.writer->set_position(position->column, position->row);
  } else if (position->column != query.column) {
    editor.redisplay(state.row_text, *state.writer, state.out);
  }
}

// The line has ended with the answer not yet read: reads it within
// kAnswerWait and drops it, with whatever was typed meanwhile.
void settle_query() {
  if (!query.unread) return;
  query.unread = false;
  std::string read = std::move(query.after_line);
  if (LineEditor::holds_position_report(read)) return;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kAnswerWait;
  pollfd ready{tty.fd, POLLIN, 0};
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    // Rounded up: a wait cut to 0 ms would spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const int polled = sys::poll(&ready, 1, static_cast<int>(left.count()), nullptr);
    if (polled < 0 && errno != EINTR) return;
    if (polled <= 0) continue;
    char bytes[64];
    const ssize_t count = sys::read(tty.fd, bytes, sizeof bytes);
    if (count <= 0) return;
    read.append(bytes, static_cast<std::size_t>(count));
    if (LineEditor::holds_position_report(read)) return;
    // Only the end can still begin an answer.
    if (read.size() > 64) read.erase(0, read.size() - 32);
  }
}

// From the background a read of the terminal stops the program (SIGTTIN)
// until it is brought to the foreground, as it stops a shell's `read`; a read
// of no bytes takes no key. It returns once in the foreground, or on a
// signal taken while it waited (the SIGCONT that resumed the program, with
// `waiting_mask` the mask meanwhile). False when the terminal cannot be read
// from there at all (EIO: an orphaned process group, or SIGTTIN ignored).
bool wait_for_foreground(const sigset_t& waiting_mask) {
  sigset_t working_mask;
  sigprocmask(SIG_SETMASK, &waiting_mask, &working_mask);
  char none = 0;
  const bool waited = system::system_calls().read(tty.fd, &none, 0) == 0 || errno == EINTR;
  sigprocmask(SIG_SETMASK, &working_mask, nullptr);
  return waited;
}

// Takes the pending signals and, in the background, waits for the
// foreground. False when it cannot come.
bool in_foreground_at_last(const sigset_t& waiting_mask) {
  for (;;) {
    platform::take_pending();
    platform::take_foreground();
    if (state.foreground) return true;
    if (!wait_for_foreground(waiting_mask)) return false;
  }
}

// Writes the prompt in the line editor's mode and asks where the echo
// begins.
void start_line(std::string_view prompt) {
  terminal::set_mode(terminal::Mode::kLine);
  state.writer->write(prompt, state.out);
  note_written(prompt);
  ask_position();
}

// Waits for keys, with the waited signals taken meanwhile, or only
// kEscapeWait within a key's escape sequence: poll()'s answer.
int wait_for_keys(const LineEditor& editor, const sigset_t& waiting_mask) {
  flush();
  pollfd ready{tty.fd, POLLIN, 0};
  const int timeout =
      editor.awaiting_escape() ? static_cast<int>(LineEditor::kEscapeWait.count()) : -1;
  return sys::poll(&ready, 1, timeout, &waiting_mask);
}

// Whoever had the terminal since the last look, or the new width, moved what
// was echoed: the prompt and the line go on a fresh row.
void redisplay_when_moved(LineEditor& editor, unsigned long& resumes, unsigned long& size_changes) {
  if (resumes == state.resumes && size_changes == state.size_changes) return;
  resumes = state.resumes;
  size_changes = state.size_changes;
  query.applies = false;
  state.writer->set_column_known(true);
  editor.redisplay(state.row_text, *state.writer, state.out);
}

// Reads the keys that came and feeds them to the editor up to the one that
// ends the line; what came after that one is kept for settle_query(). False
// when the terminal went away: nobody is left to answer.
bool take_keys(LineEditor& editor, LineEditor::Result& result) {
  std::uint8_t keys[64];
  const ssize_t count = sys::read(tty.fd, keys, sizeof keys);
  if (count <= 0) return false;
  ssize_t taken = 0;
  while (taken < count && result == LineEditor::Result::more) {
    result = editor.key(keys[taken++], *state.writer, state.out);
    take_answer(editor);
  }
  query.after_line.assign(reinterpret_cast<const char*>(keys) + taken,
                          static_cast<std::size_t>(count - taken));
  return true;
}

// Edits the line until it ends: done, or the break key; `more` when the
// terminal went away or the program cannot come back to the foreground.
LineEditor::Result edit_line(LineEditor& editor, const sigset_t& waiting_mask) {
  unsigned long resumes = state.resumes;
  unsigned long size_changes = state.size_changes;
  LineEditor::Result result = LineEditor::Result::more;
  while (result == LineEditor::Result::more) {
    const int polled = wait_for_keys(editor, waiting_mask);
    const bool interrupted = polled < 0 && errno == EINTR;
    // Taken to the background meanwhile: keys typed there are another job's.
    if (!in_foreground_at_last(waiting_mask)) break;
    redisplay_when_moved(editor, resumes, size_changes);
    if (interrupted) continue;
    if (polled == 0) {
      result = editor.escape_timeout(*state.writer, state.out);
    } else if (polled < 0 || !take_keys(editor, result)) {
      break;
    }
  }
  return result;
}

// What the echo and the position query leave once the line has ended. After
// the break key, its ending takes the answer still owed with the keys.
void end_line(LineEditor::Result result) {
  flush();
  state.writer->set_column_known(true);
  // The terminal went away, or is another job's: no answer will be read.
  if (result == LineEditor::Result::more) query.unread = false;
  if (result == LineEditor::Result::break_key) return;
  settle_query();
  state.row_text.clear();
}

std::string read_keys(std::string_view prompt) {
  // Window changes, resumes and the break key come only while waiting for a
  // key, so that none slips in between the look at the flags and the wait.
  const sigset_t held = waited_signals();
  sigset_t waiting_mask;
  sigprocmask(SIG_BLOCK, &held, &waiting_mask);
  // The prompt is written where the user can answer it: from the background,
  // once brought to the foreground.
  if (!in_foreground_at_last(waiting_mask)) {
    sigprocmask(SIG_SETMASK, &waiting_mask, nullptr);
    return {};
  }
  start_line(prompt);
  LineEditor editor;
  const LineEditor::Result result = edit_line(editor, waiting_mask);
  end_line(result);
  sigprocmask(SIG_SETMASK, &waiting_mask, nullptr);
  if (result == LineEditor::Result::break_key) end_by_break_key();
  terminal::set_mode(terminal::Mode::kCounting);
  return result == LineEditor::Result::done ? editor.line() : std::string();
}

}  // namespace

namespace platform {

bool utf8_text() {
  static const bool utf8 = locale_is_utf8();
  return utf8;
}

Found take_terminal() {
  install_signal_handlers();
  set_break_action(end_by_break_key);
  const int fd = sys::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Without a terminal a signal has nothing to put back or redraw: its own
  // action is the right one.
  if (fd >= 0) install_terminal_handlers();
  if (fd < 0 || !terminal::take(fd)) {
    if (fd >= 0) sys::close(fd);
    return Found::none;
  }
  tty.fd = fd;
  tty.out_fd = fd;
  return declares_itself_dumb() ? Found::plain : Found::moves;
}

void refresh_size() {
  winsize size{};
  int columns = kDefaultColumns;
  int rows = kDefaultRows;
  if (sys::get_window_size(tty.fd, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  take_size(columns, rows);
}

// The safe point of every console operation: the break key ends the program
// here, and a changed window size is taken, but never inside a Frame, which
// is drawn for one size.
void take_pending() {
  act_on_pending_signals();
  if (take_resume()) {
    ++state.resumes;
    tty.resumed_unclaimed = true;
  }
  if (state.frames == 0 && state.moves && take_window_change()) refresh_size();
}

// A terminal that went away is nothing the user could see: a hang-up ends the
// program, unless it is ignored.
void send(std::string_view bytes) {
  if (!sys::write_all(tty.out_fd, bytes) && !state.terminal) system::fail_writing();
}

void take_foreground() {
  if (!state.terminal || state.frames > 0) return;
  const bool foreground = terminal::in_foreground();
  // Resumed in the background, where its settings were not put back, and
  // brought to the foreground before the program looked.
  if (foreground && (!state.foreground || tty.resumed_unclaimed)) terminal::claim();
  if (foreground) tty.resumed_unclaimed = false;
  note_foreground(foreground);
}

// The echo of the key: from the background, where no key reaches the
// program, a SIGINT sent to it ends it without one.
void send_unchecked(std::string_view bytes) {
  if (state.terminal && !terminal::in_foreground()) return;
  sys::write_all(tty.out_fd, bytes);
}

// The keys typed ahead are the foreground job's.
void drop_typed_ahead() {
  if (!state.terminal || !terminal::in_foreground()) return;
  settle_query();
  sys::tcflush(tty.fd, TCIFLUSH);
}

bool read_standard_byte(std::uint8_t& byte) { return sys::read(STDIN_FILENO, &byte, 1) == 1; }

std::string read_terminal_line(std::string_view prompt) { return read_keys(prompt); }

void let_go() { release_terminal(); }

}  // namespace platform
}  // namespace quiblton::console
