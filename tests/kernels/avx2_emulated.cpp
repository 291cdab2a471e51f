// The AVX2 kernel's own source, compiled with SIMDe for a processor other
// than x86-64 (64-bit Arm): for the tests only, so that the kernel is tested
// there too. Its entries are count_avx2_emulated and
// count_avx2_words_emulated.
#include "kernels/simde_avx512.hpp"

#define count_avx2 count_avx2_emulated
#define count_avx2_words count_avx2_words_emulated
#include "counting/kernels/avx2_kernel.cpp"
