#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "counting/dispatch.hpp"
#include "counting/kernel.hpp"

// What the tests and the benchmarks ask of the dispatch (dispatch.cpp): the
// table of the kernels built, which of them this processor runs, their
// names, and the dispatch's rule on a processor with any features. The
// program asks none of it.
namespace quiblton::counting {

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

// kernel_for(setting) on a processor with these features.
KernelKind kernel_for(const char* setting, const ProcessorFeatures& features);

}  // namespace quiblton::counting
