/*
 * Checks how GlyphWriter turns text into the bytes sent to a terminal while it keeps count of the
 * column and row where the terminal's cursor will end up. Many tests are tables of WriteCase rows
 * run through check_write, which places the cursor, writes once and compares bytes and end
 * position. The others drive the writer by hand, since there state carries over between calls: the
 * size, the kept position, whether the column is known, and the UTF-8 answer asked for on demand.
 * safe_for_terminal spells out the rule on output that the lone-byte and random-byte tests apply.
 */
#include "console/glyphs.hpp"
#include "support/hex.hpp"
#include "system/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace quiblton::console {
namespace {

using quiblton::test_support::hex;

// One write and what must come of it. The tables fill the fields by position, so their order
// matters and a new field belongs at the end. Text holding a NUL needs a string_view with its
// length given, as a bare literal would end at the NUL. Columns start at 1, so a case that forgets
// end_column fails on its 0.
struct WriteCase {
  const char* name;
  std::string_view text;
  std::string_view shown;
  int column = 1;  // where the cursor stands before, on row 3 of 80x25
  int end_column = 0;
  // Both rows default to 3, so a case that names neither also asserts that the cursor stayed on
  // its row.
  int end_row = 3;
  int row = 3;
  bool utf8 = true;
};

void check_write(const WriteCase& c) {
  GlyphWriter writer(c.utf8);
  // There is no set_size() call here: the cases count on the size a new writer starts with,
  // wrapping after column 80 and scrolling at row 25.
  writer.set_position(c.column, c.row);
  std::string out;
  writer.write(c.text, out);
  SCOPED_TRACE(std::string(c.name) + ": input " + hex(c.text));
  // Both sides go through hex so that a failure prints byte values, not raw control sequences that
  // would act on the screen running the tests.
  EXPECT_EQ(hex(out), hex(c.shown));
  EXPECT_EQ(writer.column(), c.end_column);
  EXPECT_EQ(writer.row(), c.end_row);
}

// Bytes that form no printable character are shown one by one, each as one glyph in one column.
// This holds for well-formed UTF-8 too: C2 9B decodes to the control U+009B, so it comes out as
// the glyphs for C2 and 9B and moves the cursor from column 1 to 3.
TEST(GlyphWriter, ShowsControlsAndInvalidBytesAsCodePage437Glyphs) {
  // The literal after \x82 is split because A is a hex digit and would otherwise be read as part
  // of the escape. The row of C0 controls gives its length, 7, because it begins with a NUL, which
  // shows as a space.
  const WriteCase cases[] = {
      {"plain text", "Abc 1", "Abc 1", 1, 6},
      {"clear-screen sequence in a name", "\x1b[2J", "\u2190[2J", 1, 5},
      {"title sequence", "\x1b]0;x\a", "\u2190]0;x\a", 1, 6},
      {"C0 controls and DEL", std::string_view("\x00\x01\x09\x0c\x1a\x1b\x7f", 7),
       " \u263a\u25cb\u2640\u2192\u2190\u2302", 1, 8},
      {"raw C1 bytes", "\x80\x9b\x9f", "\u00c7\u00a2\u0192", 1, 4},
      {"C1 control as UTF-8", "\xc2\x9b", "\u252c\u00a2", 1, 3},
      {"lone continuation byte", "\x80", "\u00c7", 1, 2},
      {"cut sequence then ASCII",
       "\xe2\x82"
       "A",
       "\u0393\u00e9A", 1, 4},
      {"overlong slash", "\xc0\xaf", "\u2514\u00bb", 1, 3},
      {"overlong three-byte", "\xe0\x80\xaf", "\u03b1\u00c7\u00bb", 1, 4},
      {"surrogate", "\xed\xa0\x80", "\u03c6\u00e1\u00c7", 1, 4},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\u2320\u00c9\u00c7\u00c7", 1, 5},
      {"bytes never in UTF-8", "\xf5\xfe\xff", "\u2321\u25a0\u00a0", 1, 4},
      {"zero-width space", "\xe2\x80\x8b", "\u0393\u00c7\u00ef", 1, 4},
      {"right-to-left override", "\xe2\x80\xae", "\u0393\u00c7\u00ab", 1, 4},
      {"first strong isolate", "\xe2\x81\xa8", "\u0393\u00fc\u00bf", 1, 4},
      {"byte order mark", "\xef\xbb\xbf", "\u2229\u2557\u2510", 1, 4},
      {"combining acute", "e\xcc\x81", "e\u2560\u00fc", 1, 4},
      {"noncharacter U+FFFE", "\xef\xbf\xbe", "\u2229\u2510\u255b", 1, 4},
      {"noncharacter U+FDD0", "\xef\xb7\x90", "\u2229\u2556\u00c9", 1, 4},
      {"soft hyphen", "\xc2\xad", "\u252c\u00a1", 1, 3},
  };
  for (const auto& c : cases) check_write(c);
}

// The end column counts cells, not bytes: the five bytes of the Latin case fill four columns, 1 to
// 5, while one wide character of three or four bytes moves from 1 to 3. A private use character
// passes unchanged and counts as one column.
TEST(GlyphWriter, SendsPrintableCharactersAsThemselves) {
  const WriteCase cases[] = {
      {"Latin", "caf\xc3\xa9", "caf\xc3\xa9", 1, 5},
      {"euro sign", "\xe2\x82\xac", "\xe2\x82\xac", 1, 2},
      {"no-break space", "\xc2\xa0", "\xc2\xa0", 1, 2},
      {"CJK is wide", "\xe4\xb8\xad", "\xe4\xb8\xad", 1, 3},
      {"fullwidth A is wide", "\xef\xbc\xa1", "\xef\xbc\xa1", 1, 3},
      {"emoji is wide", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", 1, 3},
      {"Hangul syllable is wide", "\xea\xb0\x80", "\xea\xb0\x80", 1, 3},
      {"private use", "\xee\x80\x80", "\xee\x80\x80", 1, 2},
  };
  for (const auto& c : cases) check_write(c);
}

TEST(GlyphWriter, PassesOnlyCrLfBsAndBelAsControls) {
  // The numbers are column, end column, end row and start row. In the LF case a moves from 5 to 6,
  // LF keeps column 6 on row 4, and b ends at 7. In the last case the first LF goes from row 24 to
  // 25 and the second leaves the kept row at 25, as the terminal scrolls.
  const WriteCase cases[] = {
      {"CR to column 1", "ab\rc", "ab\rc", 5, 2},
      {"LF one row down, same column", "a\nb", "a\nb", 5, 7, 4},
      {"BS one left, erasing nothing", "ab\b", "ab\b", 5, 6},
      {"BS stops at column 1", "\b\bx", "\b\bx", 1, 2},
      {"BEL does not move", "a\ab", "a\ab", 1, 3},
      {"LF at the bottom row scrolls", "\n\n", "\n\n", 7, 7, 25, 24},
  };
  for (const auto& c : cases) check_write(c);
}

// Text from outside the program (a file name): no byte acts, every C0
// control and DEL shows as its code page 437 glyph, or its look-alike.
TEST(GlyphWriter, ShowsEveryControlAsAGlyphInTextFromOutside) {
  // Built in a loop because the string starts with a NUL: 32 C0 controls and DEL make 33 bytes.
  std::string controls;
  for (int b = 0; b < 0x20; ++b) controls += static_cast<char>(b);
  controls += '\x7f';
  const std::string shown =
      " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b"
      "\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f"
      "\u2194\u25b2\u25bc\u2302";
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "not UTF-8");
    GlyphWriter writer(utf8);
    writer.set_position(1, 3);
    std::string out;
    // The return value is the number of cells taken, one for each of the 33 bytes, so column 1
    // becomes 34. CR, LF and BS are glyphs here as well, which is why the row stays 3 and the
    // column never goes back.
    EXPECT_EQ(writer.write(controls, out, GlyphWriter::Controls::shown), 33);
    EXPECT_EQ(hex(out), hex(utf8 ? shown : " oo*****#o#*****><|!PS-|^v><L-^v^"));
    EXPECT_EQ(writer.column(), 34);
    EXPECT_EQ(writer.row(), 3);
  }
}

// The locale's answer costs file opens, so a writer asks for it only when a
// byte first needs it. Exact only because printable ASCII and the acting
// controls come out the same either way: every other byte asks, once, and
// then shows as the answer says.
int asked = 0;
bool answer = true;
// Takes no arguments and captures nothing, so the count and the answer live at namespace scope.
// The test has to set both again before each lazy writer, or counts would run on from one round to
// the next.
bool counted_answer() {
  ++asked;
  return answer;
}

// Runs three writers side by side: eager is given the right answer, unsure the opposite one, and
// lazy the function to ask. Equal output from eager and unsure shows that plain text doesn't
// depend on the answer; equal output from eager and lazy shows that asking late changes nothing.
TEST(GlyphWriter, AsksWhetherTextIsUtf8OnlyWhenAByteNeedsIt) {
  std::string ascii;
  for (int b = 0x20; b < 0x7f; ++b) ascii += static_cast<char>(b);
  ascii += "\r\n\b\a";
  // Each entry holds at least one byte that needs the answer: a high byte, ESC or DEL.
  const std::string_view others[] = {"caf\xc3\xa9", "\x1b[2J", "\x7f", "\x80", "\xe4\xb8\xad"};
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "not UTF-8");
    for (const std::string_view other : others) {
      SCOPED_TRACE(hex(other));
      for (const auto controls : {GlyphWriter::Controls::act, GlyphWriter::Controls::shown}) {
        GlyphWriter eager(utf8);
        GlyphWriter unsure(!utf8);
        asked = 0;
        answer = utf8;
        GlyphWriter lazy(counted_answer);
        std::string eager_out;
        std::string unsure_out;
        std::string lazy_out;
        // The 95 used below is the number of bytes from 0x20 to 0x7e at the front of ascii, so the
        // cut drops just the four controls after them.
        const bool acting = controls == GlyphWriter::Controls::act;
        // Shown as glyphs, CR, LF, BS and BEL need the answer too.
        const std::string_view plain =
            std::string_view(ascii).substr(0, acting ? ascii.size() : 95);
        EXPECT_EQ(lazy.write(plain, lazy_out, controls), eager.write(plain, eager_out, controls));
        unsure.write(plain, unsure_out, controls);
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(hex(unsure_out), hex(eager_out));
        // Written twice on purpose: the first write has to ask, and the second must use the kept
        // answer, so the count stays at 1.
        EXPECT_EQ(lazy.write(other, lazy_out, controls), eager.write(other, eager_out, controls));
        EXPECT_EQ(lazy.write(other, lazy_out, controls), eager.write(other, eager_out, controls));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(hex(lazy_out), hex(eager_out));
        EXPECT_EQ(lazy.column(), eager.column());
        EXPECT_EQ(lazy.row(), eager.row());
        // Reading utf8() after the answer is known must not ask again, which the next check
        // confirms.
        EXPECT_EQ(lazy.utf8(), utf8);
        EXPECT_EQ(asked, 1);
      }
    }
  }
}

// When a character fills the last column the writer sends CR LF at once, so the kept position
// never rests on a terminal's own delayed wrap. From column 79, x fills 79, y fills 80 and brings
// the CR LF, and z lands in column 1 of row 4, ending at 2. A wide character at column 80 gets its
// CR LF first and then takes columns 1 and 2.
TEST(GlyphWriter, WrapsAtTheLastColumnWithoutPendingWrap) {
  const WriteCase cases[] = {
      {"character in column 80", "x", "x\r\n", 80, 1, 4},
      {"two up to column 80 and one more", "xyz", "xy\r\nz", 79, 2, 4},
      {"glyph in column 80", "\x1b", "\u2190\r\n", 80, 1, 4},
      {"at the bottom row the screen scrolls", "xy", "x\r\ny", 80, 2, 25, 25},
      {"wide in columns 79 and 80", "\xe4\xb8\xad", "\xe4\xb8\xad\r\n", 79, 1, 4},
      {"wide does not fit in column 80", "\xe4\xb8\xad", "\r\n\xe4\xb8\xad", 80, 3, 4},
      {"wide at column 80 of the bottom row", "\xe4\xb8\xad", "\r\n\xe4\xb8\xad", 80, 3, 25, 25},
      {"CR after a wrap stays on the new row", "x\r", "x\r\n\r", 80, 1, 4},
      {"BS after a wrap stays in column 1", "x\b", "x\r\n\b", 80, 1, 4},
  };
  for (const auto& c : cases) check_write(c);
}

TEST(GlyphWriter, WrapsAt80ColumnsFromColumn1) {
  GlyphWriter writer(true);
  // From row 24 the first 80 letters wrap to row 25, the next 80 wrap again with the row held at
  // 25 by scrolling, and the last 10 leave the cursor at column 11.
  writer.set_position(1, 24);
  std::string out;
  writer.write(std::string(170, 'a'), out);
  EXPECT_EQ(out,
            std::string(80, 'a') + "\r\n" + std::string(80, 'a') + "\r\n" + std::string(10, 'a'));
  EXPECT_EQ(writer.column(), 11);
  EXPECT_EQ(writer.row(), 25);
}

TEST(GlyphWriter, FallsBackToAsciiWithoutUtf8) {
  // Both rows are written out only to reach the utf8 field, since the fields are filled by
  // position. C3 A9 is not joined into one character here: each byte shows by itself, as + and -,
  // and takes a column.
  const WriteCase cases[] = {
      {"printable ASCII", "Abc~", "Abc~", 1, 5, 3, 3, false},
      {"escape sequence", "\x1b[2J", "<[2J", 1, 5, 3, 3, false},
      {"UTF-8 bytes one by one", "\xc3\xa9", "+-", 1, 3, 3, 3, false},
      {"high bytes by their code page 437 look", "\xe9\xfc\xa0", "Ona", 1, 4, 3, 3, false},
      {"NUL, DEL, C1", std::string_view("\x00\x7f\x9b", 3), " ^c", 1, 4, 3, 3, false},
      {"controls still pass", "a\r\n\b\a", "a\r\n\b\a", 1, 1, 4, 3, false},
      {"wrap", "\x01", "o\r\n", 80, 1, 4, 3, false},
  };
  for (const auto& c : cases) check_write(c);
}

// A byte string is valid UTF-8 and shows nothing a terminal would act on but
// CR, LF, BS and BEL.
::testing::AssertionResult safe_for_terminal(std::string_view out, bool utf8) {
  std::size_t i = 0;
  // Walks the output one character at a time. Control bytes are looked for before decoding, as
  // they are valid UTF-8 and would decode without complaint.
  while (i < out.size()) {
    const auto b = static_cast<std::uint8_t>(out[i]);
    if (b < 0x20 && b != '\r' && b != '\n' && b != '\b' && b != '\a')
      return ::testing::AssertionFailure() << "control " << hex(out.substr(i, 1)) << " at " << i;
    if (b == 0x7F) return ::testing::AssertionFailure() << "DEL at " << i;
    if (!utf8 && b >= 0x80) return ::testing::AssertionFailure() << "non-ASCII at " << i;
    char32_t c = 0;
    const int length = system::decode_utf8(out.substr(i), c);
    // Returning here also keeps the loop moving, since a length of 0 would never advance i.
    if (length <= 0) return ::testing::AssertionFailure() << "invalid UTF-8 at " << i;
    // Only characters from 0x80 up are asked about; the four controls that may pass lie below that
    // and would fail a test for being printable.
    if (c >= 0x80 && !is_printable(c))
      return ::testing::AssertionFailure()
             << "unprintable U+" << std::hex << static_cast<std::uint32_t>(c) << " at " << i;
    i += static_cast<std::size_t>(length);
  }
  return ::testing::AssertionSuccess();
}

TEST(GlyphWriter, EveryLoneByteTakesOneColumnAndIsSafe) {
  for (const bool utf8 : {true, false}) {
    for (int b = 0; b < 256; ++b) {
      // These four act on the cursor instead of taking a cell, so the count of one doesn't hold
      // for them.
      if (b == '\r' || b == '\n' || b == '\b' || b == '\a') continue;
      const std::string text(1, static_cast<char>(b));
      GlyphWriter writer(utf8);
      // Column 10 is far from the right edge, so no CR LF is added and the output is the glyph
      // alone.
      writer.set_position(10, 3);
      std::string out;
      EXPECT_EQ(writer.write(text, out), 1) << hex(text) << " utf8=" << utf8;
      EXPECT_EQ(writer.column(), 11) << hex(text) << " utf8=" << utf8;
      EXPECT_TRUE(safe_for_terminal(out, utf8)) << hex(text) << " utf8=" << utf8;
      char32_t c = 0;
      // The decoded length must equal the whole output, which proves that one byte became exactly
      // one character, and that character must be one column wide.
      EXPECT_TRUE(system::decode_utf8(out, c) == static_cast<int>(out.size()) &&
                  code_point_width(c) == 1)
          << hex(text) << " shows as " << hex(out);
    }
  }
}

TEST(GlyphWriter, RandomBytesNeverReachTheTerminalAsControls) {
  // The seed is fixed and the values are taken with % instead of a library distribution, so a
  // failing text comes up again on each run and with each standard library.
  std::mt19937 random(20240611);
  // Bytes drawn mostly from the interesting places: controls, ESC, UTF-8 leads
  // and continuations.
  const std::string_view pool(
      "\x1b\x9b\x7f\x00\x01[0;?Hm\xc2\xc3\xe2\xed\xef\xf0\xf4\xf5\x80\x8f\xa0\xbf\xff", 24);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const auto length = random() % 40;
    for (std::size_t i = 0; i < length; ++i)
      text += random() % 4 == 0 ? static_cast<char>(random() % 256) : pool[random() % pool.size()];
    for (const bool utf8 : {true, false}) {
      GlyphWriter writer(utf8);
      // On a screen this small, starting on its bottom row, texts of up to 39 bytes often wrap and
      // scroll, so the column bound checked below gets real use.
      writer.set_size(20, 5);
      writer.set_position(static_cast<int>(random() % 20) + 1, 5);
      std::string out;
      writer.write(text, out);
      ASSERT_TRUE(safe_for_terminal(out, utf8)) << hex(text) << " gave " << hex(out);
      ASSERT_TRUE(writer.column() >= 1 && writer.column() <= 20) << hex(text);
    }
  }
}

// clear() homes the cursor before erasing and sets the kept position to match. cursor_to() takes
// the column first but sends the row first, so 12,3 goes out as 3;12.
TEST(GlyphWriter, ClearAndCursorMoves) {
  GlyphWriter writer(true);
  writer.set_position(7, 9);
  std::string out;
  writer.clear(out);
  EXPECT_EQ(out, "\x1b[H\x1b[2J");
  EXPECT_EQ(writer.column(), 1);
  EXPECT_EQ(writer.row(), 1);

  struct Move {
    int column;
    int row;
    std::string_view sent;  // empty: ignored, the cursor stays at 5,6
  };
  const Move moves[] = {{1, 1, "\x1b[1;1H"},   {80, 25, "\x1b[25;80H"},
                        {12, 3, "\x1b[3;12H"}, {0, 3, ""},
                        {81, 3, ""},           {3, 0, ""},
                        {3, 26, ""},           {-1, -1, ""}};
  for (const auto& m : moves) {
    // No move in the table leads to 5,6, so a move that was ignored can be told from one that was
    // made.
    writer.set_position(5, 6);
    out.clear();
    writer.cursor_to(m.column, m.row, out);
    SCOPED_TRACE(testing::Message() << m.column << "," << m.row);
    EXPECT_EQ(out, m.sent);
    EXPECT_EQ(writer.column(), m.sent.empty() ? 5 : m.column);
    EXPECT_EQ(writer.row(), m.sent.empty() ? 6 : m.row);
  }
}

TEST(GlyphWriter, SizeBoundsTheCursorMoves) {
  GlyphWriter writer(true);
  writer.set_position(70, 20);
  // Shrinking the screen pulls the kept position inside it, here from 70,20 to 40,10. set_size()
  // has no output to write to, so the terminal is told nothing.
  writer.set_size(40, 10);
  EXPECT_EQ(writer.column(), 40);
  EXPECT_EQ(writer.row(), 10);
  std::string out;
  writer.cursor_to(41, 1, out);
  writer.cursor_to(1, 11, out);
  // Both moves above append to the same string, so this one check covers a column too far and a
  // row too far.
  EXPECT_EQ(out, "");
  writer.cursor_to(40, 10, out);
  EXPECT_EQ(out, "\x1b[10;40H");
  writer.set_size(0, 0);  // an unknown size keeps the last one
  EXPECT_EQ(writer.columns(), 40);
  EXPECT_EQ(writer.rows(), 10);
}

// One erase on a screen of the given width and 25 rows. The cells are counted back from the
// cursor, not including the cell it stands on.
struct EraseCase {
  const char* name;
  int columns;
  int column;
  int row;
  int cells;
  std::string_view sent;
  int end_column;
  int end_row;
};

// Erasing goes back to the first cell, writes blanks forward with CR LF between rows, then returns
// to that cell. Over three rows: 25 cells before column 1 of row 5 are all ten of rows 4 and 3 and
// columns 6 to 10 of row 2. So it moves up 3, to column 6, sends 5, 10 and 10 blanks, and from row
// 4 moves up 2.
TEST(GlyphWriter, EraseBackBlanksCellsAcrossRows) {
  const EraseCase cases[] = {
      {"nothing", 80, 5, 3, 0, "", 5, 3},
      {"one cell", 80, 5, 3, 1, "\x1b[4G \x1b[4G", 4, 3},
      {"to column 1", 80, 5, 3, 4, "\x1b[1G    \x1b[1G", 1, 3},
      {"from column 1: the last column of the row above", 80, 1, 3, 1, "\x1b[1A\x1b[80G \x1b[80G",
       80, 2},
      {"across the row boundary", 80, 3, 3, 4, "\x1b[1A\x1b[79G  \r\n  \x1b[1A\x1b[79G", 79, 2},
      {"over three rows", 10, 1, 5, 25,
       "\x1b[3A\x1b[6G     \r\n          \r\n          \x1b[2A\x1b[6G", 6, 2},
      {"the kept row stops at 1", 10, 1, 1, 11, "\x1b[2A\x1b[10G \r\n          \x1b[1A\x1b[10G", 10,
       1},
  };
  for (const auto& c : cases) {
    GlyphWriter writer(true);
    writer.set_size(c.columns, 25);
    writer.set_position(c.column, c.row);
    std::string out;
    writer.erase_back(c.cells, out);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out, c.sent);
    EXPECT_EQ(writer.column(), c.end_column);
    EXPECT_EQ(writer.row(), c.end_row);
  }
}

// Where the terminal has not said where its cursor is, the kept column is a
// guess: erasing moves back from the cursor and never names a column.
TEST(GlyphWriter, EraseBackWithoutAKnownColumnMovesBackFromTheCursor) {
  GlyphWriter writer(true);
  writer.set_position(17, 3);
  // Makes erase_back() use relative moves (ESC [ n D) in place of column numbers, because a wrong
  // column would blank the wrong cells.
  writer.set_column_known(false);
  std::string out;
  writer.erase_back(3, out);
  EXPECT_EQ(out, "\x1b[3D   \x1b[3D");
  EXPECT_EQ(writer.column(), 14);
  out.clear();
  // The kept column is 14, fewer than the 20 cells asked for. All 20 are still sent, while the
  // kept column stops at 1 and the row doesn't change.
  writer.erase_back(20, out);
  EXPECT_EQ(out, "\x1b[20D" + std::string(20, ' ') + "\x1b[20D");
  EXPECT_EQ(writer.column(), 1);
  EXPECT_EQ(writer.row(), 3);
}

TEST(GlyphWriter, WriteCountsTheCellsToEraseAWideCharacterThatWrapped) {
  GlyphWriter writer(true);
  writer.set_position(80, 4);
  std::string out;
  // Had the skipped cell been left out of the count, erasing 2 cells would stop at column 1 of row
  // 5 instead of returning to column 80 of row 4, where the write began.
  EXPECT_EQ(writer.write("\xe4\xb8\xad", out), 3);  // the skipped column 80 and two cells
  out.clear();
  writer.erase_back(3, out);
  EXPECT_EQ(out, "\x1b[1A\x1b[80G \r\n  \x1b[1A\x1b[80G");
  EXPECT_EQ(writer.column(), 80);
  EXPECT_EQ(writer.row(), 4);
}

}  // namespace
}  // namespace quiblton::console
