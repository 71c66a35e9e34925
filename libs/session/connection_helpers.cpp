#include "session/connection_helpers.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "legacy-html/lib.hpp"

namespace marvek::session::connection {

namespace {

struct TokenTypes {
  std::string_view token;
  std::initializer_list<std::uint16_t> types;
  bool known = true;
};

// "knock/1" is not a capability this client knows: the connection's list never holds it, and
// its requests never pass even when a list does.
const TokenTypes kRequestCapabilities[] = {
    {"history/1", {0x4E01, 0x4E04, 0x4E0A, 0x4E0B, 0x4E0C, 0x4E0E, 0x4E10, 0x4E12}},
    {"subscribe/1", {0x4E06, 0x4E08}},
    {"typing/1", {0x4E0D}},
    {"kt/1", {0x4E14, 0x4E16, 0x4E18, 0x4E1A, 0x4E1C, 0x4E1E}},
    {"mls/1", {0x4E20, 0x4E22, 0x4E24, 0x4E26, 0x4E28, 0x4E2A, 0x4E2B, 0x4E2E}},
    {"share/1", {0x4E90, 0x4E92, 0x4E93}},
    {"privacy/1", {0x4E36}},
    {"knock/1", {0x4E60, 0x4E63, 0x4E65}, false},
};

bool holds(const std::optional<CapabilityList>& capabilities, std::string_view token) {
  return capabilities &&
         std::find(capabilities->begin(), capabilities->end(), token) != capabilities->end();
}

}  // namespace

std::optional<std::string_view> required_capability(std::uint16_t frame_type) noexcept {
  for (const TokenTypes& entry : kRequestCapabilities) {
    if (std::find(entry.types.begin(), entry.types.end(), frame_type) != entry.types.end()) {
      return entry.token;
    }
  }
  return std::nullopt;
}

bool request_supported(const std::optional<CapabilityList>& capabilities,
                       std::uint16_t frame_type) {
  for (const TokenTypes& entry : kRequestCapabilities) {
    if (std::find(entry.types.begin(), entry.types.end(), frame_type) != entry.types.end()) {
      return entry.known && holds(capabilities, entry.token);
    }
  }
  return false;
}

bool has_e2ee_capability(const std::optional<CapabilityList>& capabilities) {
  return holds(capabilities, "e2ee/1");
}

bool has_hidden_channels_capability(const std::optional<CapabilityList>& capabilities) {
  return holds(capabilities, "hidden-channels/1");
}

const UserRecord* user_by_session(std::optional<std::uint32_t> session, const UserMap& users) {
  if (!session) return nullptr;
  const auto it = users.find(*session);
  return it == users.end() ? nullptr : &it->second;
}

ClonedUser clone_user(std::optional<std::uint32_t> session, const UserMap& users) {
  if (!session) return NoSessionGiven{};
  const UserRecord* user = user_by_session(session, users);
  if (!user) return SessionNotFound{*session};
  return *user;
}

std::optional<std::pair<std::uint32_t, std::uint64_t>> user_presence(
    std::optional<std::uint32_t> session, const UserMap& users) {
  const UserRecord* user = user_by_session(session, users);
  if (!user) return std::nullopt;
  return std::pair{*session, user->stamp};
}

std::pair<bool, std::uint32_t> valid_parent(bool has_parent, std::uint32_t parent,
                                            const ChannelMap& channels, std::uint32_t channel_id) {
  return {has_parent && parent != channel_id && channels.contains(parent), parent};
}

std::optional<StaleActionExplanation> explain_stale_action(const ConnectionTables& tables,
                                                           const ActionAuthority& authority,
                                                           const PreparedAction& action,
                                                           const PermissionRequest& request) {
  if (!action.kind) return std::nullopt;
  const auto explain = [&](std::string_view text) {
    return StaleActionExplanation{action.id, *action.kind, std::string(text)};
  };
  if (tables.own_session != authority.session) {
    return explain("The original connection's user session changed.");
  }
  const UserRecord* self = user_by_session(authority.session, tables.users);
  if (!self || self->stamp != authority.presence_stamp) {
    return explain("The original connection's user presence changed.");
  }
  const bool covered = std::any_of(
      authority.channels.begin(), authority.channels.end(), [&](const CoveredChannel& c) {
        if (c.channel_id != action.channel_id) return false;
        const auto it = tables.channels.find(c.channel_id);
        return it != tables.channels.end() && it->second.stamp == c.stamp;
      });
  if (!covered)
    return explain("The original channel was replaced or was not covered by this action.");
  if (action_permitted(tables, request)) {
    return explain(
        "The original action authority changed. Reopen permissions on the intended channel.");
  }
  return explain("You no longer have permission to edit this channel.");
}

std::string server_name_or_default(const std::optional<std::string>& name) {
  return name ? *name : std::string("Server");
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) noexcept {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // A UTF-8 continuation byte (10xxxxxx) cannot start a character; at most three precede one
  // that can.
  while (end > 0 && end > limit - 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

std::optional<std::string> prepare_description(const std::optional<std::string>& text,
                                               bool allow_html) {
  if (!text) return std::nullopt;
  std::string out = allow_html ? legacy_html::to_html(*text) : *text;
  out.resize(cut_at_char_boundary(out, kMaxDescriptionBytes).size());
  return out;
}

std::array<std::uint8_t, 16> random_uuid_v4_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No secure random source: identifiers that could repeat are worse than stopping.
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

}  // namespace marvek::session::connection
