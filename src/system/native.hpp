#pragma once

// The system's own types that the shared headers of src/system hold (an open
// file, a signal mask, a thread), from the layer of the system built for.
#if defined(_WIN32)
#include "system/windows/native.hpp"
#else
#include "system/posix/native.hpp"
#endif
