#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "counting/engine.hpp"

namespace quiblton::counting {

enum class EngineKind { slot, scalar, avx2, neon };

std::string_view engine_name(EngineKind kind);

// The engines this processor can run, the slot engine first.
std::vector<EngineKind> supported_engines();

// The given engine, which must be among the supported ones.
std::unique_ptr<Engine> make_engine(EngineKind kind);

// The engine for a value of the environment variable QUIBLTON_ENGINE (null
// when it is not set): "scalar" forces the scalar engine, for tests and
// comparisons; anything else gives the fastest engine the processor supports.
// The build option QUIBLTON_FORCE_SCALAR makes it always the scalar engine.
EngineKind engine_for(const char* setting);

// engine_for(QUIBLTON_ENGINE), decided once at the first call.
EngineKind chosen_engine();

// The engine the program counts with: make_engine(chosen_engine()).
std::unique_ptr<Engine> make_engine();

}  // namespace quiblton::counting
