#pragma once

#include <cstdint>
#include <span>

#include "counting/counters.hpp"

namespace quiblton::counting {

// Where the count stands after one read of the file.
struct Progress {
  Counters at_chunk_end;     // the counters at the last chunk end so far
  bool chunk_ended = false;  // at least one chunk ended within this read
  bool text_ended = false;   // the end-of-text test came true: read no further
};

// A counting engine takes the file's bytes in the order read, in reads of
// any size, and tracks the pieces and chunks of the text. Every engine gives
// exactly the counters of the line-slot engine at every chunk end.
class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  virtual ~Engine() = default;

  // The bytes of the next read. Once text_ended has been returned, further
  // bytes are ignored.
  virtual Progress feed(std::span<const std::uint8_t> bytes) = 0;

  // Whether the reads fed from now on must report their chunk ends, as at
  // the start. When not, an engine may leave them out (chunk_ended false,
  // at_chunk_end stale) and count faster; the end of the text and the totals
  // are reported all the same, and the next read wanted reports its own.
  virtual void want_chunk_ends(bool wanted) { static_cast<void>(wanted); }

  // No chunk end is wanted from now on, only the end of the text and the
  // totals: no progress block is drawn before them. An engine may then count
  // the words alone, and report no chunk end until the totals whatever
  // want_chunk_ends() says. For the rest of the count.
  virtual void want_totals_only() {}

  // The read position is at the physical end of the file. The last chunk
  // ends here; the result has text_ended set and the totals at_chunk_end.
  virtual Progress finish() = 0;
};

}  // namespace quiblton::counting
