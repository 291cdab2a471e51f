#include "counting/dispatch.hpp"

#include <cstdlib>
#include <cstring>

#include "counting/region_engine.hpp"
#include "counting/scalar_kernel.hpp"

#if QUIBLTON_AVX2_KERNEL
#include <cpuid.h>

#include "counting/avx2_kernel.hpp"
#endif
#if QUIBLTON_NEON_KERNEL
#include "counting/neon_kernel.hpp"
#endif

namespace quiblton::counting {
namespace {

#if QUIBLTON_AVX2_KERNEL
// Not every compiler's __builtin_cpu_supports knows LZCNT: CPUID leaf
// 0x80000001, ECX bit 5.
bool has_lzcnt() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000001U, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1U << 5)) != 0;
}
#endif

bool has_avx2() {
#if QUIBLTON_AVX2_KERNEL
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") && has_lzcnt();
#else
  return false;
#endif
}

constexpr Kernel kScalar{"scalar", count_scalar};
#if QUIBLTON_AVX2_KERNEL
constexpr Kernel kAvx2{"avx2", count_avx2};
#endif
#if QUIBLTON_NEON_KERNEL
constexpr Kernel kNeon{"neon", count_neon};
#endif

}  // namespace

std::string_view kernel_name(KernelKind kind) {
  switch (kind) {
    case KernelKind::scalar:
      return "scalar";
    case KernelKind::avx2:
      return "avx2";
    case KernelKind::neon:
      return "neon";
  }
  return "unknown";
}

std::vector<KernelKind> supported_kernels() {
  std::vector<KernelKind> kinds{KernelKind::scalar};
  if (has_avx2()) kinds.push_back(KernelKind::avx2);
#if QUIBLTON_NEON_KERNEL
  kinds.push_back(KernelKind::neon);
#endif
  return kinds;
}

const Kernel& kernel(KernelKind kind) {
  switch (kind) {
    case KernelKind::scalar:
      return kScalar;
    case KernelKind::avx2:
#if QUIBLTON_AVX2_KERNEL
      if (has_avx2()) return kAvx2;
#endif
      break;
    case KernelKind::neon:
#if QUIBLTON_NEON_KERNEL
      return kNeon;
#endif
      break;
  }
  std::abort();
}

KernelKind kernel_for(const char* setting) {
#if QUIBLTON_FORCE_SCALAR
  static_cast<void>(setting);
  return KernelKind::scalar;
#else
  if (setting != nullptr && std::strcmp(setting, "scalar") == 0) return KernelKind::scalar;
#if QUIBLTON_NEON_KERNEL
  return KernelKind::neon;
#else
  return has_avx2() ? KernelKind::avx2 : KernelKind::scalar;
#endif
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
