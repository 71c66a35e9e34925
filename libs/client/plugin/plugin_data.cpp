/*
 * Sends plugin data out and keeps what arrives in a bounded inbox. A send passes every check on
 * the server entry and its receivers before anything is queued, so one bad receiver refuses the
 * whole request. The inbox functions share plugin_data and plugin_data_bytes, which have to agree:
 * the running total equals the sum of accounted_size over the notices held.
 */
#include "client/plugin/plugin_data.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "client/capabilities.hpp"
#include "client/direct/direct.hpp"

namespace marvek::client::client {

namespace {
constexpr std::uint64_t kNoticeOverhead = 64;
constexpr std::string_view kNotConnected = "Not connected.";
constexpr std::string_view kEndToEnd = "Plugin data is not available on end-to-end servers.";
constexpr std::string_view kReceiverAuthority =
    "A receiver of the plugin data has left or changed; nothing was sent.";
}  // namespace

Result<std::uint64_t, std::string> Client::send_plugin_data(
    std::size_t row, std::vector<native::ReceiverAuthority> receivers, PluginDataRecord data) {
  if (row >= servers.size() || servers[row].connection != ServerEntry::Connection::Connected) {
    return tl::unexpected(std::string(kNotConnected));
  }
  const auto& entry = servers[row];
  // Decided before the receivers are looked at, so such a server gives this answer even when the
  // receiver list is bad too.
  if (std::ranges::find(entry.capabilities, "e2ee/1") != entry.capabilities.end()) {
    return tl::unexpected(std::string(kEndToEnd));
  }
  if (!entry.own_session) return tl::unexpected(std::string(kNotConnected));
  const auto own = entry.users.find(*entry.own_session);
  // A stamp of 0 counts as no authority, for the own user here and for receivers below.
  if (own == entry.users.end() || own->second.stamp == 0) {
    return tl::unexpected(std::string(kNotConnected));
  }
  // Sorting brings equal pairs together for unique. The same session with two different
  // authorities stays as two entries, and the check below then refuses the request, since a user
  // has one stamp.
  if (receivers.size() >= 2) {
    std::ranges::sort(receivers, {}, [](const native::ReceiverAuthority& r) {
      return std::pair(r.session, r.authority);
    });
    const auto [first, last] = std::ranges::unique(receivers);
    receivers.erase(first, last);
  }
  for (const auto& r : receivers) {
    const auto user = entry.users.find(r.session);
    if (r.authority == 0 || user == entry.users.end() || user->second.stamp != r.authority) {
      return tl::unexpected(std::string(kReceiverAuthority));
    }
  }
  // Taken after the checks, so those refusals use up no id; a missing handle or a failed send
  // below still does.
  const auto request_id = next_request_id();
  native::PluginMetadata metadata;
  metadata.generation = entry.generation;
  metadata.own_session = *entry.own_session;
  metadata.own_authority = own->second.stamp;
  metadata.request_id = request_id;
  // The metadata and the command carry the same sorted list, so both name the same receivers.
  metadata.receivers = receivers;
  native::client_command::PluginData command;
  command.data_id = std::move(data.data_id);
  command.data = std::move(data.data);
  for (const auto& r : receivers) command.receivers.emplace_back(r.session, r.authority);
  if (!handle) return tl::unexpected(std::string(kNotConnected));
  auto sent = handle->send_with_metadata(entry.id, metadata, std::move(command));
  if (!sent) return tl::unexpected(sent.error().message());
  return request_id;
}

// The fixed overhead gives even an empty notice a cost: server "s" with data id "game/pos", no
// payload and no hash counts 1 + 64 + 8 = 73.
std::uint64_t accounted_size(const PluginDataNotice& notice) {
  std::uint64_t size = notice.server_id.size() + kNoticeOverhead;
  if (const auto* d = std::get_if<session::connection::event::PluginData>(&notice.value)) {
    size += d->data_id.size() + d->payload.size();
    if (d->sender_hash) size += d->sender_hash->size();
  }
  return size;
}

void push_plugin_data_notice(Client& client, PluginDataNotice notice) {
  const auto size = accounted_size(notice);
  if (client.plugin_data.size() < kMaxPluginDataNotices &&
      client.plugin_data_bytes + size <= kMaxPluginDataBytes) {
    client.plugin_data_bytes += size;
    client.plugin_data.push_back(std::move(notice));
    return;
  }
  // Stops at the largest value instead of wrapping back to 0.
  if (client.plugin_data_refused != std::numeric_limits<std::uint64_t>::max()) {
    ++client.plugin_data_refused;
  }
}

void drop_server_plugin_data(Client& client, std::string_view server_id) {
  std::erase_if(client.plugin_data,
                [&](const PluginDataNotice& n) { return n.server_id == server_id; });
  // Summed afresh from the notices that remain, so the total matches them whatever was removed.
  client.plugin_data_bytes = 0;
  for (const auto& n : client.plugin_data) client.plugin_data_bytes += accounted_size(n);
  if (client.calls.drop_server_plugin_data) client.calls.drop_server_plugin_data(client, server_id);
}

}  // namespace marvek::client::client
