#pragma once

// The field bounds that every decoded request passes before a handler sees it. A failure names
// the field with a fixed label; the reply is "out of bounds: " and the label.

#include <optional>
#include <string_view>

#include "ipc/records/crypto_request.hpp"

namespace marvek::crypto_worker::worker {

using marvek::ipc::records::crypto::CryptoRequest;
using marvek::ipc::records::crypto::KeyTransparencySettings;

inline constexpr std::string_view kOutOfBounds = "out of bounds: ";

// The label of the first field that breaks its bound, in the order the fields are checked.
// Allocates nothing and reads only lengths and small values.
std::optional<std::string_view> check_request_limits(const CryptoRequest& request) noexcept;

// "at most 16 witnesses", "max_age_hours is 1 to 168", "a witness key exceeds 4096 bytes".
std::optional<std::string_view> check_witness_settings(
    const KeyTransparencySettings& settings) noexcept;

}  // namespace marvek::crypto_worker::worker
