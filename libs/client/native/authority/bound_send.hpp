#pragma once

// Sends that must prove they still address exactly the people the user meant, at the connection
// the user saw: plugin data and blob requests with the receivers' authority the client model
// checked, and a chat message with its link-preview card for the one destination it was written
// for. Both are checked against the thread's action scope and refused with one sentence, sending
// nothing, when anything disagrees.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "client/native/delivery.hpp"
#include "client/native/delivery_error.hpp"
#include "client/native/runtime.hpp"

namespace marvek::client::native {

inline constexpr std::size_t kMaxMetadataReceivers = 128;
inline constexpr std::size_t kMaxPreviewText = 262'144;

// One user (or channel) as the client model knows it: valid only while the server still holds
// it with that same non-zero authority.
struct ReceiverAuthority {
  std::uint32_t session = 0;
  std::uint64_t authority = 0;
  friend bool operator==(const ReceiverAuthority&, const ReceiverAuthority&) = default;
};

// What the client model checked before handing over plugin data or a blob request.
struct PluginMetadata {
  std::uint64_t generation = 0;
  std::uint32_t own_session = 0;
  std::uint64_t own_authority = 0;
  std::uint64_t request_id = 0;
  // The users the command names, then the channels (a description request's); plugin data names
  // users only and leaves the second list empty.
  std::vector<ReceiverAuthority> receivers;
  std::vector<ReceiverAuthority> channel_receivers;
};

// The conversation a message was written in, as the client model keeps it.
struct WrittenIn {
  enum class Kind : std::uint8_t { Channel = 0, User = 1, Server = 2 };
  Kind kind = Kind::Channel;
  std::uint32_t id = 0;  // the channel id or the user's session
  friend bool operator==(const WrittenIn&, const WrittenIn&) = default;
};

struct PreviewDestination {
  enum class Kind : std::uint8_t { Channel = 0, User = 1 };
  Kind kind = Kind::Channel;
  std::optional<std::uint32_t> user;
  std::optional<std::uint32_t> channel;
  std::uint64_t authority = 0;  // the user's or the channel's
  WrittenIn conversation;
};

// The card as the message carries it, built under the target server's limits.
struct PreviewAttachment {
  std::string body;
  session::connection::ServerLimits limits;
};

// The client model's pending send of a message with a preview.
struct PreviewSendRequest {
  std::string server_id;
  std::string text;
  PreviewDestination destination;
  std::optional<PreviewAttachment> attachment;
  std::uint64_t local_id = 0;  // the answer names it; never 0
  std::uint64_t generation = 0;
  // The sender as the scope must name it: the own session and its authority stamp.
  std::uint32_t own_session = 0;
  std::uint64_t own_stamp = 0;
};

// Handle operation 6: plugin data or a blob request under the receivers' authority.
Result<void, DeliveryError> send_with_metadata(ClientRuntime& rt, std::string_view server_id,
                                               const PluginMetadata& metadata,
                                               ClientCommand command);
// Handle operation 3: a message with its link-preview card.
Result<void, DeliveryError> send_with_preview(ClientRuntime& rt, PreviewSendRequest request);

}  // namespace marvek::client::native
