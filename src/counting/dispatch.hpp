#pragma once

#include <memory>

#include "counting/engine.hpp"
#include "counting/kernel.hpp"

// The choice of the kernel the program counts with. What the tests and the
// benchmarks ask besides (the kernels built, which this processor runs, the
// rule on any processor) is in dispatch_queries.hpp.
namespace quiblton::counting {

enum class KernelKind { scalar, avx2, avx512, neon };

// The given kernel, which must be among the supported ones.
const Kernel& kernel(KernelKind kind);

// The kernel for a setting that forces one, which the program takes from
// the environment variable QUIBLTON_ENGINE (null when it is not set): a
// kernel's name forces that kernel when this processor runs it, for tests
// and comparisons; anything else gives the fastest kernel the processor
// supports. The build option QUIBLTON_FORCE_SCALAR makes it always the
// scalar kernel.
KernelKind kernel_for(const char* setting);

// An engine that counts each read as a region with the given kernel.
std::unique_ptr<Engine> make_engine(KernelKind kind);
std::unique_ptr<Engine> make_engine(const Kernel& kernel);

// For the tests of the count loops: the kernel of a count that no setting
// forces, kernel_for(nullptr), and an engine with it.
KernelKind chosen_kernel();
std::unique_ptr<Engine> make_engine();

}  // namespace quiblton::counting
