#include "counting/dispatch.hpp"

#include <cstdlib>

#include "counting/dispatch_queries.hpp"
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
// Left undefined on the other path, where #if reads it as 0 and read_features uses CPUID itself.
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
  f.popcnt = CPU_FEATURE_ACTIVE(POPCNT);
  f.lzcnt = CPU_FEATURE_ACTIVE(LZCNT);
  f.bmi1 = CPU_FEATURE_ACTIVE(BMI1);
  f.bmi2 = CPU_FEATURE_ACTIVE(BMI2);
  f.avx2 = CPU_FEATURE_ACTIVE(AVX2);
  f.avx512f = CPU_FEATURE_ACTIVE(AVX512F);
  f.avx512bw = CPU_FEATURE_ACTIVE(AVX512BW);
  f.avx512vbmi = CPU_FEATURE_ACTIVE(AVX512_VBMI);
  f.avx512vpopcntdq = CPU_FEATURE_ACTIVE(AVX512_VPOPCNTDQ);
  f.gfni = CPU_FEATURE_ACTIVE(GFNI);
#elif QUIBLTON_AVX2_KERNEL || QUIBLTON_AVX512_KERNEL
  // Four CPUID instructions and the register state the system enabled.
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  if (a < 7) return f;
  __cpuid(1, a, b, c, d);
  f.popcnt = (c >> 23 & 1) != 0;
  unsigned enabled = 0;
  if ((c >> 27 & 1) != 0) {  // the system saves some registers: xgetbv says which
    unsigned high = 0;
    __asm__("xgetbv" : "=a"(enabled), "=d"(high) : "c"(0));
  }
  const bool ymm = (c >> 28 & 1) != 0 && (enabled & 0x06) == 0x06;  // AVX, the SSE and AVX state
  const bool zmm = ymm && (enabled & 0xE6) == 0xE6;  // and the mask and upper ZMM state
  __cpuid_count(7, 0, a, b, c, d);
  f.bmi1 = (b >> 3 & 1) != 0;
  f.avx2 = ymm && (b >> 5 & 1) != 0;
  f.bmi2 = (b >> 8 & 1) != 0;
  f.avx512f = zmm && (b >> 16 & 1) != 0;
  f.avx512bw = zmm && (b >> 30 & 1) != 0;
  f.avx512vbmi = zmm && (c >> 1 & 1) != 0;
  f.gfni = (c >> 8 & 1) != 0;
  f.avx512vpopcntdq = zmm && (c >> 14 & 1) != 0;
  __cpuid(0x80000001U, a, b, c, d);
  f.lzcnt = (c >> 5 & 1) != 0;
#endif
  return f;
}

// What each kernel's source is compiled for (src/counting/CMakeLists.txt).
bool on_any(const ProcessorFeatures&) { return true; }
[[maybe_unused]] bool with_avx2(const ProcessorFeatures& f) {
  return f.avx2 && f.bmi1 && f.bmi2 && f.popcnt && f.lzcnt;
}
// VBMI for the table lookup (_mm512_permutex2var_epi8), GFNI and VPOPCNTDQ
// for the CRs.
[[maybe_unused]] bool with_avx512(const ProcessorFeatures& f) {
  return with_avx2(f) && f.avx512f && f.avx512bw && f.avx512vbmi && f.avx512vpopcntdq && f.gfni;
}

constexpr KernelEntry kKernels[] = {
    {KernelKind::scalar, {"scalar", count_scalar, count_scalar_words}, on_any},
#if QUIBLTON_AVX2_KERNEL
    {KernelKind::avx2, {"avx2", count_avx2, count_avx2_words}, with_avx2},
#endif
#if QUIBLTON_AVX512_KERNEL
    {KernelKind::avx512, {"avx512", count_avx512, count_avx512_words}, with_avx512},
#endif
#if QUIBLTON_NEON_KERNEL
    // Every 64-bit Arm processor has NEON.
    {KernelKind::neon, {"neon", count_neon, count_neon_words}, on_any},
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
  // Initialised once, even when several threads make the first call together.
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

std::vector<KernelKind> supported_kernels(const ProcessorFeatures& features) {
  std::vector<KernelKind> kinds;
  for (const KernelEntry& e : kKernels) {
    if (e.runs_on(features)) kinds.push_back(e.kind);
  }
  return kinds;
}

std::vector<KernelKind> supported_kernels() { return supported_kernels(processor_features()); }

const Kernel& kernel(KernelKind kind) {
  const KernelEntry* e = entry(kind);
  // Running a kernel the processor lacks would end in an illegal instruction, so an unsupported
  // kind stops the program here; ask runs_here first.
  if (e == nullptr || !e->runs_on(processor_features())) std::abort();
  return e->kernel;
}

KernelKind kernel_for(const char* setting, const ProcessorFeatures& features) {
#if QUIBLTON_FORCE_SCALAR
  static_cast<void>(setting);
  static_cast<void>(features);
  return KernelKind::scalar;
#else
  const std::string_view wanted = setting != nullptr ? setting : "";
  KernelKind fastest = KernelKind::scalar;
  for (const KernelEntry& e : kKernels) {
    if (!e.runs_on(features)) continue;
    if (e.kernel.name == wanted) return e.kind;
    fastest = e.kind;
  }
  return fastest;
#endif
}

KernelKind kernel_for(const char* setting) { return kernel_for(setting, processor_features()); }

KernelKind chosen_kernel() { return kernel_for(nullptr); }

std::unique_ptr<Engine> make_engine(KernelKind kind) { return make_engine(kernel(kind)); }

std::unique_ptr<Engine> make_engine(const Kernel& kernel) {
  return std::make_unique<RegionEngine>(kernel);
}

std::unique_ptr<Engine> make_engine() { return make_engine(chosen_kernel()); }

}  // namespace quiblton::counting
