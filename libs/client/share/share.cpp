/*
 * Produces share links for channels and redeems tokens from links the user opened. Both token
 * routes are asynchronous: a command goes out with a new request id, the id is kept in
 * client.pending_shares, and the reply or error later claims that entry, once. When no token can
 * be asked for, the link is built at once from the bookmark and the channel path. Opening a link
 * falls back to joining the pending channel path when redeeming is not possible. Later outcomes
 * reach the rest of the client as notices or as the server's status.
 */
#include "client/share/share.hpp"

#include <algorithm>
#include <utility>

#include "client/client/status.hpp"
#include "client/direct/direct.hpp"
#include "client/events/dispatch.hpp"
#include "client/events/rules.hpp"

namespace marvek::client::share {

namespace {

using client::ServerEntry;
namespace cc = native::client_command;

constexpr std::string_view kShareCapability = "share/1";
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// What the saved-server file takes: more, or a longer token, makes the whole file unreadable.
constexpr std::size_t kMaxTokens = 64;
constexpr std::size_t kMaxTokenBytes = 256;

bool offers_share(const ServerEntry& entry) {
  return std::ranges::find(entry.capabilities, kShareCapability) != entry.capabilities.end();
}

using client::rules::channel_conversation;
using client::rules::own_user;

// Stores a granted access token within the saved-server file's limits, the oldest going first.
bool store_access_token(std::vector<std::string>& tokens, const std::string& token) {
  // False means the list is unchanged, which lets the caller skip sending and saving it.
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  if (std::ranges::find(tokens, token) != tokens.end()) return false;
  while (tokens.size() >= kMaxTokens) tokens.erase(tokens.begin());
  tokens.push_back(token);
  return true;
}

}  // namespace

std::string base64url(ByteView bytes) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const auto b : bytes) {
    acc = (acc << 8) | static_cast<std::uint8_t>(b);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
    }
  }
  // One byte leaves 2 bits and two leave 4; they move to the high end of a last character, without
  // padding. FB FF 00 10 gives five characters and 2 zero bits, hence the final A in -_8AEA.
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

std::optional<Bytes> from_base64url(std::string_view text) {
  // A remainder of 1 would be a lone character with 6 bits, too few for a byte, which no encoder
  // output has.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char ch : text) {
    const auto at = kAlphabet.find(ch);
    if (at == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // The leftover bits of a canonical text are zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> channel_path(const ServerEntry& entry,
                                                     std::uint32_t channel) {
  std::vector<std::string> names;
  for (auto current = channel; current != 0;) {
    const auto* conv = channel_conversation(entry, current);
    if (conv == nullptr) return std::nullopt;
    names.push_back(conv->title);
    // A path of 64 names passes and the 65th name fails, even if its parent is the root. The bound
    // also ends the walk when parents form a loop.
    if (!conv->parent || names.size() >= kMaxPathNames) return std::nullopt;
    current = *conv->parent;
  }
  std::ranges::reverse(names);
  return names;
}

core::share::ShareInvite share_invite_for(const std::vector<ServerEntry>& servers,
                                          std::size_t row) {
  const auto& entry = servers.at(row);
  core::share::ShareInvite invite;
  invite.host = entry.bookmark.host;
  invite.port = entry.bookmark.port;
  // The bookmark's own certificate wins over the entry's key id; with neither, the invite carries
  // no certificate.
  if (entry.bookmark.certificate_sha256) {
    invite.certificate_sha256 = entry.bookmark.certificate_sha256;
  } else if (entry.server_key_id) {
    invite.certificate_sha256 = entry.server_key_id;
  }
  invite.requires_policy = !entry.capabilities.empty();
  return invite;
}

void add_pending_share(client::Client& client, std::uint64_t request_id,
                       client::PendingShare share) {
  // Makes room by dropping the smallest request id, the oldest while ids grow. A reply to a
  // dropped request then finds no entry and is not applied.
  while (client.pending_shares.size() >= client::kMaxPendingShares) {
    client.pending_shares.erase(client.pending_shares.begin());
  }
  client.pending_shares.insert_or_assign(request_id, std::move(share));
}

Result<ChannelLink, std::string> channel_link(client::Client& client, std::size_t row,
                                              std::uint32_t channel) {
  if (row >= client.servers.size()) return tl::unexpected(std::string("no such server"));
  const auto& entry = client.servers[row];
  auto path = channel_path(entry, channel);
  if (!path) return tl::unexpected(std::string("the channel is not known"));
  const auto* own = own_user(entry);
  // A token is asked for only over a live connection, from a server with the capability, and when
  // the own user is registered; else the link is built here.
  if (entry.connection == ServerEntry::Connection::Connected && offers_share(entry) &&
      own != nullptr && own->registered_id && client.handle) {
    const auto request_id = client::next_request_id();
    auto sent =
        client.handle->send_client_command(entry.id, cc::RequestShareToken{request_id, channel});
    if (!sent) return tl::unexpected(sent.error().message());
    // Recorded only after the send succeeded, so a failed send leaves no entry waiting for an
    // answer.
    add_pending_share(
        client, request_id,
        {client::PendingShare::Kind::ChannelLink, entry.id, entry.generation, channel});
    return ChannelLink{TokenRequested{}};
  }
  auto invite = share_invite_for(client.servers, row);
  invite.channel_path = std::move(*path);
  // The path is all that names the channel in this link, so a link beyond 8,192 bytes is an error
  // instead of being cut.
  if (core::share::app_link(invite).size() > kMaxLinkBytes) {
    return tl::unexpected(std::string("the channel's path is too long for a link"));
  }
  return ChannelLink{std::move(invite)};
}

void set_share_request(client::Client& client, std::size_t row, std::optional<std::string> token) {
  if (row >= client.servers.size()) return;
  auto& entry = client.servers[row];
  entry.share_request = std::move(token);
  // Without a connection the token stays on the entry until open_share_request takes it.
  if (entry.connection != ServerEntry::Connection::Connected) return;
  if (offers_share(entry)) {
    open_share_request(client, row);
  } else {
    entry.share_request.reset();
    client::join_pending_channel_path(client, row);
  }
}

void open_share_request(client::Client& client, std::size_t row) {
  if (row >= client.servers.size()) return;
  auto& entry = client.servers[row];
  // Taken out before anything can fail, so a token is tried at most once.
  auto token = std::exchange(entry.share_request, std::nullopt);
  if (!token) return;
  // 22 characters carry 132 bits: 16 bytes and 4 spare bits that must be zero. The copy below
  // relies on there being exactly 16 bytes.
  const auto bytes = token->size() == kTokenChars ? from_base64url(*token) : std::nullopt;
  if (bytes && bytes->size() == 16 && offers_share(entry) && client.handle) {
    cc::RedeemShareToken redeem;
    std::ranges::copy(*bytes, redeem.token.begin());
    redeem.request_id = client::next_request_id();
    if (client.handle->send_client_command(entry.id, redeem)) {
      add_pending_share(client, redeem.request_id,
                        {client::PendingShare::Kind::Redeem, entry.id, entry.generation, 0});
    } else {
      client::join_pending_channel_path(client, row);
    }
    return;
  }
  if (entry.pending_channel_path.empty()) {
    client::set_server_status(entry, "This server cannot open share links.");
  }
  client::join_pending_channel_path(client, row);
}

namespace {
std::optional<client::PendingShare> take_pending(client::Client& client, std::size_t row,
                                                 std::uint64_t request_id) {
  const auto it = client.pending_shares.find(request_id);
  if (it == client.pending_shares.end() || row >= client.servers.size()) return std::nullopt;
  const auto& entry = client.servers[row];
  // An answer counts only for the server and connection generation that asked. On a mismatch the
  // entry stays in the map and nothing is applied.
  if (it->second.server_id != entry.id || it->second.generation != entry.generation) {
    return std::nullopt;
  }
  auto share = std::move(it->second);
  client.pending_shares.erase(it);
  return share;
}
}  // namespace

bool apply_share_reply(client::Client& client, std::size_t row,
                       const session::proto::ShareLink& reply) {
  auto pending = take_pending(client, row, reply.request_id);
  if (!pending || reply.token.size() != 16) return false;
  auto& entry = client.servers[row];
  if (pending->kind == client::PendingShare::Kind::Redeem) {
    // The channel in the reply takes over from the path, which would otherwise stay pending.
    entry.pending_channel_path.clear();
    if (store_access_token(entry.bookmark.tokens, reply.access_token)) {
      if (client.handle) {
        (void)client.handle->send_client_command(entry.id,
                                                 cc::SetAccessTokens{entry.bookmark.tokens});
      }
      client::ConnectionNotice n;
      n.kind = client::ConnectionNotice::Kind::SavedServersChanged;
      n.server_id = entry.id;
      client.notices.push_back(std::move(n));
    }
    if (client.handle) {
      (void)client.handle->send_client_command(entry.id, cc::JoinChannel{reply.channel});
    }
    if (const auto* conv = channel_conversation(entry, reply.channel)) {
      client::ConnectionNotice n;
      n.kind = client::ConnectionNotice::Kind::OpenConversation;
      n.server_id = entry.id;
      n.conversation = conv->id;
      client.notices.push_back(std::move(n));
    }
    return true;
  }
  auto invite = share_invite_for(client.servers, row);
  invite.token = base64url(reply.token);
  invite.channel_path = channel_path(entry, pending->channel).value_or(std::vector<std::string>{});
  // Unlike in channel_link, an overlong path is just dropped, since the token remains in the link.
  if (core::share::app_link(invite).size() > kMaxLinkBytes) invite.channel_path.clear();
  client::ConnectionNotice n;
  n.kind = client::ConnectionNotice::Kind::ShareLinkReady;
  n.server_id = entry.id;
  n.conversation = static_cast<std::int32_t>(pending->channel);
  n.text = reply.web_host;  // the reply's optional text; empty when absent
  n.invite = std::move(invite);
  client.notices.push_back(std::move(n));
  return true;
}

bool apply_share_error(client::Client& client, std::size_t row,
                       const session::proto::Error& error) {
  auto pending = take_pending(client, row, error.request_id);
  // False leaves the error to the caller, as it belongs to no share request of this row.
  if (!pending) return false;
  auto& entry = client.servers[row];
  if (pending->kind == client::PendingShare::Kind::Redeem) {
    // A refused redeem falls back to the path and stays silent about the token; the status is for
    // links with no path left.
    if (!entry.pending_channel_path.empty()) {
      client::join_pending_channel_path(client, row);
    } else {
      client::set_server_status(entry, "This share link no longer works.");
    }
  } else {
    client::set_server_status(entry, "No share link: " + error.detail);
  }
  return true;
}

}  // namespace marvek::client::share
