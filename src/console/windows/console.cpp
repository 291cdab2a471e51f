#include "console/console.hpp"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <optional>

#include "console/glyphs.hpp"
#include "console/line_editor.hpp"
#include "console/release.hpp"
#include "console/windows/system.hpp"

// The Windows console: CONIN$ and CONOUT$, with virtual-terminal output, so
// that the glyph writer's bytes (UTF-8 and a few escape sequences) mean what
// they mean on a POSIX terminal. Without a console the standard streams, as
// on POSIX.
namespace quiblton::console {
namespace {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 25;
// Plain text on standard output never wraps: a line is a line.
constexpr int kUnwrappedColumns = 1 << 20;
constexpr int kBreakStatus = 255;
constexpr char kEsc = 0x1B;

// No line input and no echo: the program reads key events and echoes itself.
// Ctrl-C and Ctrl-Break reach the control handler, at the prompt too. One mode
// for the whole run: wine's console gives its terminal back its own modes at
// every change of the input mode (and takes it raw again only at the next
// request for input), so that keys typed meanwhile would be echoed.
constexpr DWORD kInputOff = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;
// LF only moves down a row, as the glyph writer expects; it sends CR LF itself.
constexpr DWORD kOutputOn = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT |
                            ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;

struct ConsoleState {
  bool opened = false;
  bool terminal = false;
  HANDLE in = INVALID_HANDLE_VALUE;   // CONIN$
  HANDLE out = INVALID_HANDLE_VALUE;  // CONOUT$, or standard output without a console
  DWORD in_mode_found = 0;
  DWORD out_mode_found = 0;
  HANDLE break_event = nullptr;  // set by the control handler, to end a wait
  std::optional<GlyphWriter> writer;
  std::string out_bytes;  // not yet written: one write, or one Frame
  int frames = 0;
};

ConsoleState state;

// Set by the control handler, which Windows runs on a thread of its own.
std::atomic<bool> break_pressed{false};
std::atomic<bool> modes_taken{false};

void restore_found_modes() {
  if (!modes_taken.exchange(false)) return;
  win::system_calls().set_console_mode(state.in, state.in_mode_found);
  win::system_calls().set_console_mode(state.out, state.out_mode_found);
}

BOOL WINAPI on_control(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    break_pressed = true;
    if (state.break_event != nullptr) SetEvent(state.break_event);
    return TRUE;
  }
  // The console is closing (or the session ending): the process ends when this
  // returns, so only the modes are put back.
  restore_found_modes();
  return FALSE;
}

void refresh_size() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  int columns = kDefaultColumns;
  int rows = kDefaultRows;
  if (win::system_calls().get_screen_buffer_info(state.out, &info)) {
    columns = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  }
  state.writer->set_size(columns, rows);
}

void send(std::string_view bytes) {
  if (state.terminal) {
    // As UTF-16, so that every glyph shows whatever the console's code page.
    const std::wstring text = win::to_utf16(bytes);
    std::wstring_view rest = text;
    while (!rest.empty()) {
      DWORD written = 0;
      if (!win::system_calls().write_console(state.out, rest.data(),
                                             static_cast<DWORD>(rest.size()), &written, nullptr) ||
          written == 0) {
        return;
      }
      rest.remove_prefix(written);
    }
  } else {
    // A closed or missing standard output is nothing the user could see.
    win::write_all(state.out, bytes);
  }
}

void flush() {
  if (state.frames > 0 || state.out_bytes.empty()) return;
  send(state.out_bytes);
  state.out_bytes.clear();
}

void let_go() {
  restore_found_modes();
  if (state.terminal) {
    win::system_calls().close_handle(state.in);
    win::system_calls().close_handle(state.out);
  }
  state.in = INVALID_HANDLE_VALUE;
  state.out = INVALID_HANDLE_VALUE;
  state.terminal = false;
  state.frames = 0;
  state.opened = false;
}

[[noreturn]] void on_break_key() {
  // What a Frame holds never reached the screen; it is dropped, and so are the
  // keys typed ahead.
  state.out_bytes.clear();
  state.frames = 0;
  if (state.terminal) win::system_calls().flush_console_input(state.in);
  send("^C\r\n");
  let_go();
  std::exit(kBreakStatus);
}

// The safe point of every console operation: the break key ends the program
// here, and the window's size is taken afresh.
void take_pending() {
  if (!state.opened) return;
  if (break_pressed) on_break_key();
  if (state.terminal) refresh_size();
}

// One key from the console. A key event is a whole key, so an Esc is never
// the start of a sequence; wine gives Esc no character, Windows gives it 27.
// Cursor, function and other keys that type no character are ignored.
LineEditor::Result typed_key(const KEY_EVENT_RECORD& event, LineEditor& editor,
                             wchar_t& high_surrogate) {
  std::string& out = state.out_bytes;
  LineEditor::Result result = LineEditor::Result::more;
  const WORD times = event.wRepeatCount > 0 ? event.wRepeatCount : 1;
  if (event.wVirtualKeyCode == VK_ESCAPE) {
    for (WORD i = 0; i < times; ++i) {
      editor.key(static_cast<std::uint8_t>(kEsc), *state.writer, out);
      editor.escape_timeout(*state.writer, out);
    }
    return result;
  }
  const wchar_t c = event.uChar.UnicodeChar;
  if (c == 0) return result;
  if (c >= 0xD800 && c <= 0xDBFF) {
    high_surrogate = c;
    return result;
  }
  std::wstring typed;
  if (c >= 0xDC00 && c <= 0xDFFF && high_surrogate != 0) typed += high_surrogate;
  high_surrogate = 0;
  typed += c;
  const std::string bytes = win::to_utf8(typed);
  for (WORD i = 0; i < times && result == LineEditor::Result::more; ++i) {
    for (const char byte : bytes) {
      result = editor.key(static_cast<std::uint8_t>(byte), *state.writer, out);
      if (result != LineEditor::Result::more) break;
    }
  }
  return result;
}

std::string read_console_line() {
  LineEditor editor;
  wchar_t high_surrogate = 0;
  LineEditor::Result result = LineEditor::Result::more;
  while (result == LineEditor::Result::more) {
    flush();
    const HANDLE waits[] = {state.in, state.break_event};
    const DWORD waited = win::system_calls().wait_for_objects(2, waits, FALSE, INFINITE);
    take_pending();
    if (waited != WAIT_OBJECT_0) break;
    INPUT_RECORD records[64];
    DWORD count = 0;
    // The console went away: nobody is left to answer.
    if (!win::system_calls().read_console_input(state.in, records, 64, &count)) break;
    for (DWORD i = 0; i < count && result == LineEditor::Result::more; ++i) {
      if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
      result = typed_key(records[i].Event.KeyEvent, editor, high_surrogate);
    }
  }
  flush();
  if (result == LineEditor::Result::break_key) on_break_key();
  return result == LineEditor::Result::done ? editor.line() : std::string();
}

// One line of standard input, edited by the same rules as the keys at the
// prompt, with its echo left out: the line itself is written once it is taken.
std::string read_standard_line() {
  LineEditor editor;
  GlyphWriter unseen(state.writer->utf8());
  std::string discarded;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    std::uint8_t byte = 0;
    DWORD got = 0;
    if (!win::system_calls().read_file(in, &byte, 1, &got, nullptr) || got != 1) {
      if (editor.awaiting_escape()) editor.escape_timeout(unseen, discarded);
      break;
    }
    // A byte 3 in a file is not the break key.
    if (editor.key(byte, unseen, discarded) == LineEditor::Result::done) break;
    discarded.clear();
  }
  std::string line = editor.line();
  state.writer->write(line, state.out_bytes);
  state.writer->write("\r\n", state.out_bytes);
  flush();
  return line;
}

bool take_console() {
  const auto open_console = [](const wchar_t* name) {
    return win::system_calls().create_file(name, GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
  };
  state.in = open_console(L"CONIN$");
  state.out = open_console(L"CONOUT$");
  if (state.in != INVALID_HANDLE_VALUE && state.out != INVALID_HANDLE_VALUE &&
      win::system_calls().get_console_mode(state.in, &state.in_mode_found) &&
      win::system_calls().get_console_mode(state.out, &state.out_mode_found) &&
      win::system_calls().set_console_mode(state.out, state.out_mode_found | kOutputOn)) {
    const DWORD input_mode =
        (state.in_mode_found & ~kInputOff) | static_cast<DWORD>(ENABLE_PROCESSED_INPUT);
    modes_taken = true;
    win::system_calls().set_console_mode(state.in, input_mode);
    // Wine's console takes its terminal raw at the first request for input;
    // until then the terminal would echo keys typed ahead. This reads nothing.
    INPUT_RECORD record;
    DWORD peeked = 0;
    win::system_calls().peek_console_input(state.in, &record, 1, &peeked);
    return true;
  }
  if (state.in != INVALID_HANDLE_VALUE) win::system_calls().close_handle(state.in);
  if (state.out != INVALID_HANDLE_VALUE) win::system_calls().close_handle(state.out);
  state.in = INVALID_HANDLE_VALUE;
  state.out = INVALID_HANDLE_VALUE;
  return false;
}

}  // namespace

void open() {
  if (state.opened) return;
  // Everything sent is UTF-8, turned into UTF-16 for the console.
  state.writer.emplace(true);
  state.out_bytes.reserve(4096);
  if (state.break_event == nullptr) state.break_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state.opened = true;
  if (take_console()) {
    state.terminal = true;
    SetConsoleCtrlHandler(on_control, TRUE);
    refresh_size();
  } else {
    state.out = GetStdHandle(STD_OUTPUT_HANDLE);
    state.writer->set_size(kUnwrappedColumns, kDefaultRows);
  }
}

bool is_terminal() { return state.terminal; }

void clear_screen() {
  take_pending();
  if (!state.terminal) return;
  state.writer->clear(state.out_bytes);
  flush();
}

void cursor_to(int column, int row) {
  take_pending();
  if (!state.terminal) return;
  state.writer->cursor_to(column, row, state.out_bytes);
  flush();
}

void write(std::string_view text) {
  take_pending();
  if (!state.writer) return;
  state.writer->write(text, state.out_bytes);
  flush();
}

void write_line(std::string_view text) {
  take_pending();
  if (!state.writer) return;
  state.writer->write(text, state.out_bytes);
  state.writer->write("\r\n", state.out_bytes);
  flush();
}

std::string read_line() {
  take_pending();
  if (!state.writer) return {};
  return state.terminal ? read_console_line() : read_standard_line();
}

void poll() { take_pending(); }

void close() {
  if (!state.opened) return;
  state.frames = 0;
  flush();
  let_go();
}

void release_without_writing() {
  state.out_bytes.clear();
  if (state.opened) let_go();
}

Frame::Frame() { ++state.frames; }

Frame::~Frame() {
  if (state.frames > 0 && --state.frames == 0) flush();
}

}  // namespace quiblton::console
