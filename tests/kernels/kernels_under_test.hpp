#pragma once

// The kernels the tests and the engine fuzz target run: every kernel of the
// build that this processor runs, and the kernels it lacks compiled again for
// the tests with their instructions emulated (SIMDe), so that every kernel is
// tested on every machine. The program never links an emulated kernel. And
// a kernel printed by its name in any test's failure.
#include <ostream>
#include <string>
#include <vector>

#include "counting/dispatch_queries.hpp"
#include "counting/kernel.hpp"

namespace quiblton::counting {

// So that a test's failure names the kernel.
inline void PrintTo(KernelKind kind, std::ostream* out) { *out << kernel_name(kind); }

}  // namespace quiblton::counting

namespace quiblton::counting::testing {

struct KernelUnderTest {
  KernelKind kind;       // the kernel whose source it is
  const Kernel* kernel;  // the program's entry, or the emulated copy's
  bool emulated;
  // Whether this processor runs it: false only for a kernel that has no
  // emulation running here either, whose tests then say they are skipped.
  bool runs;
  std::string label;  // as the tests are named: "avx2", "avx512_emulated"
};

// Every built kernel the processor runs, then each emulated copy whose own
// instructions it has (also where it runs the kernel natively), then any
// built kernel that runs neither way.
const std::vector<KernelUnderTest>& kernels_under_test();

// Which kernels run here natively, which emulated and which not at all, in
// one line.
std::string kernels_under_test_summary();

}  // namespace quiblton::counting::testing
