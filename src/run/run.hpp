#pragma once

namespace quiblton::run {

// The whole program: mode choice, prompt, count, summary. Returns the exit status.
int main(int argc, char** argv);

}  // namespace quiblton::run
