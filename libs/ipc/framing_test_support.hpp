#pragma once

// Golden-byte checks of the compact codec for the record tests: a value must encode to exactly
// the expected bytes and those bytes must decode back to the value.

#include <gtest/gtest.h>

#include <initializer_list>

#include "base/bytes.hpp"
#include "ipc/framing.hpp"

namespace marvek::ipc::framing::testing {

// The bytes operator new handed out on this thread between the two calls (counting_new_test.cpp).
void start_counting_allocations();
std::size_t stop_counting_allocations();

// Bytes from small integer values, e.g. bytes_of({1, 0xAC, 0x02}).
inline Bytes bytes_of(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

template <class T>
void expect_golden(const T& value, const Bytes& golden, const char* what) {
  auto encoded = to_bytes(value);
  ASSERT_TRUE(encoded) << what;
  EXPECT_EQ(*encoded, golden) << what;
  EXPECT_EQ(encoded_size(value), golden.size()) << what;
  auto decoded = from_bytes<T>(golden);
  ASSERT_TRUE(decoded) << what << ": " << debug_name(decoded.error());
  EXPECT_EQ(*decoded, value) << what;
}

}  // namespace marvek::ipc::framing::testing
