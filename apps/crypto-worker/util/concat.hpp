#pragma once

// Byte strings joined in order, for the labelled inputs of key derivations.

#include <concepts>

#include "base/bytes.hpp"

namespace marvek::crypto_worker::util {

// Two to four parts, exactly their total length.
template <class... Parts>
requires(sizeof...(Parts) >= 2 && sizeof...(Parts) <= 4 &&
         (std::convertible_to<const Parts&, ByteView> && ...)) Bytes
    concat_parts(const Parts&... parts) {
  Bytes out;
  out.reserve((ByteView(parts).size() + ...));
  (out.insert(out.end(), ByteView(parts).begin(), ByteView(parts).end()), ...);
  return out;
}

}  // namespace marvek::crypto_worker::util
