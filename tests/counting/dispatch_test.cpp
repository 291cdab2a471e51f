// The dispatch: the table of kernels built, which of them this processor
// runs, the choice of the fastest and a kernel forced by its name, and the
// processor's features that the choice rests on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "counting/dispatch.hpp"
#include "counting/dispatch_queries.hpp"
#include "counting/kernel.hpp"
#if defined(__aarch64__)
#include "counting/kernels/neon_kernel.hpp"
#endif
#include "kernels/kernels_under_test.hpp"

namespace quiblton::counting {
namespace {

// The table is walked for every kernel: its name names it and forces it
// where the processor runs it, and anything else gives the fastest.
TEST(KernelChoice, EachKernelIsForcedByItsNameWhereTheProcessorRunsIt) {
  const std::vector<KernelKind> supported = supported_kernels();
  ASSERT_FALSE(supported.empty());
  EXPECT_EQ(supported.front(), KernelKind::scalar) << "the scalar kernel runs everywhere";
  for (const KernelEntry& e : built_kernels()) {
    SCOPED_TRACE(e.kernel.name);
    EXPECT_EQ(kernel_name(e.kind), e.kernel.name);
    if (runs_here(e.kind)) {
      EXPECT_EQ(kernel_for(e.kernel.name), e.kind);
      EXPECT_EQ(kernel(e.kind).count, e.kernel.count);
      EXPECT_NE(std::find(supported.begin(), supported.end(), e.kind), supported.end());
    } else {
      EXPECT_EQ(kernel_for(e.kernel.name), supported.back()) << "a kernel this processor lacks";
      EXPECT_EQ(std::find(supported.begin(), supported.end(), e.kind), supported.end());
    }
  }
  EXPECT_EQ(kernel_for(nullptr), supported.back());
  EXPECT_EQ(kernel_for(""), supported.back());
  EXPECT_EQ(kernel_for("slot"), supported.back()) << "the slot engine is no kernel";
  EXPECT_EQ(kernel_for("SCALAR"), supported.back()) << "names are taken as they are written";
}

#if defined(__x86_64__)
// The features read once, without libgcc's detection, against it, one by
// one.
TEST(KernelChoice, TheProcessorsFeaturesAreReadAsTheCompilerReadsThem) {
  __builtin_cpu_init();
  const ProcessorFeatures& f = processor_features();
  EXPECT_EQ(f.popcnt, __builtin_cpu_supports("popcnt") != 0);
#if !defined(__clang__)  // clang does not name it
  EXPECT_EQ(f.lzcnt, __builtin_cpu_supports("lzcnt") != 0);
#endif
  EXPECT_EQ(f.bmi1, __builtin_cpu_supports("bmi") != 0);
  EXPECT_EQ(f.bmi2, __builtin_cpu_supports("bmi2") != 0);
  EXPECT_EQ(f.avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(f.avx512f, __builtin_cpu_supports("avx512f") != 0);
  EXPECT_EQ(f.avx512bw, __builtin_cpu_supports("avx512bw") != 0);
  EXPECT_EQ(f.avx512vbmi, __builtin_cpu_supports("avx512vbmi") != 0);
  EXPECT_EQ(f.avx512vpopcntdq, __builtin_cpu_supports("avx512vpopcntdq") != 0);
  EXPECT_EQ(f.gfni, __builtin_cpu_supports("gfni") != 0);
  EXPECT_EQ(supported_kernels(), supported_kernels(f));
  EXPECT_EQ(kernel_for(nullptr), kernel_for(nullptr, f));
}

// The rule on a processor with every feature a kernel uses, and with each
// one missing in turn: a kernel is offered, and forced by its name, only
// where the processor has everything it uses.
TEST(KernelChoice, AKernelIsOfferedOnlyWithEveryFeatureItUses) {
  constexpr ProcessorFeatures kAll{true, true, true, true, true, true, true, true, true, true};
  struct Row {
    const char* missing;
    bool ProcessorFeatures::*feature;
    KernelKind fastest;
  };
  const Row rows[] = {
      {"nothing", nullptr, KernelKind::avx512},
      {"POPCNT", &ProcessorFeatures::popcnt, KernelKind::scalar},
      {"LZCNT", &ProcessorFeatures::lzcnt, KernelKind::scalar},
      {"BMI1", &ProcessorFeatures::bmi1, KernelKind::scalar},
      {"BMI2", &ProcessorFeatures::bmi2, KernelKind::scalar},
      {"AVX2", &ProcessorFeatures::avx2, KernelKind::scalar},
      {"AVX-512 F", &ProcessorFeatures::avx512f, KernelKind::avx2},
      {"AVX-512 BW", &ProcessorFeatures::avx512bw, KernelKind::avx2},
      {"AVX-512 VBMI", &ProcessorFeatures::avx512vbmi, KernelKind::avx2},
      {"AVX-512 VPOPCNTDQ", &ProcessorFeatures::avx512vpopcntdq, KernelKind::avx2},
      {"GFNI", &ProcessorFeatures::gfni, KernelKind::avx2},
  };
  const std::vector<KernelKind> kinds = {KernelKind::scalar, KernelKind::avx2, KernelKind::avx512};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("without ") + row.missing);
    ProcessorFeatures features = kAll;
    if (row.feature != nullptr) features.*row.feature = false;
    const std::vector<KernelKind> supported(kinds.begin(),
                                            std::find(kinds.begin(), kinds.end(), row.fastest) + 1);
    EXPECT_EQ(supported_kernels(features), supported);
    EXPECT_EQ(kernel_for(nullptr, features), row.fastest);
    EXPECT_EQ(kernel_for("avx512", features), row.fastest);
    EXPECT_EQ(kernel_for("scalar", features), KernelKind::scalar);
  }
  EXPECT_EQ(supported_kernels(ProcessorFeatures{}), std::vector<KernelKind>{KernelKind::scalar});
  EXPECT_EQ(kernel_for("avx2", ProcessorFeatures{}), KernelKind::scalar);
}
#endif

#if defined(__aarch64__)
// Every 64-bit Arm processor has NEON: a build for one counts with the NEON
// kernel, with no processor check, and the engine tests above cover it.
TEST(KernelChoice, ArmBuildsCountWithTheNeonKernel) {
  EXPECT_EQ(supported_kernels().back(), KernelKind::neon);
  EXPECT_EQ(supported_kernels(ProcessorFeatures{}).back(), KernelKind::neon);
  EXPECT_EQ(kernel_for(nullptr), KernelKind::neon);
  EXPECT_STREQ(kernel(KernelKind::neon).name, "neon");
  EXPECT_EQ(kernel(KernelKind::neon).count, count_neon);
  EXPECT_EQ(kernel(KernelKind::neon).count_words, count_neon_words);
}
#endif

}  // namespace
}  // namespace quiblton::counting
