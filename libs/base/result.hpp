#pragma once

// The result type of every fallible operation: a value or the component's error. libstdc++ 12
// hides std::expected from clang, so this stays on tl::expected until the toolchain allows.

#include <tl/expected.hpp>
#include <utility>

namespace marvek {

template <class T, class E>
using Result = tl::expected<T, E>;

template <class E>
using Unexpected = tl::unexpected<E>;

template <class E>
[[nodiscard]] auto fail(E&& error) {
  return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace marvek

// MARVEK_TRY(expr): evaluates a Result; on error returns it from the enclosing function (which
// must return a Result with a convertible error), otherwise yields the value. Not for coroutines.
#define MARVEK_TRY(...)                                               \
  __extension__({                                                     \
    auto marvek_try_result_ = (__VA_ARGS__);                          \
    if (!marvek_try_result_) [[unlikely]]                             \
      return ::tl::unexpected(std::move(marvek_try_result_).error()); \
    std::move(marvek_try_result_).value();                            \
  })

// MARVEK_TRY_VOID(expr): as MARVEK_TRY for a Result<void, E>.
#define MARVEK_TRY_VOID(...)                                          \
  do {                                                                \
    auto marvek_try_result_ = (__VA_ARGS__);                          \
    if (!marvek_try_result_) [[unlikely]]                             \
      return ::tl::unexpected(std::move(marvek_try_result_).error()); \
  } while (false)
