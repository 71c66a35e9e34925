#pragma once

// What the channel header reads beside the client model: the servers' end-to-end records (the
// setup flag, each conversation's own label and group binding, the group statuses). The message
// search's state and the call's are the Desktop's own (`search`, the call desk).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace marvek::desktop::view {

enum class SecurityLevel : std::uint8_t {
  Unknown = 0,
  Unprotected = 1,
  Pending = 2,
  Protected = 3
};

struct SecurityLabel {
  std::string text;
  SecurityLevel level = SecurityLevel::Unknown;
};

// The conversation's end-to-end group; kind 0 binds none.
struct E2eeBinding {
  std::uint32_t kind = 0;
  std::uint32_t group = 0;
};

struct GroupStatus {
  // 0 custom text, 1 transport only, 2 every device verified, 3 contact verified, 4 needs
  // attention.
  std::uint8_t variant = 0;
  std::string text;  // the custom text (0) or the reason (4)
  bool ready = false;
};

struct ConversationSecurity {
  std::optional<SecurityLabel> label;
  std::optional<E2eeBinding> binding;
};

struct ServerSecurity {
  bool setup = false;  // end-to-end encryption is being set up
  std::map<std::int32_t, ConversationSecurity> conversations;  // by conversation id
  std::map<std::uint32_t, GroupStatus> groups;                 // by group number
};

struct HeaderState {
  std::map<std::string, ServerSecurity, std::less<>> servers;  // by server id
};

}  // namespace marvek::desktop::view
