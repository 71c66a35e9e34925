#pragma once

// Share links of the client model: the invite for a channel, built here or asked of a server
// that issues share tokens, and the redemption of a token from a link the user opened.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "client/client/model.hpp"
#include "core/share.hpp"

namespace marvek::client::share {

inline constexpr std::size_t kMaxPathNames = 65;
inline constexpr std::size_t kMaxLinkBytes = 8'192;
inline constexpr std::size_t kTokenChars = 22;

// The channel names from the top level down to the channel; none when the chain of parents
// breaks or is too deep. The root channel has the empty path.
std::optional<std::vector<std::string>> channel_path(const client::ServerEntry& entry,
                                                     std::uint32_t channel);
// The server's invite without token and channel path.
core::share::ShareInvite share_invite_for(const std::vector<client::ServerEntry>& servers,
                                          std::size_t row);

// What "Copy share link" gets: the invite to format now, or word that a token was asked for
// (the link then arrives as a ShareLinkReady notice).
struct TokenRequested {
  friend bool operator==(const TokenRequested&, const TokenRequested&) = default;
};
using ChannelLink = std::variant<core::share::ShareInvite, TokenRequested>;
Result<ChannelLink, std::string> channel_link(client::Client& client, std::size_t row,
                                              std::uint32_t channel);

void set_share_request(client::Client& client, std::size_t row, std::optional<std::string> token);
void open_share_request(client::Client& client, std::size_t row);
void add_pending_share(client::Client& client, std::uint64_t request_id,
                       client::PendingShare share);
bool apply_share_reply(client::Client& client, std::size_t row,
                       const session::proto::ShareLink& reply);
bool apply_share_error(client::Client& client, std::size_t row, const session::proto::Error& error);

// Unpadded base64url (RFC 4648 section 5).
std::string base64url(ByteView bytes);
std::optional<Bytes> from_base64url(std::string_view text);

}  // namespace marvek::client::share
