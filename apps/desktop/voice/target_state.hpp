#pragma once

// A snapshot of one server's connection and of the own user's place, which the voice controls
// carry and re-check before acting, and the pending "Speak on two servers?" question.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marvek::desktop::voice {

struct ConnectionIdentity {
  std::string host;
  std::string username;
  std::uint16_t port = 0;
  std::optional<std::string> certificate_sha256;
  friend bool operator==(const ConnectionIdentity&, const ConnectionIdentity&) = default;
};

struct VoiceTarget {
  // The own user's record stamp and channel.
  std::optional<std::pair<std::uint64_t, std::uint32_t>> own_user;
  // The own channel's conversation id. The model keeps no per-channel stamp; a replaced channel
  // changes the own user's record stamp, which `own_user` compares.
  std::optional<std::int32_t> channel;
  std::string server_id;
  std::shared_ptr<const ConnectionIdentity> connection;
  std::uint64_t generation = 0;
};

struct SpeakPrompt {
  VoiceTarget target;
  std::string server_name;
  std::vector<VoiceTarget> other_targets;
  std::vector<std::string> other_names;
  std::vector<std::string> voice_servers;
};

}  // namespace marvek::desktop::voice
