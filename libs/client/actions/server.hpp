#pragma once

// The desktop's actions on saved servers and conversations: building the model, removing or
// replacing a server, joining a channel, opening a conversation, trusting a certificate, edits
// of stored messages and the user-information target. Failures the user should see become the
// entry's status; none throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client/model.hpp"
#include "client/native/state.hpp"
#include "core/servers.hpp"

namespace marvek::client::client {

inline constexpr std::string_view kEncryptedEditsRefused =
    "Encrypted edits and deletions are not implemented yet.";
// The saved-server file's refusal of a fingerprint that is not 64 hexadecimal digits.
inline constexpr std::string_view kBadFingerprint =
    "invalid saved server identity or certificate fingerprint";

Client new_client_model(std::optional<native::ClientHandle> handle,
                        const std::vector<core::servers::ServerBookmark>& bookmarks,
                        const native::ModelSettings& settings);
// Removes every entry with the id.
void remove_server(Client& client, std::string_view server_id);
void replace_server(Client& client, std::size_t row, const core::servers::ServerBookmark& bookmark);
void join_channel(Client& client, std::size_t row, std::uint32_t channel);
// The history request's refusal text, if any; nothing for a conversation the entry lacks.
std::optional<std::string> open_conversation(Client& client, std::size_t row,
                                             std::int32_t conversation);
// Drops the open conversation's pending recovery page.
void cancel_open_recovery_page(Client& client);
// Pins the certificate the entry asked to confirm and connects again; false without one.
bool trust_server_certificate(Client& client, std::size_t row, bool self_deaf);
// The runtime's refusal text, or the refusal of an end-to-end server; none when it went out.
std::optional<std::string> send_history_edit(Client& client, native::HistoryRequest request);
// Keeps the target only while the open view (row, session) still shows the same user record
// of the same connection.
void revalidate_user_info_target(Client& client,
                                 std::optional<std::pair<std::size_t, std::uint32_t>> view);
// Refreshes the target's comment hash and renders or requests the comment.
void refresh_user_info(Client& client, bool refresh);

}  // namespace marvek::client::client
