#pragma once

#include <cstdint>

namespace quiblton::counting {

// The counters the progress block shows. 64-bit, so that a file of many GiB
// never wraps into a negative size or percentage.
struct Counters {
  std::int64_t COUNT = 0;   // words: maximal runs of 0-9, A-Z, a-z in the text read
  std::int64_t COUNT2 = 0;  // characters read (1 for an empty file: the end-of-text mark)

  bool operator==(const Counters&) const = default;
};

}  // namespace quiblton::counting
