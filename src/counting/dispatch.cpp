#include "counting/dispatch.hpp"

#include <cstdlib>

#include "counting/kernels/scalar_kernel.hpp"
#include "counting/region_engine.hpp"

#if QUIBLTON_AVX2_KERNEL
#include "counting/kernels/avx2_kernel.hpp"
#endif
#if QUIBLTON_AVX512_KERNEL
#include "counting/kernels/avx512_kernel.hpp"
#endif
#if QUIBLTON_NEON_KERNEL
#include "counting/kernels/neon_kernel.hpp"
#endif

#if QUIBLTON_AVX2_KERNEL || QUIBLTON_AVX512_KERNEL
#if __has_include(<sys/platform/x86.h>)
// glibc has asked the processor already, before main: reading its answers
// costs no CPUID, which is slow in a virtual machine. The header is C, with
// _Bool, which clang does not know in C++.
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define QUIBLTON_GLIBC_FEATURES 1
#else
#include <cpuid.h>
#endif
#endif

namespace quiblton::counting {
namespace {

ProcessorFeatures read_features() {
  ProcessorFeatures f;
#if QUIBLTON_GLIBC_FEATURES
  // Active: the processor has it and the system enabled its registers.
  f.avx2 = CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2) &&
           CPU_FEATURE_ACTIVE(POPCNT) && CPU_FEATURE_ACTIVE(LZCNT);
  f.avx512 = f.avx2 && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
             CPU_FEATURE_ACTIVE(AVX512_VBMI) && CPU_FEATURE_ACTIVE(AVX512_VPOPCNTDQ) &&
             CPU_FEATURE_ACTIVE(GFNI);
#elif QUIBLTON_AVX2_KERNEL || QUIBLTON_AVX512_KERNEL
  // Four CPUID instructions and the register state the system enabled.
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  if (a < 7) return f;
  __cpuid(1, a, b, c, d);
  const bool popcnt = (c >> 23 & 1) != 0;
  const bool xsave_enabled = (c >> 27 & 1) != 0;
  const bool avx = (c >> 28 & 1) != 0;
  if (!xsave_enabled || !avx) return f;
  unsigned enabled = 0, high = 0;
  __asm__("xgetbv" : "=a"(enabled), "=d"(high) : "c"(0));
  const bool ymm = (enabled & 0x06) == 0x06;  // SSE and AVX state
  const bool zmm = (enabled & 0xE6) == 0xE6;  // and the mask and upper ZMM state
  __cpuid_count(7, 0, a, b, c, d);
  const unsigned b7 = b;
  const unsigned c7 = c;
  __cpuid(0x80000001U, a, b, c, d);
  const bool lzcnt = (c >> 5 & 1) != 0;
  f.avx2 = ymm && popcnt && lzcnt && (b7 >> 3 & 1) != 0 && (b7 >> 5 & 1) != 0 &&
           (b7 >> 8 & 1) != 0;                                               // BMI1, AVX2, BMI2
  f.avx512 = f.avx2 && zmm && (b7 >> 16 & 1) != 0 && (b7 >> 30 & 1) != 0 &&  // F, BW
             (c7 >> 1 & 1) != 0 && (c7 >> 14 & 1) != 0 &&
             (c7 >> 8 & 1) != 0;  // VBMI, VPOPCNTDQ, GFNI
#endif
  return f;
}

bool on_any(const ProcessorFeatures&) { return true; }
[[maybe_unused]] bool with_avx2(const ProcessorFeatures& f) { return f.avx2; }
[[maybe_unused]] bool with_avx512(const ProcessorFeatures& f) { return f.avx512; }

constexpr KernelEntry kKernels[] = {
    {KernelKind::scalar, {"scalar", count_scalar}, on_any},
#if QUIBLTON_AVX2_KERNEL
    {KernelKind::avx2, {"avx2", count_avx2}, with_avx2},
#endif
#if QUIBLTON_AVX512_KERNEL
    {KernelKind::avx512, {"avx512", count_avx512}, with_avx512},
#endif
#if QUIBLTON_NEON_KERNEL
    // Every 64-bit Arm processor has NEON.
    {KernelKind::neon, {"neon", count_neon}, on_any},
#endif
};

const KernelEntry* entry(KernelKind kind) {
  for (const KernelEntry& e : kKernels) {
    if (e.kind == kind) return &e;
  }
  return nullptr;
}

}  // namespace

const ProcessorFeatures& processor_features() {
  static const ProcessorFeatures features = read_features();
  return features;
}

std::span<const KernelEntry> built_kernels() { return kKernels; }

bool runs_here(KernelKind kind) {
  const KernelEntry* e = entry(kind);
  return e != nullptr && e->runs_on(processor_features());
}

std::string_view kernel_name(KernelKind kind) {
  const KernelEntry* e = entry(kind);
  return e != nullptr ? e->kernel.name : "not built";
}

std::vector<KernelKind> supported_kernels() {
  std::vector<KernelKind> kinds;
  for (const KernelEntry& e : kKernels) {
    if (e.runs_on(processor_features())) kinds.push_back(e.kind);
  }
  return kinds;
}

const Kernel& kernel(KernelKind kind) {
  const KernelEntry* e = entry(kind);
  if (e == nullptr || !e->runs_on(processor_features())) std::abort();
  return e->kernel;
}

KernelKind kernel_for(const char* setting) {
#if QUIBLTON_FORCE_SCALAR
  static_cast<void>(setting);
  return KernelKind::scalar;
#else
  const std::string_view wanted = setting != nullptr ? setting : "";
  KernelKind fastest = KernelKind::scalar;
  for (const KernelEntry& e : kKernels) {
    if (!e.runs_on(processor_features())) continue;
    if (e.kernel.name == wanted) return e.kind;
    fastest = e.kind;
  }
  return fastest;
#endif
}

KernelKind chosen_kernel() {
  static const KernelKind kind = kernel_for(std::getenv("QUIBLTON_ENGINE"));
  return kind;
}

std::unique_ptr<Engine> make_engine(KernelKind kind) {
  return std::make_unique<RegionEngine>(kernel(kind));
}

std::unique_ptr<Engine> make_engine() { return make_engine(chosen_kernel()); }

}  // namespace quiblton::counting
