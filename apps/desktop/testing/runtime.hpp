#pragma once

// One async runtime for a whole test program: the client runtime that a test's Desktop starts
// runs its tasks on it, and it outlives every test.

#include "base/runtime.hpp"

namespace marvek::desktop::testing {

inline runtime::Runtime& test_runtime() {
  static runtime::Runtime rt;
  return rt;
}

}  // namespace marvek::desktop::testing
