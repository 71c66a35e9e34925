#pragma once

// Local nicknames: the names the user chose for other people, shown in place of their own
// names wherever the client displays a user.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "session/connection/tables.hpp"

namespace marvek::client::names {

using session::connection::UserRecord;
// User key to nickname, as the settings keep it.
using NicknameMap = std::map<std::string, std::string>;

bool has_nickname(const std::optional<std::string>& key, const NicknameMap& nicknames);
const std::string& nickname_or_name(const UserRecord& user, const NicknameMap& nicknames);
// (shown name, underlying name): the underlying name only when the shown one differs from it.
std::pair<std::string, std::string> display_name(const UserRecord& user,
                                                 const NicknameMap& nicknames);

// A user's name inside a message text: byte offsets of the name, and the user's key.
struct MentionSpan {
  std::optional<std::string> key;
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
};

// The text with every usable mention replaced by its nickname. Spans are taken in order; one
// that overlaps an earlier replacement, lies outside the text or splits a character is left as
// it stands.
std::string apply_nicknames(std::string_view text, std::span<const MentionSpan> spans,
                            const NicknameMap& nicknames);

// Whether the text names the user: the name, trimmed and lower-cased, occurs in the lower-cased
// text with no letter or digit on either side. An empty name never matches.
bool mentions_name(std::string_view text, std::string_view name);

}  // namespace marvek::client::names
