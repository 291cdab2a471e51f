#pragma once

// <immintrin.h> on a processor other than x86-64, for the x86 kernels'
// sources compiled with SIMDe (tests/kernels): SIMDe's intrinsics under the
// compiler's names, and the mask type the compiler's own header declares.
#include "kernels/simde_avx512.hpp"

typedef simde__mmask64 __mmask64;
