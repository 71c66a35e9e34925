#pragma once

// Replaces the global operator new and delete with a counting pair, so that a benchmark can
// report its own allocations from g_allocations. Include it in exactly one source of a benchmark
// program: the replacement operators may be defined only once per program.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Kept out of line: inlined into the standard containers, GCC takes the malloc/free pair for a
// mismatched new/delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
