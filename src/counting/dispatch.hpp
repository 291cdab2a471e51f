#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "counting/engine.hpp"
#include "counting/kernel.hpp"

namespace quiblton::counting {

enum class KernelKind { scalar, avx2, avx512, neon };

// What the processor offers the kernels, read once at the first question.
struct ProcessorFeatures {
  bool avx2 = false;  // with BMI1, BMI2, POPCNT and LZCNT, and the registers enabled
  // AVX-512 F, BW, VBMI and VPOPCNTDQ, and GFNI, with the above and the
  // registers enabled: every processor with AVX-512 since 2019 has them.
  bool avx512 = false;
};
const ProcessorFeatures& processor_features();

// One kernel of this build: its kind, its name (also the setting that
// forces it), its entry, and whether a processor runs it.
struct KernelEntry {
  KernelKind kind;
  Kernel kernel;
  bool (*runs_on)(const ProcessorFeatures&);
};

// Every kernel built into the program for this processor architecture, slowest
// first: the scalar one, then each vector kernel. Whatever lists, names,
// chooses or forces a kernel walks this table.
std::span<const KernelEntry> built_kernels();

// Whether this processor runs the kernel; false for one not built.
bool runs_here(KernelKind kind);

std::string_view kernel_name(KernelKind kind);

// The built kernels this processor runs, in the table's order.
std::vector<KernelKind> supported_kernels();

// The given kernel, which must be among the supported ones.
const Kernel& kernel(KernelKind kind);

// The kernel for a value of the environment variable QUIBLTON_ENGINE (null
// when it is not set): a kernel's name forces that kernel when this
// processor runs it, for tests and comparisons; anything else gives the
// fastest kernel the processor supports. The build option
// QUIBLTON_FORCE_SCALAR makes it always the scalar kernel.
KernelKind kernel_for(const char* setting);

// kernel_for(QUIBLTON_ENGINE), decided once at the first call.
KernelKind chosen_kernel();

// An engine that counts each read as a region with the given kernel.
std::unique_ptr<Engine> make_engine(KernelKind kind);

// The engine the program counts with: make_engine(chosen_kernel()).
std::unique_ptr<Engine> make_engine();

}  // namespace quiblton::counting
