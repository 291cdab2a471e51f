#include "counting/dispatch.hpp"

#include <cstdlib>
#include <cstring>

#include "counting/block_engine.hpp"
#include "counting/scalar_engine.hpp"

#if QUIBLTON_AVX2_ENGINE
#include <cpuid.h>

#include "counting/avx2_engine.hpp"
#endif
#if QUIBLTON_NEON_KERNEL
#include "counting/neon_kernel.hpp"
#endif

namespace quiblton::counting {
namespace {

#if QUIBLTON_AVX2_ENGINE
// Not every compiler's __builtin_cpu_supports knows LZCNT: CPUID leaf
// 0x80000001, ECX bit 5.
bool has_lzcnt() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000001U, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1U << 5)) != 0;
}
#endif

bool has_avx2() {
#if QUIBLTON_AVX2_ENGINE
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") && has_lzcnt();
#else
  return false;
#endif
}

}  // namespace

std::string_view engine_name(EngineKind kind) {
  switch (kind) {
    case EngineKind::slot:
      return "slot";
    case EngineKind::scalar:
      return "scalar";
    case EngineKind::avx2:
      return "avx2";
    case EngineKind::neon:
      return "neon";
  }
  return "unknown";
}

std::vector<EngineKind> supported_engines() {
  std::vector<EngineKind> kinds{EngineKind::slot, EngineKind::scalar};
  if (has_avx2()) kinds.push_back(EngineKind::avx2);
#if QUIBLTON_NEON_KERNEL
  kinds.push_back(EngineKind::neon);
#endif
  return kinds;
}

std::unique_ptr<Engine> make_engine(EngineKind kind) {
  switch (kind) {
    case EngineKind::slot:
      return make_slot_engine();
    case EngineKind::scalar:
      return make_scalar_engine();
    case EngineKind::avx2:
#if QUIBLTON_AVX2_ENGINE
      if (has_avx2()) return std::make_unique<BlockEngine>(scan_avx2);
#endif
      break;
    case EngineKind::neon:
#if QUIBLTON_NEON_KERNEL
      return std::make_unique<BlockEngine>(scan_neon);
#endif
      break;
  }
  std::abort();
}

EngineKind engine_for(const char* setting) {
#if QUIBLTON_FORCE_SCALAR
  static_cast<void>(setting);
  return EngineKind::scalar;
#else
  if (setting != nullptr && std::strcmp(setting, "scalar") == 0) return EngineKind::scalar;
#if QUIBLTON_NEON_KERNEL
  return EngineKind::neon;
#else
  return has_avx2() ? EngineKind::avx2 : EngineKind::scalar;
#endif
#endif
}

EngineKind chosen_engine() {
  static const EngineKind kind = engine_for(std::getenv("QUIBLTON_ENGINE"));
  return kind;
}

std::unique_ptr<Engine> make_engine() { return make_engine(chosen_engine()); }

}  // namespace quiblton::counting
