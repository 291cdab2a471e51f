#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "reference/counting_state.hpp"

namespace quiblton::counting {

// What one call of the chunk reader did.
struct FillStep {
  std::size_t consumed = 0;  // bytes taken from the read
  bool chunk_ended = false;  // BUF holds a whole chunk: slots 1 to I - 1, slot I empty
  bool text_ended = false;   // the end-of-text test came true: read no further
};

// Fills one chunk at a time into BUF, as a state machine fed the file's
// bytes in reads of any size.
//
// The end-of-text test after each character needs the byte after it, so one
// byte is held back across reads: a character is appended only once the next
// byte (or the physical end) is known. The very first byte of the run is read
// without a test, so a first byte 26 is an ordinary character; any later 26
// ends the text and is never read.
class ChunkReader {
 public:
  explicit ChunkReader(CountingState& state) : state_(state) {}

  // Takes bytes until a chunk ends or the read is used up; stops right after
  // a chunk end so that the chunk can be scanned before the next one begins.
  FillStep feed(std::span<const std::uint8_t> bytes);

  // The read position is at the physical end of the file: ends the last chunk.
  // At the end of an empty file the first read yields character 26.
  FillStep finish();

  bool text_ended() const { return text_ended_; }

 private:
  // One character read, with the end-of-text test that follows it. True when
  // it ended the chunk.
  bool take(std::uint8_t ch, bool end_of_text);

  CountingState& state_;
  bool held_ = false;  // a byte is held back (false only before the first byte)
  std::uint8_t held_byte_ = 0;
  bool chunk_open_ = false;
  bool text_ended_ = false;
};

}  // namespace quiblton::counting
