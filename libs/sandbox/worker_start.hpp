#pragma once

// The first call of every worker program. Kept free of Asio: workers use plain threads.

#include "base/io_error.hpp"
#include "base/result.hpp"

namespace marvek::sandbox {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed. bwrap closes the status
// descriptor (2) in the worker, and a closed standard descriptor would otherwise be taken by the
// next file the worker opens, which its diagnostics would then overwrite.
Result<void, IoError> reopen_standard_descriptors();

}  // namespace marvek::sandbox
