#pragma once

// The math worker's request loop: frames in on one descriptor, one reply frame out for each,
// until the input ends between frames.

#include <string>

#include "base/result.hpp"
#include "ipc/framing.hpp"
#include "math/render/renderer.hpp"

namespace marvek::math_worker::main {

// Why the loop stopped, when it was not a clean end of input: a frame error, or the engine
// process gone (the worker cannot render without it).
struct ServeError {
  std::string line;  // written to standard error after "Error: "
};

Result<void, ServeError> serve(math::render::FormulaWorld& world, int in, int out);

// The whole process: builds the world, serves standard input and output, reports on standard
// error; gives the exit status.
int run(const math::render::EngineLocation& location = {});

}  // namespace marvek::math_worker::main
