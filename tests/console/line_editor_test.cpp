/*
 * Feeds key bytes to a LineEditor and compares the line it holds, the exact bytes echoed through a
 * GlyphWriter, the result and the column where the writer ends. Most tests are tables run through
 * check_keys(), with a new editor and writer for each row. No real time passes: a call of
 * escape_timeout() plays the part of a pause after an escape. The last two tests drive the editor
 * directly, for its waiting state and for the cursor position reports it picks out of the keys.
 */
#include "console/line_editor.hpp"
#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quiblton::console {
namespace {

using Result = LineEditor::Result;

using quiblton::test_support::hex;

std::string a(std::size_t n) { return std::string(n, 'a'); }

const std::string kWide = "\xe4\xb8\xad";  // U+4E2D, two columns

struct KeyCase {
  const char* name;
  // Key bytes, one key() call per byte; between two pieces no byte comes within
  // the escape wait (escape_timeout() is called if the editor awaits an escape).
  std::vector<std::string> keys;
  // The bytes held at the end, also after Enter or Ctrl-C.
  std::string line;
  // Every byte written, cursor movements included, so a different way to erase the same cells
  // fails too.
  std::string echo;
  // What the last call returned, be it key() or escape_timeout().
  Result result = Result::more;
  // The column of the next character: three columns typed from column 1 give 4.
  int end_column = 0;  // on an 80-column screen, starting at column 1
  bool utf8 = true;
};

void check_keys(const KeyCase& c) {
  GlyphWriter writer(c.utf8);
  // Column 1 is what the expected echoes count from: with another start, \x1b[2G after "ab" and
  // DEL would name the wrong cell.
  writer.set_position(1, 10);
  LineEditor editor;
  std::string out;
  Result result = Result::more;
  std::string all;
  for (std::size_t piece = 0; piece < c.keys.size(); ++piece) {
    // A pause lies before each piece but the first. An empty last piece therefore sends no key and
    // still lets the wait run out, as in {"abc\x1b", ""}.
    if (piece > 0) {
      all += " | ";
      if (editor.awaiting_escape()) result = editor.escape_timeout(writer, out);
    }
    for (const char k : c.keys[piece]) {
      // Stops this case if keys are left after done or break_key. It leaves check_keys() alone, so
      // the caller goes on with its next row. The name is in the message because the trace below
      // is not yet set.
      ASSERT_EQ(result, Result::more) << c.name << ": a key after the line ended";
      result = editor.key(static_cast<std::uint8_t>(k), writer, out);
    }
    all += hex(c.keys[piece]);
  }
  SCOPED_TRACE(std::string(c.name) + ": keys " + all);
  // Compared as hex, so that control bytes and broken UTF-8 can be read in a failure.
  EXPECT_EQ(hex(editor.line()), hex(c.line));
  EXPECT_EQ(hex(out), hex(c.echo));
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(writer.column(), c.end_column);
}

TEST(LineEditor, EchoesAndEndsAtEnter) {
  // Enter, as CR or LF, echoes CR LF and is not kept in the line. Ctrl-C echoes nothing, so the
  // cursor stays at column 3 after "ab". The 4-byte character takes two columns and ends at 3.
  const KeyCase cases[] = {
      {"Enter by CR", {"abc\r"}, "abc", "abc\r\n", Result::done, 1},
      {"Enter by LF", {"abc\n"}, "abc", "abc\r\n", Result::done, 1},
      {"empty line", {"\r"}, "", "\r\n", Result::done, 1},
      {"Ctrl-C", {"ab\x03"}, "ab", "ab", Result::break_key, 3},
      {"UTF-8 character, one byte per call",
       {"x\xc3\xa9y"},
       "x\xc3\xa9y",
       "x\xc3\xa9y",
       Result::more,
       4},
      {"wide character", {kWide + "b"}, kWide + "b", kWide + "b", Result::more, 4},
      {"4-byte character",
       {"\xf0\x9f\x98\x80"},
       "\xf0\x9f\x98\x80",
       "\xf0\x9f\x98\x80",
       Result::more,
       3},
  };
  for (const auto& c : cases) check_keys(c);
}

TEST(LineEditor, IgnoresControlsAndDropsInvalidBytes) {
  // The first row gives its length, 8, because the keys contain a NUL, at which a plain literal
  // would end. In the rows with a cut character, the byte that breaks it off is not lost: \xc3
  // goes and the "(" after it is kept.
  const KeyCase cases[] = {
      {"C0 controls, Tab, Ctrl-D, Ctrl-Z, Ctrl-\\",
       {std::string("a\x01\x09\x04\x1a\x1c\x00"
                    "b",
                    8)},
       "ab",
       "ab",
       Result::more,
       3},
      {"invalid bytes",
       {"a\x80\xff\xc0\xaf"
        "b"},
       "ab",
       "ab",
       Result::more,
       3},
      {"cut character, then ASCII", {"a\xc3(b"}, "a(b", "a(b", Result::more, 4},
      {"cut character, then another",
       {"\xe2\x82\xc3\xa9"},
       "\xc3\xa9",
       "\xc3\xa9",
       Result::more,
       2},
      {"surrogate", {"\xed\xa0\x80z"}, "z", "z", Result::more, 2},
      {"C1 control as UTF-8", {"\xc2\x9bz"}, "z", "z", Result::more, 2},
      {"zero-width space and BOM", {"\xe2\x80\x8b\xef\xbb\xbfz"}, "z", "z", Result::more, 2},
      {"combining mark", {"e\xcc\x81"}, "e", "e", Result::more, 2},
      {"cut character, then Enter", {"a\xe2\x82\r"}, "a", "a\r\n", Result::done, 1},
  };
  for (const auto& c : cases) check_keys(c);
}

TEST(LineEditor, BackspaceErasesTheLastCharacterWhole) {
  // Erasing goes to the character's first column, writes blanks over it and goes back: "ab" and
  // DEL give \x1b[2G, a space, \x1b[2G. The 80th letter has already moved the cursor to the next
  // row, so DEL must first go up one. A wide character typed at column 80 does not fit there and
  // starts the next row; its erasure blanks column 80 and both cells below, then returns to column
  // 80.
  const KeyCase cases[] = {
      {"DEL", {"ab\x7f"}, "a", "ab\x1b[2G \x1b[2G", Result::more, 2},
      {"BS", {"ab\b"}, "a", "ab\x1b[2G \x1b[2G", Result::more, 2},
      {"on an empty line", {"\x7f\b"}, "", "", Result::more, 1},
      {"more than typed",
       {"a\x7f\x7f"
        "b"},
       "b",
       "a\x1b[1G \x1b[1G"
       "b",
       Result::more,
       2},
      {"multi-byte character", {"a\xc3\xa9\x7f"}, "a", "a\xc3\xa9\x1b[2G \x1b[2G", Result::more, 2},
      {"wide character",
       {"a" + kWide + "\x7f"},
       "a",
       "a" + kWide + "\x1b[2G  \x1b[2G",
       Result::more,
       2},
      {"across a wrapped row",
       {a(80) + "\x7f"},
       a(79),
       a(80) + "\r\n\x1b[1A\x1b[80G \x1b[80G",
       Result::more,
       80},
      {"then typing on",
       {a(80) + "\x7f" + "bc"},
       a(79) + "bc",
       a(80) + "\r\n\x1b[1A\x1b[80G \x1b[80G" + "b\r\nc",
       Result::more,
       2},
      {"wide character moved past column 80",
       {a(79) + kWide + "\x7f"},
       a(79),
       a(79) + "\r\n" + kWide + "\x1b[1A\x1b[80G \r\n  \x1b[1A\x1b[80G",
       Result::more,
       80},
  };
  for (const auto& c : cases) check_keys(c);
}

TEST(LineEditor, EscAloneErasesTheLine) {
  // Esc may be a key or the start of a sequence, so nothing is erased until the wait ends or a
  // byte comes that starts no sequence. That byte then still counts: x is typed, and Enter ends
  // the line, now empty. Blanks are counted in columns, three for "a" and a wide character. With
  // 82 letters the erasure covers 80 cells and 2 more, and ends where the line began.
  const KeyCase cases[] = {
      {"Esc then the wait", {"abc\x1b", ""}, "", "abc\x1b[1G   \x1b[1G", Result::more, 1},
      {"on an empty line", {"\x1b", ""}, "", "", Result::more, 1},
      {"then typing on", {"ab\x1b", "c"}, "c", "ab\x1b[1G  \x1b[1Gc", Result::more, 2},
      {"with a wide character",
       {"a" + kWide + "\x1b", ""},
       "",
       "a" + kWide + "\x1b[1G   \x1b[1G",
       Result::more,
       1},
      {"over a wrapped row",
       {a(82) + "\x1b", ""},
       "",
       a(80) + "\r\naa\x1b[1A\x1b[1G" + std::string(80, ' ') + "\r\n  \x1b[1A\x1b[1G",
       Result::more,
       1},
      {"Esc then a key that starts no sequence",
       {"ab\x1bx"},
       "x",
       "ab\x1b[1G  \x1b[1Gx",
       Result::more,
       2},
      {"Esc Esc", {"ab\x1b\x1b", ""}, "", "ab\x1b[1G  \x1b[1G", Result::more, 1},
      {"Esc then Enter", {"ab\x1b\r"}, "", "ab\x1b[1G  \x1b[1G\r\n", Result::done, 1},
  };
  for (const auto& c : cases) check_keys(c);
}

TEST(LineEditor, ReadsCursorAndFunctionKeysWholeAndIgnoresThem) {
  // A sequence is dropped whole, so no "[" or digit gets into the line. One that is cut short is
  // dropped as well, but the line stays: after "a\x1b[1;" and a pause, b is typed as usual. Enter
  // inside a sequence still ends the line, and a new Esc starts afresh, which is why the wait
  // after it erases the "a".
  const KeyCase cases[] = {
      {"up arrow", {"a\x1b[Ab"}, "ab", "ab", Result::more, 3},
      {"F5", {"a\x1b[15~b"}, "ab", "ab", Result::more, 3},
      {"F1 as SS3", {"a\x1bOPb"}, "ab", "ab", Result::more, 3},
      {"Ctrl-Right", {"a\x1b[1;5Cb"}, "ab", "ab", Result::more, 3},
      {"Shift-F1 as SS3 with a modifier", {"a\x1bO2Pb"}, "ab", "ab", Result::more, 3},
      {"several in a row", {"\x1b[D\x1b[C\x1b[3~\x1bOHz"}, "z", "z", Result::more, 2},
      {"sequence cut short by the wait", {"a\x1b[1;", "b"}, "ab", "ab", Result::more, 3},
      {"sequence cut short by Enter", {"a\x1b[1\r"}, "a", "a\r\n", Result::done, 1},
      {"sequence cut short by Esc", {"a\x1b[1\x1b", ""}, "", "a\x1b[1G \x1b[1G", Result::more, 1},
  };
  for (const auto& c : cases) check_keys(c);
}

TEST(LineEditor, Holds126BytesAndDropsWhatWouldGoPast) {
  const std::string e = "\xc3\xa9";
  // Puts in the line end that comes after 80 columns. It cuts by bytes, which is right only
  // because the first 80 characters here are single-byte letters.
  const auto wrapped = [](const std::string& echo) {
    return echo.substr(0, 80) + "\r\n" + echo.substr(80);
  };
  // The limit counts bytes, the cursor columns. 126 letters fill one row and 46 cells of the next,
  // so the cursor is at 47; 124 letters and a two-byte character are also 126 bytes but 125
  // columns, so it is at 46. After 125 letters that character is dropped whole, never split, and
  // the single byte z still fits.
  const KeyCase cases[] = {
      {"127th byte dropped", {a(127)}, a(126), wrapped(a(126)), Result::more, 47},
      {"room again after Backspace",
       {a(127) + "\x7f" + "bc"},
       a(125) + "b",
       wrapped(a(126)) + "\x1b[46G \x1b[46Gb",
       Result::more,
       47},
      {"two-byte character fits exactly",
       {a(124) + e},
       a(124) + e,
       wrapped(a(124) + e),
       Result::more,
       46},
      {"two-byte character would go past, one byte fits",
       {a(125) + e + "z"},
       a(125) + "z",
       wrapped(a(125) + "z"),
       Result::more,
       47},
      {"Enter still ends a full line",
       {a(130) + "\r"},
       a(126),
       wrapped(a(126)) + "\r\n",
       Result::done,
       1},
  };
  for (const auto& c : cases) check_keys(c);
}

TEST(LineEditor, TakesSingleBytesWithoutUtf8) {
  // Each row ends with false, for a writer without UTF-8. The line keeps the bytes as typed while
  // the echo shows one ASCII character for each, so line and echo differ: \xe9 is held and O is
  // shown. Backspace takes one byte here, even from a pair that would be one character in UTF-8:
  // of \xc3\x9f, \xc3 stays.
  const KeyCase cases[] = {
      {"Latin-1 letters by their look-alike",
       {"a\xe9\xfc"},
       "a\xe9\xfc",
       "aOn",
       Result::more,
       4,
       false},
      // No control key there but C0 and DEL: C1 bytes and bytes that would be
      // 8-bit CSI and SS3 elsewhere are typed characters (Latin-1 has them).
      {"C1 bytes are characters of their own",
       {"a\x85\x9f"
        "b"},
       "a\x85\x9f"
       "b",
       "aafb",
       Result::more,
       5,
       false},
      {"no 8-bit CSI or SS3",
       {"a\x9b"
        "1;5C\x8fP"},
       "a\x9b"
       "1;5C\x8fP",
       "ac1;5CAP",
       Result::more,
       9,
       false},
      {"Backspace one byte", {"a\xe9\x7f"}, "a", "aO\x1b[2G \x1b[2G", Result::more, 2, false},
      {"Backspace one byte of a UTF-8 character",
       {"a\xc3\x9f\x7f"},
       "a\xc3",
       "a+f\x1b[3G \x1b[3G",
       Result::more,
       3,
       false},
  };
  for (const auto& c : cases) check_keys(c);
}

TEST(LineEditor, WaitsShortlyOnlyInsideAnEscape) {
  GlyphWriter writer(true);
  LineEditor editor;
  std::string out;
  const auto feed = [&](std::uint8_t b) { return editor.key(b, writer, out); };
  EXPECT_FALSE(editor.awaiting_escape());
  feed(0xc3);  // half a character: the next byte may take its time
  EXPECT_FALSE(editor.awaiting_escape());
  feed(0xa9);
  feed(0x1b);
  EXPECT_TRUE(editor.awaiting_escape());
  feed('[');
  EXPECT_TRUE(editor.awaiting_escape());
  feed('1');
  EXPECT_TRUE(editor.awaiting_escape());
  // The final byte completes the sequence, so the editor no longer waits.
  feed('~');
  EXPECT_FALSE(editor.awaiting_escape());
  feed(0x1b);
  // ESC O is not complete either: one more byte has to name the key.
  feed('O');
  EXPECT_TRUE(editor.awaiting_escape());
  // A wait that runs out inside a sequence drops the sequence and not the line, unlike one after
  // Esc alone; the character typed first is still there below.
  editor.escape_timeout(writer, out);
  EXPECT_FALSE(editor.awaiting_escape());
  EXPECT_EQ(editor.line(), "\xc3\xa9");
}

// The answer to a cursor position query is ESC [ row ; column R and nothing
// else: a key sent as SS3 with the same parameters (a modified F3 on some
// terminals) and malformed reports are keys, ignored as such. Bytes read
// after the line ended are looked through for the same form: an answer
// found there ends the wait for it, and one missed is waited for in vain.
TEST(LineEditor, TakesAndFindsACursorPositionReportOnlyInItsOwnForm) {
  struct Row {
    const char* label;
    std::string bytes;
    std::optional<LineEditor::Position> position;
  };
  // Both numbers must be there, and a row of 0 is refused. An ESC inside a sequence discards what
  // came before it: in "\x1b[12\x1b[3;4R" the 12 is dropped and the report is 3, 4. Five digits
  // are still read in full, while six make the report invalid.
  const Row rows[] = {
      {"a report", "\x1b[12;34R", LineEditor::Position{12, 34}},
      {"a report among keys", "a\x1b[3;1Rb", LineEditor::Position{3, 1}},
      {"SS3 with the same parameters", "\x1bO1;2R", std::nullopt},
      {"SS3 with a report's parameters", "\x1bO12;34R", std::nullopt},
      {"no column", "\x1b[12R", std::nullopt},
      {"no row", "\x1b[;5R", std::nullopt},
      {"row 0", "\x1b[0;5R", std::nullopt},
      {"a private marker", "\x1b[?12;34R", std::nullopt},
      {"three numbers", "\x1b[1;2;3R", std::nullopt},
      {"another final byte", "\x1b[12;34H", std::nullopt},
      {"cut short", "\x1b[12;34", std::nullopt},
      {"after a key's sequence", "\x1b[A\x1b[2;7R", LineEditor::Position{2, 7}},
      {"after an unfinished sequence", "\x1b[12\x1b[3;4R", LineEditor::Position{3, 4}},
      {"after a malformed report", "\x1b[0;5R\x1b[7;8R", LineEditor::Position{7, 8}},
      {"five-digit numbers", "\x1b[12345;54321R", LineEditor::Position{12345, 54321}},
      {"a six-digit row", "\x1b[123456;5R", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.label) + ": " + hex(row.bytes));
    GlyphWriter writer(true);
    LineEditor editor;
    std::string out;
    for (const char b : row.bytes) editor.key(static_cast<std::uint8_t>(b), writer, out);
    const std::optional<LineEditor::Position> taken = editor.take_position();
    // Must stop the test on a mismatch: the lines below read row.position whenever a position was
    // taken.
    ASSERT_EQ(taken.has_value(), row.position.has_value());
    if (taken) {
      EXPECT_EQ(taken->row, row.position->row);
      EXPECT_EQ(taken->column, row.position->column);
    }
    // Taking a report also clears it, so an old answer cannot pass for that of a later query.
    EXPECT_FALSE(editor.take_position()) << "taken once";
    // Letters around a report are echoed as typed, so the echo need not be empty; it must just
    // hold no ESC.
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "nothing echoed: " << hex(out);
    // The search through bytes already read must agree with the editor on every row, or the two
    // would differ on what counts as an answer.
    EXPECT_EQ(LineEditor::holds_position_report(row.bytes), row.position.has_value());
  }
}

}  // namespace
}  // namespace quiblton::console
