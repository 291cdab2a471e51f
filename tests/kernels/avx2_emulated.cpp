// The AVX2 kernel's own source, compiled with SIMDe for a processor other
// than x86-64 (64-bit Arm): for the tests only, so that the kernel is tested
// there too. Its entry is count_avx2_emulated.
#include "kernels/simde_avx512.hpp"

#define count_avx2 count_avx2_emulated
#include "counting/kernels/avx2_kernel.cpp"
