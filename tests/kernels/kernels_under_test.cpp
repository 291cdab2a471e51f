#include "kernels/kernels_under_test.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if QUIBLTON_AVX512_EMULATED
namespace quiblton::counting {
// kernels/avx512_emulated.cpp: the AVX-512 kernel's source through SIMDe.
KernelResult count_avx512_emulated(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                                   KernelTally& tally);
}  // namespace quiblton::counting
#endif

namespace quiblton::counting::testing {
namespace {

struct Emulation {
  KernelKind kind;
  Kernel kernel;
  // The kernel whose processor test the emulation's own instructions pass:
  // it is built with that kernel's flags.
  KernelKind runs_where;
};

// Every emulated kernel of this build (none but on x86-64).
const std::vector<Emulation>& emulations() {
  static const std::vector<Emulation> built = {
#if QUIBLTON_AVX512_EMULATED
    {KernelKind::avx512, {"avx512_emulated", count_avx512_emulated}, KernelKind::avx2},
#endif
  };
  return built;
}

std::vector<KernelUnderTest> list_kernels() {
  std::vector<KernelUnderTest> natives, emulated, missing;
  for (const Emulation& e : emulations()) {
    if (runs_here(e.runs_where)) {
      emulated.push_back({e.kind, &e.kernel, true, true, e.kernel.name});
    }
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
    std::string& names = !k.runs ? missing : k.emulated ? emulated : native;
    names += (names.empty() ? "" : ", ") + std::string(kernel_name(k.kind));
  }
  const auto or_none = [](const std::string& names) { return names.empty() ? "none" : names; };
  return "kernels run natively: " + or_none(native) + "; emulated (SIMDe): " + or_none(emulated) +
         "; not run: " + or_none(missing);
}

}  // namespace quiblton::counting::testing
