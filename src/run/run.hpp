#pragma once

namespace quiblton::run {

// The whole program: mode choice, prompt, count, summary. Returns the exit status.
int main(int argc, char** argv);

// From now on memory that runs out ends the program through the failure
// report (the new handler). main() sets it first; wmain() before it converts
// its arguments.
void report_memory_failures();

}  // namespace quiblton::run
