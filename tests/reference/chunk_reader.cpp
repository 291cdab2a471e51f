/*
 * Cuts the text into pieces and chunks, one byte behind the input. feed() hands the held byte to
 * take() once the next byte shows whether the text ends there, and finish() hands over the last
 * one.
 */
#include "reference/chunk_reader.hpp"

namespace quiblton::counting {

FillStep ChunkReader::feed(std::span<const std::uint8_t> bytes) {
  FillStep step;
  if (text_ended_) {
    step.text_ended = true;
    return step;
  }
  while (step.consumed < bytes.size()) {
    const std::uint8_t next = bytes[step.consumed];
    ++step.consumed;
    if (!held_) {
      held_ = true;
      held_byte_ = next;
      continue;
    }
    const bool end_of_text = next == kEndOfText;
    step.chunk_ended = take(held_byte_, end_of_text);
    if (end_of_text) {
      text_ended_ = true;
      step.text_ended = true;
      return step;
    }
    // Stored before the return below: `next` already counts as consumed, so the caller won't pass
    // it again.
    held_byte_ = next;
    if (step.chunk_ended) return step;
  }
  return step;
}

FillStep ChunkReader::finish() {
  FillStep step;
  if (!text_ended_) {
    step.chunk_ended = take(held_ ? held_byte_ : kEndOfText, true);
    text_ended_ = true;
  }
  step.text_ended = true;
  return step;
}

bool ChunkReader::take(std::uint8_t ch, bool end_of_text) {
  CountingState& s = state_;
  if (!chunk_open_) {
    for (std::int32_t slot = 1; slot <= kSlotCount; ++slot) s.BUF[slot].clear();
    s.I = 1;
    s.J = 1;
    chunk_open_ = true;
  }
  s.CH = ch;
  s.BUF[s.I].append(s.CH);
  ++s.J;
  // J is one past the piece's length, so a piece closes at kPieceLength characters. A carriage
  // return stays in the piece it ends.
  if (end_of_text || s.CH == kCarriageReturn || s.J == kPieceLength + 1) {
    ++s.I;
    s.J = 1;
    if (end_of_text || s.I == kChunkPieces + 1) {
      chunk_open_ = false;
      return true;
    }
  }
  return false;
}

}  // namespace quiblton::counting
