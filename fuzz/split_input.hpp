#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// How the engine targets read their input: the first byte says how many of
// the next bytes (0 to 7) are read sizes, the rest is the file. Each file is
// fed in those sizes over and over, then whole, then a byte at a time.
struct SplitInput {
  std::span<const std::uint8_t> file;
  std::vector<std::vector<std::size_t>> splits;
};

inline SplitInput split_input(const std::uint8_t* data, std::size_t size) {
  const std::size_t header = std::min<std::size_t>(data[0] % 8, size - 1);
  std::vector<std::size_t> reads(data + 1, data + 1 + header);
  if (std::none_of(reads.begin(), reads.end(), [](std::size_t r) { return r > 0; })) {
    reads.push_back(1);
  }
  SplitInput input{std::span<const std::uint8_t>(data + 1 + header, size - 1 - header), {}};
  input.splits = {reads, {input.file.size() + 1}, {1}};
  return input;
}
