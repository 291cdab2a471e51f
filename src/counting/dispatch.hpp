#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "counting/engine.hpp"
#include "counting/kernel.hpp"

namespace quiblton::counting {

enum class KernelKind { scalar, avx2, avx512, neon };

// What the processor offers the kernels, read once at the first question:
// each instruction set that the processor has and, for those of the vector
// registers, whose registers the system enabled.
struct ProcessorFeatures {
  bool popcnt = false;
  bool lzcnt = false;
  bool bmi1 = false;
  bool bmi2 = false;
  bool avx2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vbmi = false;
  bool avx512vpopcntdq = false;
  bool gfni = false;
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
// Those a processor with these features runs: the dispatch's rule, which
// asks nothing of this processor.
std::vector<KernelKind> supported_kernels(const ProcessorFeatures& features);

// The given kernel, which must be among the supported ones.
const Kernel& kernel(KernelKind kind);

// The kernel for a value of the environment variable QUIBLTON_ENGINE (null
// when it is not set): a kernel's name forces that kernel when this
// processor runs it, for tests and comparisons; anything else gives the
// fastest kernel the processor supports. The build option
// QUIBLTON_FORCE_SCALAR makes it always the scalar kernel.
KernelKind kernel_for(const char* setting);
// The same on a processor with these features.
KernelKind kernel_for(const char* setting, const ProcessorFeatures& features);

// kernel_for(QUIBLTON_ENGINE), decided once at the first call.
KernelKind chosen_kernel();

// An engine that counts each read as a region with the given kernel.
std::unique_ptr<Engine> make_engine(KernelKind kind);
std::unique_ptr<Engine> make_engine(const Kernel& kernel);

// The engine the program counts with: make_engine(chosen_kernel()).
std::unique_ptr<Engine> make_engine();

}  // namespace quiblton::counting
