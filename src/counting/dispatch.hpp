#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "counting/engine.hpp"

namespace quiblton::counting {

enum class EngineKind { slot, scalar, avx2 };

std::string_view engine_name(EngineKind kind);

// The engines this processor can run, the slot engine first.
std::vector<EngineKind> supported_engines();

// The given engine, which must be among the supported ones.
std::unique_ptr<Engine> make_engine(EngineKind kind);

// The engine the program counts with, decided once: the fastest that the
// processor supports, or the scalar engine when the environment variable
// QUIBLTON_ENGINE is "scalar" or the build forces it.
EngineKind chosen_engine();

std::unique_ptr<Engine> make_engine();

}  // namespace quiblton::counting
