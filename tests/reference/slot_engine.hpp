#pragma once

#include <memory>

#include "counting/engine.hpp"

namespace quiblton::counting {

// The engine that copies every piece into the ten line slots and scans them:
// the reference every kernel is measured against. Only tests, fuzz targets
// and benchmarks link it.
std::unique_ptr<Engine> make_slot_engine();

}  // namespace quiblton::counting
