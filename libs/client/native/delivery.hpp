#pragma once

// How a command reaches a server: offered without waiting to the command channel of the
// server's registry entry, either plainly or under an action scope. The client model's compact
// ClientCommand becomes exactly one SessionCommand on the way.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "client/native/delivery_error.hpp"
#include "client/native/runtime.hpp"
#include "session/connection/commands.hpp"

namespace marvek::client::native {

using ConversationKey = std::array<std::uint8_t, 16>;

namespace client_command {
struct JoinChannel {
  std::uint32_t channel = 0;
};
struct MoveUser {
  std::uint32_t session = 0;
  std::uint32_t channel = 0;
};
struct SendText {
  std::string text;
  session::connection::MessageTarget target;
};
// A conversation command of an end-to-end server; `kind` is the end-to-end request's kind.
struct Conversation {
  ConversationKey conversation{};
  std::uint8_t kind = 0;
  std::optional<std::uint32_t> account;
  Bytes payload;
};
struct EndToEndMessage {
  ConversationKey conversation{};
  std::string text;
};
struct SetAccessTokens {
  std::vector<std::string> tokens;
};
struct SetSelfMuteDeaf {
  bool mute = false;
  bool deaf = false;
};
struct QueryPermissions {
  std::uint32_t channel = 0;
};
struct RequestBlobs {
  std::vector<std::uint32_t> avatar_sessions;
  std::vector<std::uint32_t> comment_sessions;
  std::vector<std::uint32_t> description_channels;
};
struct ListenToChannel {
  std::uint32_t channel = 0;
  bool listen = false;
};
struct RequestUserStats {
  std::uint32_t session = 0;
};
struct MarkChannelRead {
  std::uint64_t message_id = 0;
  std::uint32_t channel = 0;
};
struct MarkConversationRead {
  ConversationKey conversation{};
  std::uint64_t message_id = 0;
};
struct TypingNotice {
  ConversationKey conversation{};
};
struct OpenDirect {
  std::uint64_t request_id = 0;
  std::uint32_t registered_user = 0;
};
struct SetComment {
  std::string text;
};
struct RequestShareToken {
  std::uint64_t request_id = 0;
  std::uint32_t channel = 0;
};
struct RedeemShareToken {
  std::array<std::uint8_t, 16> token{};
  std::uint64_t request_id = 0;
};
struct PluginData {
  std::string data_id;
  Bytes data;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> receivers;  // session, authority
};
}  // namespace client_command

using ClientCommand =
    std::variant<client_command::JoinChannel, client_command::MoveUser, client_command::SendText,
                 client_command::Conversation, client_command::EndToEndMessage,
                 client_command::SetAccessTokens, client_command::SetSelfMuteDeaf,
                 client_command::QueryPermissions, client_command::RequestBlobs,
                 client_command::ListenToChannel, client_command::RequestUserStats,
                 client_command::MarkChannelRead, client_command::MarkConversationRead,
                 client_command::TypingNotice, client_command::OpenDirect,
                 client_command::SetComment, client_command::RequestShareToken,
                 client_command::RedeemShareToken, client_command::PluginData>;
static_assert(std::variant_size_v<ClientCommand> == 19);

// The end-to-end request kind an EndToEndMessage travels as.
inline constexpr std::uint8_t kEndToEndMessageKind = 5;

// Field for field, unchecked.
SessionCommand to_session_command(ClientCommand command);

// The action-scope check for one command (NativeHooks::authorize, else unscoped).
Authorization authorize_command(const ClientRuntime& rt, std::string_view server_id,
                                const SessionCommand& command);

Result<void, DeliveryError> send_server_command(ClientRuntime& rt, std::string_view server_id,
                                                SessionCommand command);
Result<void, DeliveryError> send_client_command(ClientRuntime& rt, std::string_view server_id,
                                                ClientCommand command);
// Steps 1 to 3 of a scoped send, with the registry mutex held: the entry of the scope's
// connection, when the command may take the scoped path to it.
Result<ServerRegistryEntry*, DeliveryError> scoped_entry_locked(ServerRegistry& registry,
                                                                std::string_view server_id,
                                                                std::uint64_t generation,
                                                                const SessionCommand& command);

// The registry step of every scoped send: the scope's connection must still be the server's.
Result<void, DeliveryError> send_scoped_command(ClientRuntime& rt, std::string_view server_id,
                                                std::uint64_t generation, SessionCommand command);

}  // namespace marvek::client::native
