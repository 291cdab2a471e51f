#pragma once

#include <cstddef>
#include <cstdint>

// What a counting kernel is: the loops over the bytes of a region, one for
// the whole tally and one for the words alone, that the dispatch chooses once
// for the processor (scalar everywhere, AVX2 and AVX-512 on x86-64, NEON on
// aarch64). Everything else about regions is shared code.
//
// A kernel's source is built with its own instruction-set flags, so this
// header holds only plain data and a function pointer.
namespace quiblton::counting {

// What a kernel finds in the bytes it is given, counted as if nothing came
// before them. Offsets are from the first byte given.
struct KernelTally {
  std::uint64_t word_starts = 0;  // runs of word characters begun, one at byte 0 included
  std::uint64_t cr_count = 0;
  std::uint64_t first_cr = 0;  // offsets, meaningful when cr_count > 0
  std::uint64_t last_cr = 0;
  // Pieces ended at the CRs if a piece began at byte 0: every CR ends one,
  // and a stretch of g characters up to a CR makes (g - 1) / 253 cuts
  // before it.
  std::uint64_t cr_pieces = 0;
};

// The offsets of the first and the last CR in a kernel before it finds one:
// no first CR yet, and a last CR at offset -1, as if one lay before the
// first byte, so that the stretch up to the first CR counts from byte 0.
inline constexpr std::uint64_t kNoCrYet = ~std::uint64_t{0};

enum class KernelResult {
  counted,     // the tally holds the counts of every byte given
  holds_mark,  // a byte 26 was among them and the test was asked for: tally untouched
};

// Counts `size` bytes (0 included). With find_mark, bytes holding a 26 are
// not counted and the result says so; the caller cuts them before the mark
// and counts again without the test.
using KernelFunction = KernelResult (*)(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                                        KernelTally& tally);

struct Kernel {
  const char* name;
  KernelFunction count;
  // The same for the word starts alone (and a 26, with find_mark): the rest
  // of the tally is left 0. For the counts no chunk end is wanted of.
  KernelFunction count_words;
};

}  // namespace quiblton::counting
