#pragma once

// The process-wide pool for the data-parallel parts of tree work (the HPKE encryptions and key
// derivations of an update path). It is configured once; before that, and for a single item,
// work runs on the caller's thread. Work items never touch shared mutable state, so their results
// do not depend on how they are spread.

#include <cstddef>
#include <functional>

namespace marvek::mls {

// Starts `threads` workers (0 is taken as 1) and waits until they run. A second call, or a thread
// that fails to start, changes nothing.
void configure_tree_pool(unsigned threads);
// The number of workers; 0 before the pool is configured.
unsigned tree_pool_threads();

// Runs `work(i)` for every i below `count`, on the pool's workers and the caller's thread, and
// returns when all have finished.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace marvek::mls
