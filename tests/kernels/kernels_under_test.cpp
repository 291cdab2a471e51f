/*
 * Builds the list of kernels the tests run, once, and words it as one line. Emulated entries,
 * present only where the build's macros ask for them, are gathered first; the program's own
 * kernels are then sorted against them into those that run here and those that run neither way.
 * List entries point at kernels instead of copying them, so what they point into has to outlive
 * the list.
 */
#include "kernels/kernels_under_test.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quiblton::counting {
// The x86 kernels' sources through SIMDe (avx2_emulated.cpp, avx512_emulated.cpp).
KernelResult count_avx2_emulated(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                                 KernelTally& tally);
KernelResult count_avx2_words_emulated(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                                       KernelTally& tally);
KernelResult count_avx512_emulated(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                                   KernelTally& tally);
KernelResult count_avx512_words_emulated(const std::uint8_t* bytes, std::size_t size,
                                         bool find_mark, KernelTally& tally);
}  // namespace quiblton::counting

namespace quiblton::counting::testing {
namespace {

struct Emulation {
  KernelKind kind;
  Kernel kernel;
};

// Every emulated kernel of this build.
const std::vector<Emulation>& emulations() {
  // Static because list_kernels() keeps the address of each row's kernel; a local vector would
  // leave those pointers dangling. It is empty when neither macro is set.
  static const std::vector<Emulation> built = {
#if QUIBLTON_AVX2_EMULATED
    {KernelKind::avx2, {"avx2_emulated", count_avx2_emulated, count_avx2_words_emulated}},
#endif
#if QUIBLTON_AVX512_EMULATED
    {KernelKind::avx512, {"avx512_emulated", count_avx512_emulated, count_avx512_words_emulated}},
#endif
  };
  return built;
}

// Whether this processor has the instructions the emulations are built for:
// on x86-64 the AVX2 kernel's, whose flags they are built with.
bool emulations_run_here() {
#if defined(__x86_64__) || defined(_M_X64)
  return runs_here(KernelKind::avx2);
#else
  return true;
#endif
}

std::vector<KernelUnderTest> list_kernels() {
  std::vector<KernelUnderTest> natives, emulated, missing;
  for (const Emulation& e : emulations()) {
    if (emulations_run_here()) emulated.push_back({e.kind, &e.kernel, true, true, e.kernel.name});
  }
  for (const KernelEntry& e : built_kernels()) {
    if (runs_here(e.kind)) {
      natives.push_back({e.kind, &e.kernel, false, true, e.kernel.name});
    } else if (std::none_of(emulated.begin(), emulated.end(),
                            [&e](const KernelUnderTest& k) { return k.kind == e.kind; })) {
      missing.push_back({e.kind, &e.kernel, false, false, e.kernel.name});
    }
  }
  natives.insert(natives.end(), emulated.begin(), emulated.end());
  natives.insert(natives.end(), missing.begin(), missing.end());
  return natives;
}

}  // namespace

const std::vector<KernelUnderTest>& kernels_under_test() {
  static const std::vector<KernelUnderTest> kernels = list_kernels();
  return kernels;
}

std::string kernels_under_test_summary() {
  std::string native, emulated, missing;
  for (const KernelUnderTest& k : kernels_under_test()) {
    // Whether it runs is asked first: a missing kernel also has emulated false and would otherwise
    // be named among the native ones.
    std::string& names = !k.runs ? missing : k.emulated ? emulated : native;
    names += (names.empty() ? "" : ", ") + k.label;
  }
  // A group without kernels reads "none", so that no part of the line is left blank.
  const auto or_none = [](const std::string& names) { return names.empty() ? "none" : names; };
  return "kernels run natively: " + or_none(native) +
         "; emulated with SIMDe: " + or_none(emulated) + "; not run: " + or_none(missing);
}

}  // namespace quiblton::counting::testing
