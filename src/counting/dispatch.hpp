#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "counting/engine.hpp"
#include "counting/kernel.hpp"

namespace quiblton::counting {

enum class KernelKind { scalar, avx2, neon };

std::string_view kernel_name(KernelKind kind);

// The kernels this processor can run, the scalar one first.
std::vector<KernelKind> supported_kernels();

// The given kernel, which must be among the supported ones.
const Kernel& kernel(KernelKind kind);

// The kernel for a value of the environment variable QUIBLTON_ENGINE (null
// when it is not set): "scalar" forces the scalar kernel, for tests and
// comparisons; anything else gives the fastest kernel the processor supports.
// The build option QUIBLTON_FORCE_SCALAR makes it always the scalar kernel.
KernelKind kernel_for(const char* setting);

// kernel_for(QUIBLTON_ENGINE), decided once at the first call.
KernelKind chosen_kernel();

// An engine that counts each read as a region with the given kernel.
std::unique_ptr<Engine> make_engine(KernelKind kind);

// The engine the program counts with: make_engine(chosen_kernel()).
std::unique_ptr<Engine> make_engine();

}  // namespace quiblton::counting
