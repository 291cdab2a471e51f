#pragma once

// The AVX-512 intrinsics on a processor without AVX-512: SIMDe's, under the
// compiler's names (its native aliases), on AVX2 or NEON. SIMDe 0.7.4 lacks
// three the AVX-512 kernel uses: those are written here from SIMDe's own
// pieces, as macros since their last operands must be constants, in place
// of the compiler's own (which an x86-64 compiler declares whatever the
// flags).
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#include <simde/x86/gfni.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quiblton::counting::emulation {

// Bytes k of `at` with bit k of the mask set, the others 0; no byte of the
// others is read.
static inline simde__m512i maskz_loadu_epi8(simde__mmask64 mask, const void* at) {
  std::uint8_t bytes[64] = {};
  for (std::size_t k = 0; k < 64; ++k) {
    if ((mask >> k & 1) != 0) std::memcpy(bytes + k, static_cast<const std::uint8_t*>(at) + k, 1);
  }
  return simde_mm512_loadu_si512(bytes);
}

// The indices i + shift, for a and b's 32 elements in a row (b first).
static inline simde__m512i shifted_indices(int shift) {
  return simde_mm512_add_epi32(
      simde_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
      simde_mm512_set1_epi32(shift));
}

}  // namespace quiblton::counting::emulation

// In each 128-bit lane, the lanes of a and b in a row (b the low half)
// shifted right by n bytes: the AVX2 form on each half.
#undef _mm512_alignr_epi8
#define _mm512_alignr_epi8(a, b, n)                                                        \
  simde_mm512_inserti64x4(                                                                 \
      simde_mm512_castsi256_si512(simde_mm256_alignr_epi8(                                 \
          simde_mm512_extracti64x4_epi64(a, 0), simde_mm512_extracti64x4_epi64(b, 0), n)), \
      simde_mm256_alignr_epi8(simde_mm512_extracti64x4_epi64(a, 1),                        \
                              simde_mm512_extracti64x4_epi64(b, 1), n),                    \
      1)

// The 32 elements of a and b in a row (b first) shifted down by n, the
// elements whose mask bit is clear 0.
#undef _mm512_maskz_alignr_epi32
#define _mm512_maskz_alignr_epi32(k, a, b, n) \
  simde_mm512_maskz_permutex2var_epi32(k, b, ::quiblton::counting::emulation::shifted_indices(n), a)

#undef _mm512_maskz_loadu_epi8
#define _mm512_maskz_loadu_epi8(k, at) ::quiblton::counting::emulation::maskz_loadu_epi8(k, at)
