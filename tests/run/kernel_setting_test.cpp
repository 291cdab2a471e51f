// The kernel the program counts with comes from the environment variable
// QUIBLTON_ENGINE, which the run reads and hands to the dispatch.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "counting/dispatch.hpp"
#include "counting/dispatch_queries.hpp"
#include "kernels/kernels_under_test.hpp"
#include "run/run.hpp"

namespace quiblton::run {
namespace {

using counting::KernelKind;

void set_engine(const char* value) {
#if defined(_WIN32)
  _putenv_s("QUIBLTON_ENGINE", value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv("QUIBLTON_ENGINE", value, 1);
  } else {
    unsetenv("QUIBLTON_ENGINE");
  }
#endif
}

// Each built kernel's name forces it where this processor runs it; unset or
// unknown, the program counts with the fastest. Where the fastest is not the
// scalar kernel, the setting "scalar" shows that the variable is read.
TEST(KernelSetting, TheEnvironmentsQuibltonEngineChoosesTheKernel) {
  const KernelKind fastest = counting::supported_kernels().back();
  for (const counting::KernelEntry& e : counting::built_kernels()) {
    SCOPED_TRACE(e.kernel.name);
    set_engine(e.kernel.name);
    EXPECT_EQ(kernel_from_environment(), counting::runs_here(e.kind) ? e.kind : fastest);
  }
  set_engine("no such kernel");
  EXPECT_EQ(kernel_from_environment(), fastest);
  set_engine(nullptr);
  EXPECT_EQ(kernel_from_environment(), fastest);
}

}  // namespace
}  // namespace quiblton::run
