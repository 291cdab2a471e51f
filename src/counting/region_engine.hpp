#pragma once

#include <span>

#include "counting/engine.hpp"
#include "counting/kernel.hpp"
#include "counting/region.hpp"

namespace quiblton::counting {

// An engine that takes each read as a region: summarised by the kernel,
// folded, and its last chunk end found by walking only its last few KiB.
class RegionEngine final : public Engine {
 public:
  explicit RegionEngine(const Kernel& kernel) : kernel_(kernel) {}

  Progress feed(std::span<const std::uint8_t> bytes) override;
  Progress finish() override;
  // Without them a read is summarised whole, its last few KiB not walked.
  void want_chunk_ends(bool wanted) override { chunk_ends_wanted_ = wanted; }
  // The reads are summarised for their words alone.
  void want_totals_only() override { totals_only_ = true; }

 private:
  const Kernel& kernel_;
  TextState state_;
  bool ended_ = false;
  bool chunk_ends_wanted_ = true;
  bool totals_only_ = false;
  // A chunk that ended on the last byte of the previous read: the next byte
  // decides whether the text ends there too, and with it whether an open
  // run counts, so it is reported with the next read.
  bool held_ = false;
  Counters held_counters_;
  Counters at_chunk_end_;
};

}  // namespace quiblton::counting
