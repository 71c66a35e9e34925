/*
 * Answers whether a server's capability list opens a feature or an extension request. Features are
 * looked up directly by their token. Requests go through kRequestCapabilities, which maps a frame
 * type to the token it needs, and that token is then searched for in the list. Without a list the
 * answer is no, and nothing here changes state.
 */
#include "session/connection/capabilities.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "session/proto/extension.hpp"
#include "session/proto/extension_requests.hpp"

namespace marvek::session::connection {

namespace {

struct TokenTypes {
  std::string_view token;
  // An initializer_list does not own its elements. The arrays live long enough because the entries
  // are built in place in a table with static lifetime.
  std::initializer_list<std::uint16_t> types;
  // False keeps an entry's types recognised while request_supported refuses them.
  bool known = true;
};

// "knock/1" is not a capability this client knows: the connection's list never holds it, and
// its requests never pass even when a list does.
namespace type = proto::extension_type;
// Both lookups stop at the first entry that holds the type, so a type listed under two tokens
// would count for the earlier one only.
const TokenTypes kRequestCapabilities[] = {
    {proto::token(Capability::History),
     {type::kSendChat, type::kFetchHistory, type::kEditMessage, type::kDeleteMessage,
      type::kReadMarker, type::kOpenDirect, type::kListDirects, type::kSetRetention}},
    {proto::token(Capability::Subscribe), {type::kSubscribe, type::kUnsubscribe}},
    {proto::token(Capability::Typing), {type::kTyping}},
    {proto::token(Capability::Kt), {0x4E14, 0x4E16, 0x4E18, 0x4E1A, 0x4E1C, 0x4E1E}},
    {proto::token(Capability::Mls),
     {0x4E20, 0x4E22, 0x4E24, 0x4E26, 0x4E28, 0x4E2A, 0x4E2B, 0x4E2E}},
    {proto::token(Capability::Share),
     {type::kCreateShareLink, type::kShareLinkRequest, type::kOpenShareLink}},
    {proto::token(Capability::Privacy), {type::kRelayOnlyRequest}},
    {"knock/1", {0x4E60, 0x4E63, 0x4E65}, false},
};

bool holds(const std::optional<CapabilityList>& capabilities, std::string_view token) {
  return capabilities &&
         std::find(capabilities->begin(), capabilities->end(), token) != capabilities->end();
}

}  // namespace

bool has_capability(const CapabilityList& capabilities, Capability capability) {
  return std::find(capabilities.begin(), capabilities.end(), proto::token(capability)) !=
         capabilities.end();
}

bool has_capability(const std::optional<CapabilityList>& capabilities, Capability capability) {
  return capabilities && has_capability(*capabilities, capability);
}

// Ignores `known`: 0x4E60 yields "knock/1" here although request_supported refuses it. A token
// returned here therefore does not mean that the request may be sent.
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
      // The first match decides. With only "history/1" in the list, 0x4E0D finds the typing entry,
      // its token is absent, and the result is false.
      return entry.known && holds(capabilities, entry.token);
    }
  }
  return false;
}

bool has_e2ee_capability(const std::optional<CapabilityList>& capabilities) {
  return has_capability(capabilities, Capability::E2ee);
}

bool has_hidden_channels_capability(const std::optional<CapabilityList>& capabilities) {
  return has_capability(capabilities, Capability::HiddenChannels);
}

}  // namespace marvek::session::connection
