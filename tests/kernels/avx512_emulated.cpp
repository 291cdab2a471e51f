// The AVX-512 kernel's own source, compiled for a processor with AVX2 and
// without AVX-512 through SIMDe: for the tests only, so that the kernel is
// tested where its instructions are missing. Its entry is
// count_avx512_emulated.
#include "kernels/simde_avx512.hpp"

#define count_avx512 count_avx512_emulated
#include "counting/kernels/avx512_kernel.cpp"
