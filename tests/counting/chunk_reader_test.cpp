/*
 * Feeds text to a ChunkReader and checks how it cuts it into pieces, which it puts into the slots
 * of a CountingState from slot 1 up. A piece ends after a CR or at 253 bytes; a chunk ends when
 * nine slots are filled or the text ends, and the next chunk uses the same slots again. For that
 * reason the slots are copied at each chunk end, before the next byte is fed. The text ends at a
 * byte 26 after other text, or else when finish() is called.
 */
#include "reference/chunk_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_cases.hpp"
#include "reference/line_slots.hpp"

namespace quiblton::counting {
namespace {

using testing::bytes_of;
using testing::hex;
using testing::repeat;

// The slots as they stand right after a chunk ended.
struct Chunk {
  // One past the last slot filled: 10 after a full chunk of nine pieces.
  std::int32_t I;
  std::vector<std::string> pieces;  // slots 1 to I - 1
  bool operator==(const Chunk&) const = default;
};

// Lets GoogleTest print a chunk that differs, with its pieces in hex because they hold CR, LF and
// byte 26.
std::ostream& operator<<(std::ostream& out, const Chunk& chunk) {
  out << "I " << chunk.I << ":";
  for (const std::string& piece : chunk.pieces) out << " [" << hex(piece) << "]";
  return out;
}

std::string slot_text(const Slot& slot) {
  const auto content = slot.content();
  return {content.begin(), content.end()};
}

// Copies the text out of the slots; a view into them would change with the next chunk.
Chunk snapshot(const CountingState& state) {
  Chunk chunk{state.I, {}};
  for (std::int32_t slot = 1; slot < state.I; ++slot)
    chunk.pieces.push_back(slot_text(state.BUF[slot]));
  return chunk;
}

struct ReaderRun {
  std::vector<Chunk> chunks;
  bool ended_by_mark = false;
};

// Feeds a byte at a time, so the slots can be seen after every chunk end.
ReaderRun read_chunks(CountingState& state, std::string_view text) {
  ChunkReader reader(state);
  ReaderRun run;
  // Stops at the mark, so that nothing is fed after the end of the text.
  for (std::size_t k = 0; k < text.size() && !reader.text_ended(); ++k) {
    const FillStep step = reader.feed(bytes_of(text.substr(k, 1)));
    EXPECT_EQ(step.consumed, 1U);
    if (step.chunk_ended) {
      run.chunks.push_back(snapshot(state));
      EXPECT_EQ(state.BUF[state.I].length(), 0) << "slot I must be empty";
    }
    // Set in this loop alone, so it stays false when finish() is what ends the text.
    run.ended_by_mark = step.text_ended;
  }
  if (!reader.text_ended()) {
    const FillStep step = reader.finish();
    EXPECT_TRUE(step.text_ended);
    if (step.chunk_ended) run.chunks.push_back(snapshot(state));
  }
  return run;
}

struct ReaderCase {
  std::string name;
  std::string text;
  std::vector<Chunk> chunks;
  bool ended_by_mark;
};

TEST(ChunkReader, CutsPiecesAndChunks) {
  const std::string mark(1, '\x1a');
  const std::string letters600 = repeat("abcdefghij", 60);
  std::vector<std::string> ten_lines;
  for (char digit = '0'; digit <= '9'; ++digit) ten_lines.push_back(std::string("l") + digit);
  std::string ten_lines_text;
  for (const std::string& line : ten_lines) ten_lines_text += line + "\r\n";
  Chunk first_nine{10, {"l0\r"}};
  for (int k = 1; k <= 8; ++k) first_nine.pieces.push_back("\nl" + std::to_string(k) + "\r");

  // 600 letters are cut into 253, 253 and 94 with the CR, and the LF stands alone. Without any CR,
  // 260 bytes give 253 and 7. Byte 26 ends the text after "abc" but is an ordinary character when
  // it comes first, and an empty text yields a piece made of that byte.
  const std::vector<ReaderCase> cases = {
      {"eight bytes", "ab\r\ncd\r\n", {{4, {"ab\r", "\ncd\r", "\n"}}}, false},
      {"ten short lines", ten_lines_text, {first_nine, {3, {"\nl9\r", "\n"}}}, false},
      {"600 letters CR LF",
       letters600 + "\r\n",
       {{5,
         {letters600.substr(0, 253), letters600.substr(253, 253), letters600.substr(506) + "\r",
          "\n"}}},
       false},
      {"letters, 26, letters", "abc" + mark + "def", {{2, {"abc"}}}, true},
      {"26 first", mark + "def", {{2, {mark + "def"}}}, false},
      {"empty file", "", {{2, {mark}}}, false},
      {"no CR at the end", "ab\r\ncd", {{3, {"ab\r", "\ncd"}}}, false},
      {"LF only: cut at 253",
       repeat("a\n", 130),
       {{3, {repeat("a\n", 126) + "a", "\n" + repeat("a\n", 3)}}},
       false},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name + ": " + hex(c.text));
    CountingState state;
    start_up_fill(state.BUF);
    const ReaderRun run = read_chunks(state, c.text);
    EXPECT_EQ(run.chunks, c.chunks);
    EXPECT_EQ(run.ended_by_mark, c.ended_by_mark);
  }
}

TEST(ChunkReader, LeavesTheLastCharacterInCh) {
  CountingState state;
  read_chunks(state, "ab\r\ncd");
  EXPECT_EQ(state.CH, 'd');
  CountingState empty;
  read_chunks(empty, "");
  // An empty text still counts as one character, the byte 26, and CH holds it.
  EXPECT_EQ(empty.CH, 26);
}

// Emptying a slot keeps its storage: after a short piece, the rest of an
// earlier, longer piece of the same slot is still there.
TEST(ChunkReader, SlotStorageOutlivesItsLength) {
  CountingState state;
  start_up_fill(state.BUF);
  EXPECT_EQ(state.BUF[1].at(1), 0);
  EXPECT_EQ(state.BUF[10].at(255), 0);
  // First chunk: slot 1 gets "abcdef\r"; the next chunk's slot 1 gets "\nxy".
  const std::string text = "abcdef\r" + repeat("\n\r", 8) + "\nxy";
  const ReaderRun run = read_chunks(state, text);
  ASSERT_EQ(run.chunks.size(), 2U);
  EXPECT_EQ(run.chunks[1].pieces, std::vector<std::string>{"\nxy"});
  // Positions count from 1. The new piece covers 1 to 3, so 4 to 7 still hold "def\r" from the
  // first chunk, and 8 was never written after the fill.
  EXPECT_EQ(state.BUF[1].at(4), 'd');
  EXPECT_EQ(state.BUF[1].at(7), '\r');
  EXPECT_EQ(state.BUF[1].at(8), 0);
}

TEST(Slot, DropsAnAppendWhenFull) {
  Slot slot;
  for (int k = 0; k < 300; ++k) slot.append('x');
  // 45 of the 300 appends are dropped; the length stays at 255 and does not wrap round.
  EXPECT_EQ(slot.length(), 255);
  slot.clear();
  EXPECT_EQ(slot.length(), 0);
  EXPECT_EQ(slot.at(255), 'x');
}

// A chunk ends only once the byte after its last character is known; that
// byte is taken and held, and a read is not taken past a chunk end.
TEST(ChunkReader, StopsRightAfterAChunkEnd) {
  CountingState state;
  ChunkReader reader(state);
  const std::string text = repeat("a\r", 9) + "b\r" + repeat("c\r", 9);
  FillStep step = reader.feed(bytes_of(text));
  EXPECT_TRUE(step.chunk_ended);
  EXPECT_FALSE(step.text_ended);
  // Nine pieces of two bytes are 18; the 19th byte, b, is the one held.
  EXPECT_EQ(step.consumed, 19U);
  EXPECT_EQ(state.I, 10);
  step = reader.feed(bytes_of(std::string_view(text).substr(19)));
  EXPECT_TRUE(step.chunk_ended);
  // The CR completes the held b as slot 1, eight pieces of two bytes fill slots 2 to 9, and one
  // more c is held: 1 + 16 + 1 = 18.
  EXPECT_EQ(step.consumed, 18U);
  EXPECT_EQ(slot_text(state.BUF[1]), "b\r");
  EXPECT_EQ(slot_text(state.BUF[9]), "c\r");
  step = reader.feed(bytes_of(std::string_view(text).substr(37)));
  EXPECT_FALSE(step.chunk_ended);
  EXPECT_EQ(step.consumed, 1U);
  // The held c and the CR just fed are two bytes of one piece; finish() closes it as a chunk of
  // its own.
  step = reader.finish();
  EXPECT_TRUE(step.chunk_ended);
  EXPECT_TRUE(step.text_ended);
  EXPECT_EQ(state.I, 2);
  EXPECT_EQ(slot_text(state.BUF[1]), "c\r");
}

}  // namespace
}  // namespace quiblton::counting
