#pragma once

// Small texts of the client model.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/connection/model_sets.hpp"

namespace marvek::client::client {

// "text" or "text suffix".
std::string join_with_space(std::string_view text, const std::optional<std::string>& suffix);

// The local-history key of a server conversation: "conversation:" and the id as 32 lower-case
// hexadecimal digits.
std::string conversation_key(const std::array<std::uint8_t, 16>& conversation_id);

// The connection applies these itself; the client model names them here.
using session::connection::clear_permissions;
using session::connection::pop_largest;

}  // namespace marvek::client::client
