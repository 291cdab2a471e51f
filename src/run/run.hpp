#pragma once

#include "counting/dispatch.hpp"

namespace quiblton::run {

// The whole program: mode choice, prompt, count, summary. Returns the exit status.
int main(int argc, char** argv);

// The kernel the program counts with: the one the environment variable
// QUIBLTON_ENGINE names, where this processor runs it, else the fastest
// (counting::kernel_for).
counting::KernelKind kernel_from_environment();

// From now on memory that runs out ends the program through the failure
// report (the new handler). main() sets it first; wmain() before it converts
// its arguments.
void report_memory_failures();

}  // namespace quiblton::run
