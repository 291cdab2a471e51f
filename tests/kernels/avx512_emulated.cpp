// The AVX-512 kernel's own source, compiled with SIMDe for a processor
// without AVX-512 (on x86-64 with AVX2, or 64-bit Arm): for the tests only,
// so that the kernel is tested where its instructions are missing. Its entries
// are count_avx512_emulated and count_avx512_words_emulated.
#include "kernels/simde_avx512.hpp"

#define count_avx512 count_avx512_emulated
#define count_avx512_words count_avx512_words_emulated
#include "counting/kernels/avx512_kernel.cpp"
