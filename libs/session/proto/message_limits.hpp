#pragma once

// The size rule every chat message from a server must pass before the client keeps it: content
// that matches its format, and an author whose name and account have sane lengths.

#include <cstddef>

#include "session/proto/extension_messages.hpp"

namespace marvek::session::proto {

inline constexpr std::size_t kMaxRichContent = 1'048'576;  // format 2
inline constexpr std::size_t kMaxPlainContent = 65'536;
inline constexpr std::size_t kMaxMlsBytes = 2'097'152;  // formats 3 and 4
inline constexpr std::size_t kMaxArchiveBytes = 81'920;
inline constexpr std::size_t kMaxAuthorName = 512;

bool message_within_limits(const Message& message) noexcept;

}  // namespace marvek::session::proto
