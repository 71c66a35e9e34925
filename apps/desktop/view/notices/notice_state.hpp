#pragma once

// What the notification stack reads beside the client model, kept by the Desktop per server id:
// the evaluated client-version policy with the dismissed recommendation, and the sentence of a
// refused login whose server offers less security than it did before.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/policy/update_rule.hpp"

namespace marvek::desktop::view {

struct ClientUpdateState {
  enum class Kind : std::uint8_t { UpToDate = 0, Recommended = 1, RequiredFrom = 2, Required = 3 };
  Kind kind = Kind::UpToDate;
  // The recommended version (Recommended) or the minimum version (RequiredFrom, Required).
  session::policy::SemanticVersion version;
  // Recommended only; memory only, never written to the profile.
  std::optional<session::policy::SemanticVersion> dismissed;
  std::int64_t from = 0;  // RequiredFrom only: Unix seconds
  friend bool operator==(const ClientUpdateState&, const ClientUpdateState&) = default;
};

struct ServerNotices {
  std::optional<ClientUpdateState> client_update;
  std::optional<std::string> downgrade_notice;
  // The voice target the user chose for this server, or the text of a failed return to normal
  // talking (not the model's own-target name, which names rendered items).
  std::optional<std::string> voice_target_label;
  // The connection the label was chosen on: a later connection starts with normal talking, so
  // the label says nothing about it.
  std::uint64_t voice_target_generation = 0;
  // The people the target names, by session and stamp: once one of them is gone the connection
  // holds the voice back, and the label no longer holds.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> voice_target_users;
};

struct NoticeState {
  std::map<std::string, ServerNotices, std::less<>> servers;  // by server id
};

}  // namespace marvek::desktop::view
