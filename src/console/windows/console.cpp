#include "console/console.hpp"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <optional>

#include "console/console_state.hpp"
#include "console/glyphs.hpp"
#include "console/line_editor.hpp"
#include "system/failure.hpp"
#include "system/windows/system.hpp"

// The Windows console: CONIN$ and CONOUT$, with virtual-terminal output, so
// that the glyph writer's bytes (UTF-8 and a few escape sequences) mean what
// they mean on a POSIX terminal. Without a console the standard streams, as
// on POSIX.
namespace quiblton::console {
namespace win = system::win;
namespace {

// No line input and no echo: the program reads key events and echoes itself;
// a change of the window's size is an event too, so that the prompt is shown
// anew at once. Ctrl-C and Ctrl-Break reach the control handler, at the
// prompt too. One mode for the whole run: wine's console gives its terminal
// back its own modes at every change of the input mode (and takes it raw
// again only at the next request for input), so keys typed meanwhile would
// be echoed.
constexpr DWORD kInputOff = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;
// LF only moves down a row, as the glyph writer expects; it sends CR LF itself.
constexpr DWORD kOutputOn = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT |
                            ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;

// CONIN$ and CONOUT$, their modes as found, and the event that ends a wait
// for keys on the break key.
struct Console {
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;  // or standard output without a console
  DWORD in_mode_found = 0;
  DWORD out_mode_found = 0;
  HANDLE break_event = nullptr;
};

Console con;
ConsoleState& state = console_state();

// Set by the control handler, which Windows runs on a thread of its own.
std::atomic<bool> break_pressed{false};
std::atomic<bool> modes_taken{false};

void sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

// The main thread's, at its console operations.
void on_break_key() { act_on_break_key(end_by_break_key, sleep_ms); }

void restore_found_modes() {
  if (!modes_taken.exchange(false)) return;
  win::system_calls().set_console_mode(con.in, con.in_mode_found);
  win::system_calls().set_console_mode(con.out, con.out_mode_found);
}

BOOL WINAPI on_control(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    break_pressed = true;
    if (con.break_event != nullptr) SetEvent(con.break_event);
    // The main thread acts at its next console operation. One that waits in
    // a read (a pipe nobody writes to) comes to none: then this thread acts.
    act_on_break_key_after_grace(end_by_break_key, sleep_ms);
    return TRUE;
  }
  // The console is closing (or the session ending): the process ends when this
  // returns, so only the modes are put back.
  restore_found_modes();
  return FALSE;
}

// Whether it wrote all of the bytes; with a console, a failure is nothing the
// user could see.
bool send_bytes(std::string_view bytes) {
  if (state.terminal) {
    // As UTF-16, so that every glyph shows whatever the console's code page.
    const std::wstring text = win::to_utf16(bytes);
    std::wstring_view rest = text;
    while (!rest.empty()) {
      DWORD written = 0;
      if (!win::system_calls().write_console(con.out, rest.data(), static_cast<DWORD>(rest.size()),
                                             &written, nullptr) ||
          written == 0) {
        return true;
      }
      rest.remove_prefix(written);
    }
    return true;
  }
  return win::write_all(con.out, bytes);
}

void refresh_size_now() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  int columns = kDefaultColumns;
  int rows = kDefaultRows;
  if (win::system_calls().get_screen_buffer_info(con.out, &info)) {
    columns = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  }
  take_size(columns, rows);
}

void release_console() {
  restore_found_modes();
  if (state.terminal) {
    win::system_calls().close_handle(con.in);
    win::system_calls().close_handle(con.out);
  }
  con.in = INVALID_HANDLE_VALUE;
  con.out = INVALID_HANDLE_VALUE;
  forget_terminal();
}

// One key from the console. A key event is a whole key, so an Esc is never
// the start of a sequence; wine gives Esc no character, Windows gives it 27.
// Cursor, function and other keys that type no character are ignored.
LineEditor::Result typed_key(const KEY_EVENT_RECORD& event, LineEditor& editor,
                             wchar_t& high_surrogate) {
  std::string& out = state.out;
  LineEditor::Result result = LineEditor::Result::more;
  const WORD times = event.wRepeatCount > 0 ? event.wRepeatCount : 1;
  if (event.wVirtualKeyCode == VK_ESCAPE) {
    for (WORD i = 0; i < times; ++i) {
      editor.key(LineEditor::kEsc, *state.writer, out);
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

// Where the echo begins: the console knows its cursor, whatever wrote on the
// row before.
void take_cursor() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!win::system_calls().get_screen_buffer_info(con.out, &info)) return;
  state.writer->set_position(info.dwCursorPosition.X - info.srWindow.Left + 1,
                             info.dwCursorPosition.Y - info.srWindow.Top + 1);
}

std::string read_keys(std::string_view prompt) {
  state.writer->write(prompt, state.out);
  note_written(prompt);
  LineEditor editor;
  wchar_t high_surrogate = 0;
  LineEditor::Result result = LineEditor::Result::more;
  flush();
  take_cursor();
  unsigned long size_changes = state.size_changes;
  while (result == LineEditor::Result::more) {
    flush();
    const HANDLE waits[] = {con.in, con.break_event};
    const DWORD waited = win::system_calls().wait_for_objects(2, waits, FALSE, INFINITE);
    platform::take_pending();
    if (size_changes != state.size_changes) {
      // The new width moved what was echoed: the prompt and the line go on a
      // fresh row.
      size_changes = state.size_changes;
      editor.redisplay(state.row_text, *state.writer, state.out);
    }
    if (waited != WAIT_OBJECT_0) break;
    INPUT_RECORD records[64];
    DWORD count = 0;
    // The console went away: nobody is left to answer.
    if (!win::system_calls().read_console_input(con.in, records, 64, &count)) break;
    for (DWORD i = 0; i < count && result == LineEditor::Result::more; ++i) {
      if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
      result = typed_key(records[i].Event.KeyEvent, editor, high_surrogate);
    }
  }
  flush();
  state.row_text.clear();
  if (result == LineEditor::Result::break_key) on_break_key();
  return result == LineEditor::Result::done ? editor.line() : std::string();
}

bool take_console() {
  const auto open_console = [](const wchar_t* name) {
    return win::system_calls().create_file(name, GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
  };
  con.in = open_console(L"CONIN$");
  con.out = open_console(L"CONOUT$");
  if (con.in != INVALID_HANDLE_VALUE && con.out != INVALID_HANDLE_VALUE &&
      win::system_calls().get_console_mode(con.in, &con.in_mode_found) &&
      win::system_calls().get_console_mode(con.out, &con.out_mode_found) &&
      win::system_calls().set_console_mode(con.out, con.out_mode_found | kOutputOn)) {
    const DWORD input_mode = (con.in_mode_found & ~kInputOff) |
                             static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT);
    modes_taken = true;
    win::system_calls().set_console_mode(con.in, input_mode);
    // Wine's console takes its terminal raw at the first request for input;
    // until then the terminal would echo keys typed ahead. This reads nothing.
    INPUT_RECORD record;
    DWORD peeked = 0;
    win::system_calls().peek_console_input(con.in, &record, 1, &peeked);
    return true;
  }
  if (con.in != INVALID_HANDLE_VALUE) win::system_calls().close_handle(con.in);
  if (con.out != INVALID_HANDLE_VALUE) win::system_calls().close_handle(con.out);
  con.in = INVALID_HANDLE_VALUE;
  con.out = INVALID_HANDLE_VALUE;
  return false;
}

}  // namespace

namespace platform {

// Everything sent is UTF-8, turned into UTF-16 for the console.
bool utf8_text() { return true; }

Found take_terminal() {
  if (con.break_event == nullptr) con.break_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!take_console()) {
    con.out = GetStdHandle(STD_OUTPUT_HANDLE);
    return Found::none;
  }
  SetConsoleCtrlHandler(on_control, TRUE);
  return Found::moves;
}

void refresh_size() { refresh_size_now(); }

void take_pending() {
  if (!state.opened) return;
  if (break_pressed) on_break_key();
  if (state.frames == 0 && state.moves) refresh_size_now();
}

// No job control: the console is the program's for the whole run.
void take_foreground() {}

void send(std::string_view bytes) {
  if (!send_bytes(bytes)) system::fail_writing();
}

void send_unchecked(std::string_view bytes) { send_bytes(bytes); }

void drop_typed_ahead() {
  if (state.terminal) win::system_calls().flush_console_input(con.in);
}

bool read_standard_byte(std::uint8_t& byte) {
  DWORD got = 0;
  return win::system_calls().read_file(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) &&
         got == 1;
}

std::string read_terminal_line(std::string_view prompt) { return read_keys(prompt); }

void let_go() { release_console(); }

}  // namespace platform
}  // namespace quiblton::console
