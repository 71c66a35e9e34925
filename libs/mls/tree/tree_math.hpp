#pragma once

// Array-based tree arithmetic: leaves sit at even node indices (leaf i at 2i), parents at odd
// ones, and a tree of n leaves (a power of two) has 2n - 1 nodes with its root at n - 1.

#include <bit>
#include <cstdint>
#include <vector>

namespace marvek::mls::tree_math {

// The number of trailing one bits: 0 for leaves.
constexpr std::uint32_t level(std::uint32_t x) noexcept {
  return static_cast<std::uint32_t>(std::countr_one(x));
}
constexpr bool is_leaf(std::uint32_t x) noexcept { return (x & 1) == 0; }
constexpr std::uint32_t node_width(std::uint32_t leaves) noexcept {
  return leaves == 0 ? 0 : 2 * (leaves - 1) + 1;
}
// The smallest power of two at least `leaves`.
constexpr std::uint32_t full_leaves(std::uint32_t leaves) noexcept {
  return leaves <= 1 ? 1 : std::bit_ceil(leaves);
}
constexpr std::uint32_t root(std::uint32_t leaves) noexcept {
  return (std::bit_floor(node_width(leaves))) - 1;
}
constexpr std::uint32_t left(std::uint32_t x) noexcept { return x ^ (1U << (level(x) - 1)); }
constexpr std::uint32_t right(std::uint32_t x) noexcept { return x ^ (3U << (level(x) - 1)); }
constexpr std::uint32_t parent(std::uint32_t x) noexcept {
  const std::uint32_t k = level(x);
  const std::uint32_t b = (x >> (k + 1)) & 1;
  return (x | (1U << k)) ^ (b << (k + 1));
}
constexpr std::uint32_t sibling(std::uint32_t x) noexcept {
  const std::uint32_t p = parent(x);
  return x < p ? right(p) : left(p);
}
// Whether node `x` lies in the subtree under `top`.
constexpr bool in_subtree(std::uint32_t x, std::uint32_t top) noexcept {
  const std::uint32_t k = level(top);
  return x >= top - ((1U << k) - 1) && x <= top + ((1U << k) - 1);
}

// The parents from `x`'s up to the root of a tree of `leaves` leaves.
inline std::vector<std::uint32_t> direct_path(std::uint32_t x, std::uint32_t leaves) {
  std::vector<std::uint32_t> out;
  const std::uint32_t r = root(leaves);
  while (x != r) {
    x = parent(x);
    out.push_back(x);
  }
  return out;
}

}  // namespace marvek::mls::tree_math
