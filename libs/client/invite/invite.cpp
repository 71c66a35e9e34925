/*
 * Turns an opened link into a connecting server row. The link's policy demand is written to disk
 * first, so a failure there leaves the server list untouched. Then a saved row is looked up or a
 * new one is added, with a save notice and a place in the saved order. Last, the row receives the
 * link's channel path and share token and the connection is started with the link's password.
 */
#include "client/invite/invite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>

#include "client/actions/connect.hpp"
#include "client/order/order.hpp"
#include "session/config/servers.hpp"
#include "session/policy/store.hpp"

namespace marvek::client::link {

namespace {

// A pin replaces validation against public roots, so only a well-formed fingerprint is kept.
std::optional<std::string> pinnable(const std::optional<std::string>& fingerprint) {
  if (!fingerprint || fingerprint->size() != 64) return std::nullopt;
  std::string out;
  for (const char ch : *fingerprint) {
    // Upper-case digits are folded, so B is kept as b; a G becomes g and is refused by the next
    // check.
    const char lower = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) return std::nullopt;
    out.push_back(lower);
  }
  return out;
}

// Writes nothing itself: it leaves a notice carrying the server's id for whoever handles the
// client's notices.
void queue_save(client::Client& client, const std::string& id) {
  client::ConnectionNotice n;
  n.kind = client::ConnectionNotice::Kind::SaveServersNow;
  n.server_id = id;
  client.notices.push_back(std::move(n));
}

}  // namespace

Result<std::optional<std::size_t>, std::string> open_invite_link(
    client::Client& client, const core::connect::ConnectTarget& target, bool self_deaf,
    const std::filesystem::path& data_folder) {
  if (target.requires_policy) {
    // Merging keeps the capabilities already recorded; only the protocol flag is added.
    auto recorded = session::policy::load(data_folder).and_then([&](auto store) {
      return session::policy::record(store, target.host, target.port, true,
                                     std::span<const std::string>{});
    });
    if (!recorded) {
      return tl::unexpected("Could not save the invite's security policy: " +
                            recorded.error().message());
    }
  }
  // Without a user name in the link the first row with this host and port wins, whatever its user.
  const auto found = std::ranges::find_if(client.servers, [&](const client::ServerEntry& e) {
    return e.bookmark.host == target.host && e.bookmark.port == target.port &&
           (!target.username || e.bookmark.username == *target.username);
  });
  std::size_t row = 0;
  if (found != client.servers.end()) {
    // A link from a message cannot pin a certificate on a saved server: the certificate prompt
    // decides there.
    row = static_cast<std::size_t>(found - client.servers.begin());
  } else {
    // This is a success without a row, not an error, and a policy recorded above stays recorded.
    if (!target.username) return std::optional<std::size_t>{};
    // The list file refuses more, so an entry past the limit would fail every later save of it.
    const auto unmanaged = std::ranges::count_if(
        client.servers, [](const client::ServerEntry& e) { return !e.bookmark.managed; });
    if (static_cast<std::size_t>(unmanaged) >= session::config::kMaxSavedServers) {
      return tl::unexpected(
          fmt::format("at most {} servers may be saved", session::config::kMaxSavedServers));
    }
    auto bookmark = core::servers::new_server_entry("", target.host, target.port, *target.username);
    if (!bookmark) return tl::unexpected(bookmark.error().message());
    bookmark->certificate_sha256 = pinnable(target.certificate_sha256);
    queue_save(client, bookmark->id);
    client.servers.push_back(client::conversations_from_saved(*bookmark));
    order::normalize_saved_order(client);
    row = client.servers.size() - 1;
  }
  // Taken only after a possible push, since growing the list may move its entries.
  auto& entry = client.servers[row];
  // Both fields are overwritten even when the link lacks them, so nothing from an earlier link
  // remains.
  entry.pending_channel_path = target.channel_path;
  entry.share_request = target.share_token;
  // No password stays distinct from an empty one. It goes to the connect call and is not put in
  // the bookmark.
  std::optional<SecretBytes> password;
  if (target.password) {
    password.emplace(std::span(reinterpret_cast<const std::uint8_t*>(target.password->data()),
                               target.password->size()));
  }
  client::connect_server_entry(client, row, std::move(password), self_deaf);
  return std::optional<std::size_t>{row};
}

}  // namespace marvek::client::link
