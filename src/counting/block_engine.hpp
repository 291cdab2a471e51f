#pragma once

#include <cstdint>
#include <span>

#include "counting/block_scan.hpp"
#include "counting/engine.hpp"

namespace quiblton::counting {

// An engine that scans each read whole with a block kernel and keeps only
// counters: where pieces and chunks end follows from the positions of CR and
// of the cuts. The scalar and the AVX2 engines differ only in their kernel.
class BlockEngine final : public Engine {
 public:
  explicit BlockEngine(scan::Kernel kernel) : kernel_(kernel) {}

  Progress feed(std::span<const std::uint8_t> bytes) override;
  Progress finish() override;

 private:
  void end_text();

  scan::Kernel kernel_;
  scan::State state_;
  std::int64_t characters_ = 0;  // characters read so far
  bool started_ = false;         // the first byte of the file has been read
  bool ended_ = false;
  // A chunk that ended on the last byte of the previous read: the next byte
  // decides whether the text ends there too, and with it whether an open
  // run counts, so it is reported with the next read.
  bool held_ = false;
  Counters held_counters_;
  Counters at_chunk_end_;
};

}  // namespace quiblton::counting
