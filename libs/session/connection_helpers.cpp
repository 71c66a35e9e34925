/*
 * Answers small questions for the server connection from the tables, capability lists and protocol
 * messages passed in. Capability checks go through one table that maps frame types to tokens, and
 * the user helpers build on user_by_session. explain_stale_action compares stamps noted earlier
 * with the present tables to word a refusal. The remaining functions turn optional message fields
 * into values, errors or bounded text. Nothing here keeps state between calls.
 */
#include "session/connection_helpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/random.hpp"
#include "base/unicode.hpp"
#include "core/access.hpp"
#include "legacy-html/lib.hpp"

namespace marvek::session::connection {

namespace {

// One capability token with the request types it opens. Lookups stop at the first row holding a
// type, so a type belongs in one row only.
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

// A missing list holds nothing, and tokens must match exactly: "history/2" does not satisfy
// "history/1".
bool holds(const std::optional<CapabilityList>& capabilities, std::string_view token) {
  return capabilities &&
         std::find(capabilities->begin(), capabilities->end(), token) != capabilities->end();
}

}  // namespace

// Names the token even for a row marked as not known: 0x4E60 gives "knock/1" here, while
// request_supported refuses it.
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

// The pointer leads into the caller's map, so it must not be used after that record is erased.
const UserRecord* user_by_session(std::optional<std::uint32_t> session, const UserMap& users) {
  if (!session) return nullptr;
  const auto it = users.find(*session);
  return it == users.end() ? nullptr : &it->second;
}

// Returns a copy of the record, independent of the map, and tells a missing session apart from one
// that is not in the table.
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

// The parent id comes back even when the flag is false, so check the flag first: channel 7 with
// parent 7 gives {false, 7}.
std::pair<bool, std::uint32_t> valid_parent(bool has_parent, std::uint32_t parent,
                                            const ChannelMap& channels, std::uint32_t channel_id) {
  return {has_parent && parent != channel_id && channels.contains(parent), parent};
}

// This words a refusal and does not decide one: an action with a kind gets a text even when every
// check passes. The order matters, since the first mismatch picks the text.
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
  // The same session number is not enough; the record must still carry the stamp noted when the
  // action was prepared.
  if (!self || self->stamp != authority.presence_stamp) {
    return explain("The original connection's user presence changed.");
  }
  const bool covered = std::any_of(
      authority.channels.begin(), authority.channels.end(), [&](const CoveredChannel& c) {
        if (c.channel_id != action.channel_id) return false;
        const auto it = tables.channels.find(c.channel_id);
        // The channel must still exist with its noted stamp. An empty cover list therefore ends in
        // the "replaced or was not covered" text.
        return it != tables.channels.end() && it->second.stamp == c.stamp;
      });
  if (!covered)
    return explain("The original channel was replaced or was not covered by this action.");
  // Permission is present here, so the text asks the user to start again instead of reporting a
  // lost right.
  if (action_permitted(tables, request)) {
    return explain(
        "The original action authority changed. Reopen permissions on the intended channel.");
  }
  return explain("You no longer have permission to edit this channel.");
}

Result<std::uint32_t, ConnectionError> require_sync_session(const proto::ServerSync& sync) {
  // Only absence is an error; a session of 0 is passed on.
  if (!sync.session) return fail(ConnectionError::protocol("ServerSync omitted session"));
  return *sync.session;
}

Result<udp::VoiceCryptState, ConnectionError> require_crypt_state(
    Result<udp::VoiceCryptState, udp::VoiceCryptError> created) {
  // The specific cause in created is dropped in favour of one fixed protocol error.
  if (!created) return fail(ConnectionError::protocol("invalid UDP key"));
  return std::move(*created);
}

std::optional<std::string> server_software_text(const proto::Version& version) {
  if (!version.release) return std::nullopt;
  // Without an os the joined text ends in a space, which the trim removes. The result is copied
  // into a new string because the trimmed view points into this local one.
  const std::string text = *version.release + " " + version.os.value_or(std::string());
  return std::string(cut_at_char_boundary(unicode::trim_white_space(text), 256));
}

// The newer field wins when both are present. There 0x0001000500020000 reads as 1.5.2; in the
// older one 0x010400 reads as 1.4.0.
std::optional<std::string> server_version_text(const proto::Version& version) {
  if (version.version_v2) {
    const std::uint64_t v = *version.version_v2;
    return fmt::format("{}.{}.{}", v >> 48, (v >> 32) & 0xFFFF, (v >> 16) & 0xFFFF);
  }
  if (version.version_v1) {
    const std::uint32_t v = *version.version_v1;
    return fmt::format("{}.{}.{}", v >> 16, (v >> 8) & 0xFF, v & 0xFF);
  }
  return std::nullopt;
}

std::string permission_denied_text(const proto::PermissionDenied& denied) {
  // A reason that is present but empty is still returned as it is.
  if (denied.reason) return *denied.reason;
  std::optional<std::string_view> name;
  if (denied.name) name = *denied.name;
  return core::access::denial_text(
      denied.type.has_value(), static_cast<std::uint32_t>(denied.type.value_or(0)),
      denied.permission.has_value(), denied.permission.value_or(0), name);
}

policy::ClientUpdateStatus policy_update_status(const proto::Policy& policy, std::int64_t now_ms) {
  // The rule is given whole seconds, so 1999 ms counts as second 1.
  return policy::client_update_status(policy, policy::parse_semantic_version(kOwnVersion),
                                      now_ms / 1000);
}

std::optional<policy::ClientUpdateStatus> policy_status_now(
    const std::optional<proto::Policy>& policy) {
  if (!policy) return std::nullopt;
  // The system clock counts 64-bit nanoseconds, so whole milliseconds always fit; a clock set
  // before 1970 counts as 1970.
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  return policy_update_status(*policy, std::max<std::int64_t>(now_ms, 0));
}

std::string server_name_or_default(const std::optional<std::string>& name) {
  // Only a missing name is replaced; an empty one stays empty.
  return name ? *name : std::string("Server");
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) noexcept {
  // Past this return the text is longer than limit, so reading text[end] below stays in range.
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // A UTF-8 continuation byte (10xxxxxx) cannot start a character; at most three precede one
  // that can.
  while (end > 0 && end > limit - 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    // With limit 4, "ab" followed by two three-byte characters steps back from 4 to 2 and keeps
    // "ab", since bytes 3 and 4 continue the character begun at byte 2.
    --end;
  }
  return text.substr(0, end);
}

std::optional<std::string> prepare_description(const std::optional<std::string>& text,
                                               bool allow_html) {
  if (!text) return std::nullopt;
  // Conversion comes before the cut because the markup counts towards the byte limit.
  std::string out = allow_html ? legacy_html::to_html(*text) : *text;
  // Only the size of the returned view is used, as the view points into out itself.
  out.resize(cut_at_char_boundary(out, kMaxDescriptionBytes).size());
  return out;
}

std::array<std::uint8_t, 16> random_uuid_v4_bytes() { return random_uuid_v4_or_abort(); }

}  // namespace marvek::session::connection
