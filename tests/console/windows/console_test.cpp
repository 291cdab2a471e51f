// The Windows console layer over a console played through the seam: the
// modes it takes and gives back on every way out, the keys it feeds to the
// line editor, the text it writes as UTF-16, and the fallback without a
// console.
#include "console/console.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "support/hex.hpp"
#include "system/failure.hpp"
#include "system/windows/system.hpp"

namespace quiblton::console {
namespace win = system::win;
namespace {

using test_support::hex;

// What a console window would hold: modes, keys waiting, text written.
namespace fake {
// Made-up values that the fakes recognise by comparison; close_handle answers for them itself, so
// they do not reach the real call.
const HANDLE kIn = reinterpret_cast<HANDLE>(std::intptr_t{0x7001});
const HANDLE kOut = reinterpret_cast<HANDLE>(std::intptr_t{0x7002});
// ENABLE_WINDOW_INPUT (0x8) is not among these bits, so a test that finds it set after open()
// knows that it was added.
constexpr DWORD kInFound = 0x1F7;  // as cmd leaves it: line input, echo, processed, ...
constexpr DWORD kOutFound = 0x3;   // processed output, wrap at end of line
bool console = true;
// Doubles as the list of handles that are consoles: one without an entry here fails both mode
// calls.
std::map<HANDLE, DWORD> modes;
std::deque<INPUT_RECORD> keys;
std::wstring screen;
std::string standard_output;
int flushes = 0;
int closed = 0;
// For a death test that ends without exit(): what it checks, once the
// console's output is let go.
bool report_when_closed = false;
// Or once something is written to standard output.
bool report_when_written = false;
SHORT cursor_column = 0;

// The lambdas in calls() capture nothing and work on these namespace variables, so what one test
// or table case leaves behind would reach the next without this.
void reset() {
  console = true;
  modes = {{kIn, kInFound}, {kOut, kOutFound}};
  keys.clear();
  screen.clear();
  standard_output.clear();
  flushes = 0;
  closed = 0;
  report_when_closed = false;
  report_when_written = false;
  cursor_column = 0;
}

INPUT_RECORD key(WORD virtual_key, wchar_t c, BOOL down = TRUE, WORD repeat = 1) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = repeat;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.uChar.UnicodeChar = c;
  return record;
}

// Keys as a user types them: each character down and up.
void type(const std::wstring& text) {
  for (const wchar_t c : text) {
    keys.push_back(key(0, c));
    keys.push_back(key(0, c, FALSE));
  }
}

std::string screen_utf8() { return win::to_utf8(screen); }

// At the exit of a death test's child: what the test checks, on stderr.
void report_at_exit() {
  // The modes are read at the moment of the report, so in=1f7 out=3 shows that they were given
  // back before it. Text goes out as hex, so that control bytes can be matched by a plain pattern.
  std::fprintf(stderr, "in=%lx out=%lx flushes=%d closed=%d screen=[%s] stdout=[%s]\n", modes[kIn],
               modes[kOut], flushes, closed, hex(screen_utf8()).c_str(),
               hex(standard_output).c_str());
  std::fflush(stderr);
}

win::SystemCalls calls() {
  // Starts from the real calls, so whatever is not replaced below still reaches the system.
  win::SystemCalls c = win::real_system_calls();
  c.create_file = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE template_file) -> HANDLE {
    const std::wstring n = name;
    if (n == L"CONIN$" || n == L"CONOUT$") {
      if (!console) return INVALID_HANDLE_VALUE;
      return n == L"CONIN$" ? kIn : kOut;
    }
    return win::real_system_calls().create_file(name, access, share, security, disposition, flags,
                                                template_file);
  };
  c.close_handle = [](HANDLE handle) -> BOOL {
    if (handle == kIn || handle == kOut) {
      ++closed;
      if (handle == kOut && report_when_closed) report_at_exit();
      return TRUE;
    }
    return win::real_system_calls().close_handle(handle);
  };
  c.get_console_mode = [](HANDLE handle, LPDWORD mode) -> BOOL {
    // Uses count() rather than modes[handle], which would add an entry of 0 for an unknown handle
    // and so turn it into a console.
    if (modes.count(handle) == 0) return FALSE;
    *mode = modes[handle];
    return TRUE;
  };
  c.set_console_mode = [](HANDLE handle, DWORD mode) -> BOOL {
    if (modes.count(handle) == 0) return FALSE;
    modes[handle] = mode;
    return TRUE;
  };
  c.get_screen_buffer_info = [](HANDLE, PCONSOLE_SCREEN_BUFFER_INFO info) -> BOOL {
    *info = CONSOLE_SCREEN_BUFFER_INFO{};
    // Left, top, right, bottom: 80 columns by 25 rows, starting at buffer row 100. The cursor's
    // row 105 is therefore the sixth row of the window.
    info->srWindow = SMALL_RECT{0, 100, 79, 124};
    info->dwCursorPosition = COORD{cursor_column, 105};
    return TRUE;
  };
  c.write_console = [](HANDLE, const VOID* text, DWORD length, LPDWORD written, LPVOID) -> BOOL {
    screen.append(static_cast<const wchar_t*>(text), length);
    *written = length;
    return TRUE;
  };
  c.write_file = [](HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                    LPOVERLAPPED overlapped) -> BOOL {
    if (file != GetStdHandle(STD_OUTPUT_HANDLE)) {
      return win::real_system_calls().write_file(file, data, size, written, overlapped);
    }
    standard_output.append(static_cast<const char*>(data), size);
    *written = size;
    if (report_when_written) report_at_exit();
    return TRUE;
  };
  c.wait_for_objects = [](DWORD, const HANDLE*, BOOL, DWORD) -> DWORD {
    // With no keys left the wait fails at once instead of blocking, since nothing would fill the
    // queue during the wait and the test would hang.
    return keys.empty() ? WAIT_FAILED : WAIT_OBJECT_0;
  };
  c.read_console_input = [](HANDLE, PINPUT_RECORD records, DWORD length, LPDWORD read) -> BOOL {
    DWORD n = 0;
    // A few at a time, so that a key's events may come in separate reads.
    while (n < length && n < 3 && !keys.empty()) {
      records[n++] = keys.front();
      keys.pop_front();
    }
    *read = n;
    return n > 0;
  };
  // Says that nothing is waiting even when keys is not empty; the fake hands keys out only through
  // read_console_input.
  c.peek_console_input = [](HANDLE, PINPUT_RECORD, DWORD, LPDWORD read) -> BOOL {
    *read = 0;
    return TRUE;
  };
  c.flush_console_input = [](HANDLE) -> BOOL {
    ++flushes;
    keys.clear();
    return TRUE;
  };
  return c;
}

}  // namespace fake

class WindowsConsole : public ::testing::Test {
 protected:
  WindowsConsole() { fake::reset(); }
  win::ScopedSystemCalls seam_{fake::calls()};
};

TEST_F(WindowsConsole, TakesTheModesItNeedsAndGivesBackTheOnesItFound) {
  open();
  ASSERT_TRUE(is_terminal());
  const DWORD in = fake::modes[fake::kIn];
  const DWORD out = fake::modes[fake::kOut];
  EXPECT_EQ(in & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u) << std::hex << in;
  EXPECT_EQ(in & ENABLE_VIRTUAL_TERMINAL_INPUT, 0u) << std::hex << in;
  EXPECT_NE(in & ENABLE_PROCESSED_INPUT, 0u) << "Ctrl-C goes to the control handler";
  EXPECT_NE(in & ENABLE_WINDOW_INPUT, 0u) << "a resize wakes the prompt";
  // Compared with both bits, since a check for non-zero would pass with only one of them set.
  EXPECT_EQ(out & (ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN),
            static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN))
      << std::hex << out;
  close();
  EXPECT_EQ(fake::modes[fake::kIn], fake::kInFound);
  EXPECT_EQ(fake::modes[fake::kOut], fake::kOutFound);
  EXPECT_EQ(fake::closed, 2);
  EXPECT_TRUE(fake::standard_output.empty());
}

TEST_F(WindowsConsole, WritesEveryGlyphAsUtf16WithTheCursorMovesAsSequences) {
  open();
  clear_screen();
  cursor_to(1, 3);
  write_line("\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \x1b");
  close();
  // cursor_to(1, 3) takes the column first, while the sequence has the row first: ESC [3;1H. The
  // 0x1B in the text itself becomes U+2190, so it cannot start a sequence of its own.
  EXPECT_EQ(fake::screen,
            std::wstring(L"\x1b[H\x1b[2J\x1b[3;1H\u00e9 \u4e2d \U0001F600 ") + L"\u2190\r\n");
  EXPECT_TRUE(fake::standard_output.empty()) << hex(fake::standard_output);
}

// A name's CR, LF, BS and BEL show as glyphs on Windows too.
TEST_F(WindowsConsole, WritesANamesControlBytesAsGlyphs) {
  open();
  write_name("a\r\n\b\ab");
  close();
  // CR, LF, BS and BEL become U+266A, U+25D9, U+25D8 and U+2022 in that order, and no line end
  // follows, unlike with write_line().
  EXPECT_EQ(fake::screen, L"a\u266a\u25d9\u25d8\u2022b");
}

TEST_F(WindowsConsole, WithoutAConsoleWritesPlainTextToStandardOutput) {
  fake::console = false;
  open();
  EXPECT_FALSE(is_terminal());
  clear_screen();
  cursor_to(1, 3);
  write_line("File Size (Bytes): 12");
  close();
  // Nothing of clear_screen() or cursor_to() may show here: without a console, their sequences
  // would be stray bytes in the output.
  EXPECT_EQ(fake::standard_output, "File Size (Bytes): 12\r\n");
  EXPECT_TRUE(fake::screen.empty());
}

struct KeysCase {
  const char* label;
  std::vector<INPUT_RECORD> keys;
  std::string line;
};

TEST_F(WindowsConsole, FeedsTheKeysToTheLineEditor) {
  using fake::key;
  const INPUT_RECORD enter = key(VK_RETURN, L'\r');
  // In the first case the key-up of b comes before its key-down, so a reader that took both would
  // give "abb". The repeat count of 3 must give "zzz" from one event, and the surrogates 0xD83D
  // and 0xDE00 must join into one four-byte character.
  const std::vector<KeysCase> cases = {
      {"plain typing", {key(0, L'a'), key(0, L'b', FALSE), key(0, L'b'), enter}, "ab"},
      {"Backspace erases",
       {key(0, L'a'), key(0, L'x'), key(VK_BACK, 8), key(0, L'b'), enter},
       "ab"},
      {"Esc as wine gives it, with no character",
       {key(0, L'x'), key(0, L'y'), key(VK_ESCAPE, 0), key(0, L'a'), enter},
       "a"},
      {"Esc as Windows gives it", {key(0, L'x'), key(VK_ESCAPE, 0x1B), key(0, L'a'), enter}, "a"},
      {"cursor and function keys type nothing",
       {key(0, L'a'), key(VK_LEFT, 0), key(VK_UP, 0), key(VK_F1, 0), key(VK_SHIFT, 0),
        key(VK_DELETE, 0), key(0, L'b'), enter},
       "ab"},
      {"key-up events type nothing", {key(0, L'a', FALSE), key(0, L'b'), enter}, "b"},
      {"a held key repeats", {key(0, L'z', TRUE, 3), enter}, "zzz"},
      {"other control characters are ignored", {key(0, 1), key(0, 0x1A), key(0, L'a'), enter}, "a"},
      {"a character beyond the basic plane, in two events",
       {key(0, 0xD83D), key(0, 0xDE00), enter},
       "\xF0\x9F\x98\x80"},
      {"a low surrogate alone is dropped", {key(0, 0xDE00), key(0, L'a'), enter}, "a"},
  };
  for (const KeysCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The fixture resets once per test, not per case. This has to come before the assign, as it
    // empties keys.
    fake::reset();
    fake::keys.assign(c.keys.begin(), c.keys.end());
    open();
    EXPECT_EQ(hex(read_line()), hex(c.line));
    close();
    EXPECT_EQ(fake::modes[fake::kIn], fake::kInFound);
  }
}

TEST_F(WindowsConsole, TakesAtMost126BytesOfUtf8) {
  // The expected sizes are the most whole characters that fit: 63 of two bytes and 42 of three
  // make 126 exactly, but 31 of four make 124, and a 32nd would need 128.
  const struct {
    const char* label;
    std::wstring typed;
    std::size_t bytes;
  } cases[] = {
      {"ASCII", std::wstring(130, L'a'), 126},
      {"two-byte characters", std::wstring(70, L'\u00df'), 126},
      {"three-byte characters: 42 fit", std::wstring(45, L'\u4e2d'), 126},
      {"four-byte characters: 31 fit",
       [] {
         std::wstring s;
         for (int i = 0; i < 40; ++i) s += L"\U0001F600";
         return s;
       }(),
       124},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake::reset();
    fake::type(c.typed + L"\r");
    open();
    const std::string line = read_line();
    close();
    EXPECT_EQ(line.size(), c.bytes);
    // The line must be a prefix of what was typed, with no character cut in half: 31 four-byte
    // characters compare as 62 UTF-16 units.
    EXPECT_EQ(win::to_utf16(line), c.typed.substr(0, win::to_utf16(line).size()));
  }
}

// The fake answers with a fixed zero-based column that writing does not move, so the test sets it
// to where the prompt ends: 6 characters of "Name: " and 16 of "Enter filename: " give 22, which
// is column 23 in a sequence.
TEST_F(WindowsConsole, EchoesTheLineWhereTheConsoleCursorStands) {
  // The shell left "Name: " on the row; the console knows its cursor stands
  // after "Name: Enter filename: ", at column 23.
  fake::cursor_column = 22;
  fake::type(L"ab");
  fake::keys.push_back(fake::key(VK_ESCAPE, 0));
  fake::type(L"c\r");
  open();
  write("Enter filename: ");
  EXPECT_EQ(read_line(), "c");
  close();
  // Esc erases the two cells it echoed and nothing of what stood before.
  const std::string screen = fake::screen_utf8();
  // Back to column 23, two blanks over "ab", and back again for the next key's echo.
  EXPECT_NE(screen.find("ab\x1b[23G  \x1b[23G"), std::string::npos) << hex(screen);
}

TEST_F(WindowsConsole, BreakKeyAtThePromptEndsWith255AndTheModesAsFound) {
  // The statement runs in a child process, so the flag and the keys are set inside it and the
  // report reaches the parent through stderr. The exit with 90 is reached only if read_line()
  // returns, and then fails the test.
  EXPECT_EXIT(
      {
        fake::report_when_closed = true;
        fake::type(L"ab");
        fake::keys.push_back(fake::key(0, 3));
        fake::type(L"more");
        open();
        write("Enter filename: ");
        read_line();
        std::exit(90);
      },
      ::testing::ExitedWithCode(255),
      // "Enter filename: ab^C" CR LF, the keys typed ahead discarded.
      "in=1f7 out=3 flushes=1 closed=2 screen=\\[45 .* 61 62 5e 43 0d 0a\\] stdout=\\[\\]");
}

TEST_F(WindowsConsole, FailureReportGivesBackTheModesAndWritesOnlyToStandardOutput) {
  // A report made at the write with closed=2 shows that both handles were let go before the
  // message went out. The screen holds only "title" CR LF: the line written while frame lives
  // never reaches it.
  EXPECT_EXIT(
      {
        fake::report_when_written = true;
        open();
        write_line("title");
        {
          const Frame frame;
          write_line("never shown");
          system::fail(154, system::kFirstRead);
        }
      },
      ::testing::ExitedWithCode(154),
      "in=1f7 out=3 flushes=0 closed=2 screen=\\[74 69 74 6c 65 0d 0a\\] "
      "stdout=\\[" +
          hex("Runtime error 154 at 0001:0052.\r\n") + "\\]");
}

}  // namespace
}  // namespace quiblton::console
