// Counts the bytes that operator new hands out while a test asks for it, so that a forged list
// count can be shown not to reserve memory. Everything else goes straight to malloc and free.
// One replacement serves every test of this program.

#include <cstdlib>
#include <new>

#include "ipc/framing_test_support.hpp"

namespace {
thread_local bool counting = false;
thread_local std::size_t counted_bytes = 0;

void* counted_new(std::size_t n) {
  if (counting) counted_bytes += n;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted_new(n); }
void* operator new[](std::size_t n) { return counted_new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace marvek::ipc::framing::testing {

void start_counting_allocations() {
  counted_bytes = 0;
  counting = true;
}

std::size_t stop_counting_allocations() {
  counting = false;
  return counted_bytes;
}

}  // namespace marvek::ipc::framing::testing
