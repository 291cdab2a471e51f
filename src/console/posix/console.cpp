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
#include "console/posix/system.hpp"
#include "console/posix/terminal.hpp"

// The POSIX layer of the console: the controlling terminal, its settings and
// keys, and the signals; without a terminal, the standard streams.
namespace quiblton::console {
namespace {

// The controlling terminal (/dev/tty), and where the text goes.
struct Terminal {
  int fd = -1;
  int out_fd = STDOUT_FILENO;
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

void release_terminal() {
  set_break_action(nullptr);
  terminal::release();
  if (tty.fd >= 0) sys::close(tty.fd);
  tty.fd = -1;
  tty.out_fd = STDOUT_FILENO;
  forget_terminal();
}

[[noreturn]] void on_break_key() {
  drop_unsent();
  if (state.terminal) sys::tcflush(tty.fd, TCIFLUSH);
  sys::write_all(tty.out_fd, kBreakEcho);
  release_terminal();
  std::exit(kBreakStatus);
}

// The terminal's answer to the cursor position query sent when the line
// reader starts: where the echo begins, which the kept cursor cannot know
// when something other than the program wrote on the row before.
struct EchoStart {
  bool asked = false;
  int column = 1;  // the kept column when asked
};

// How long the line reader waits for the answer before it echoes anything.
// Terminals answer at once; one that does not answer costs this wait once.
constexpr int kAnswerWaitMs = 1000;

// Finds a cursor position report, ESC [ row ; column R, in bytes read, takes
// it out and returns it; the other bytes are keys and stay.
std::optional<LineEditor::Position> take_position_report(std::string& bytes) {
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) {
      ++end;
    }
    if (end == bytes.size() || bytes[end] != 'R') continue;
    LineEditor probe;
    GlyphWriter unseen(true);
    std::string discarded;
    for (std::size_t k = at; k <= end; ++k) {
      probe.key(static_cast<std::uint8_t>(bytes[k]), unseen, discarded);
    }
    const std::optional<LineEditor::Position> position = probe.take_position();
    if (position) {
      bytes.erase(at, end + 1 - at);
      return position;
    }
  }
  return std::nullopt;
}

// Sends the query and waits for its answer, keeping the keys that come
// first for the editor. Not with keys typed ahead: their line could end
// before the answer came, which would then be left to the shell.
std::string ask_echo_start(EchoStart& start) {
  std::string ahead;
  pollfd ready{tty.fd, POLLIN, 0};
  if (!state.moves || sys::poll(&ready, 1, 0, nullptr) != 0) return ahead;
  start = EchoStart{true, state.writer->column()};
  state.out += "\x1b[6n";
  flush();
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  for (auto now = Clock::now(); now < deadline && ahead.size() < 4096; now = Clock::now()) {
    // Rounded up: a wait cut to 0 ms would spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // Signals keep waiting for the reader's own wait.
    const int polled = sys::poll(&ready, 1, static_cast<int>(left.count()), nullptr);
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    char bytes[64];
    const ssize_t count = sys::read(tty.fd, bytes, sizeof bytes);
    if (count <= 0) break;
    ahead.append(bytes, static_cast<std::size_t>(count));
    if (const auto position = take_position_report(ahead)) {
      start.asked = false;
      state.writer->set_position(position->column, position->row);
      break;
    }
  }
  return ahead;
}

// A late answer, read by the editor among the keys: an echo begun at another
// column than the terminal's is shown again on a new row, where the column
// is known.
void take_late_echo_start(EchoStart& start, LineEditor& editor) {
  const std::optional<LineEditor::Position> position = editor.take_position();
  if (!position || !start.asked) return;
  start.asked = false;
  if (position->column != start.column) editor.redisplay(state.row_text, *state.writer, state.out);
}

std::string read_keys(std::string_view prompt) {
  terminal::set_mode(terminal::Mode::kLine);
  state.writer->write(prompt, state.out);
  note_written(prompt);
  LineEditor editor;
  // Window changes, resumes and the break key come only while waiting for a
  // key, so that none slips in between the look at the flags and the wait.
  const sigset_t held = waited_signals();
  sigset_t waiting_mask;
  sigprocmask(SIG_BLOCK, &held, &waiting_mask);
  take_resume();  // a stop during an earlier count is no matter here
  EchoStart start;
  const std::string keys_ahead = ask_echo_start(start);
  LineEditor::Result result = LineEditor::Result::more;
  for (std::size_t i = 0; i < keys_ahead.size() && result == LineEditor::Result::more; ++i) {
    result = editor.key(static_cast<std::uint8_t>(keys_ahead[i]), *state.writer, state.out);
  }
  unsigned long size_changes = state.size_changes;
  while (result == LineEditor::Result::more) {
    flush();
    pollfd ready{tty.fd, POLLIN, 0};
    const int timeout =
        editor.awaiting_escape() ? static_cast<int>(LineEditor::kEscapeWait.count()) : -1;
    const int polled = sys::poll(&ready, 1, timeout, &waiting_mask);
    const bool interrupted = polled < 0 && errno == EINTR;
    platform::take_pending();
    if (take_resume() || size_changes != state.size_changes) {
      // Whoever had the terminal meanwhile, or the new width, moved what was
      // echoed; the prompt and the line go on a fresh row.
      size_changes = state.size_changes;
      start.asked = false;
      editor.redisplay(state.row_text, *state.writer, state.out);
    }
    if (interrupted) continue;
    if (polled == 0) {
      result = editor.escape_timeout(*state.writer, state.out);
      continue;
    }
    std::uint8_t keys[64];
    const ssize_t count = polled > 0 ? sys::read(tty.fd, keys, sizeof keys) : -1;
    // The terminal went away: nobody is left to answer.
    if (count <= 0) break;
    for (ssize_t i = 0; i < count && result == LineEditor::Result::more; ++i) {
      result = editor.key(keys[i], *state.writer, state.out);
      take_late_echo_start(start, editor);
    }
  }
  flush();
  if (result == LineEditor::Result::break_key) {
    sigprocmask(SIG_SETMASK, &waiting_mask, nullptr);
    on_break_key();
  }
  state.row_text.clear();
  sigprocmask(SIG_SETMASK, &waiting_mask, nullptr);
  terminal::set_mode(terminal::Mode::kCounting);
  return result == LineEditor::Result::done ? editor.line() : std::string();
}

}  // namespace

void open() {
  if (state.opened) return;
  state.writer.emplace(locale_is_utf8());
  state.out.reserve(4096);
  install_signal_handlers();
  set_break_action(on_break_key);
  state.opened = true;
  const int fd = sys::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Without a terminal an ending signal has nothing to put back: its own
  // action is the right end, and a count starts without some 110 calls.
  if (fd >= 0) install_ending_handlers();
  if (fd >= 0 && terminal::take(fd)) {
    state.terminal = true;
    state.moves = !declares_itself_dumb();
    tty.fd = fd;
    tty.out_fd = fd;
    if (state.moves) {
      refresh_size();
    } else {
      state.writer->set_moves(false);
      state.writer->set_size(kUnwrappedColumns, kDefaultRows);
    }
  } else {
    if (fd >= 0) sys::close(fd);
    state.writer->set_size(kUnwrappedColumns, kDefaultRows);
  }
}

namespace platform {

// The safe point of every console operation: the break key ends the program
// here, and a changed window size is taken, but never inside a Frame, which
// is drawn for one size.
void take_pending() {
  act_on_pending_signals();
  if (state.frames == 0 && state.moves && take_window_change()) refresh_size();
}

void send(std::string_view bytes) { sys::write_all(tty.out_fd, bytes); }

bool read_standard_byte(std::uint8_t& byte) { return sys::read(STDIN_FILENO, &byte, 1) == 1; }

std::string read_terminal_line(std::string_view prompt) { return read_keys(prompt); }

void let_go() { release_terminal(); }

}  // namespace platform
}  // namespace quiblton::console
