#pragma once

// Which extension requests and features a server's capability list allows.

#include <cstdint>
#include <optional>
#include <string_view>

#include "session/connection/tables.hpp"
#include "session/proto/hello.hpp"

namespace marvek::session::connection {

using proto::Capability;

// Whether the list holds the capability's exact token.
bool has_capability(const CapabilityList& capabilities, Capability capability);
bool has_capability(const std::optional<CapabilityList>& capabilities, Capability capability);

// The capability token an extension request type needs; none for a type no capability opens.
std::optional<std::string_view> required_capability(std::uint16_t frame_type) noexcept;

// Whether the server takes an extension request of this frame type: its list holds exactly the
// token the type needs.
bool request_supported(const std::optional<CapabilityList>& capabilities, std::uint16_t frame_type);
// "e2ee/1": an end-to-end server, which must not be sent or accepted plain chat.
bool has_e2ee_capability(const std::optional<CapabilityList>& capabilities);
// "hidden-channels/1": a channel can be created together with its type.
bool has_hidden_channels_capability(const std::optional<CapabilityList>& capabilities);

inline constexpr std::string_view kPlainChatRefused =
    "Unencrypted chat on an end-to-end server was refused.";
inline constexpr std::string_view kChannelTypeUnsupported =
    "The channel was not created: this server cannot give it its type at once.";

}  // namespace marvek::session::connection
