/*
 * Hands the arguments to run::main and returns its result as exit status.
 */
#include "run/run.hpp"

int main(int argc, char** argv) { return quiblton::run::main(argc, argv); }
