/*
 * Clears an entry's own target with a notice, and captures the identity values a send is bound to.
 */
#include "client/client/helpers.hpp"

#include <utility>

namespace marvek::client::client {

void end_own_target_items(ServerEntry& entry, std::vector<ConnectionNotice>& notices) {
  // Reads and clears the name in one step, so a repeated call queues nothing.
  if (!std::exchange(entry.own_target_name, std::nullopt)) return;
  ConnectionNotice n;
  n.kind = ConnectionNotice::Kind::TargetedItems;
  n.server_id = entry.id;
  n.reason = 0;  // the own target
  notices.push_back(std::move(n));
}

SendMetadata capture_send_metadata(const ServerEntry& entry, std::vector<ReceiverAuthority> first,
                                   std::vector<ReceiverAuthority> second) {
  SendMetadata m;
  m.generation = entry.generation;
  m.first = std::move(first);
  m.second = std::move(second);
  if (entry.own_session) {
    // Both own values are set together or both stay 0.
    if (auto it = entry.users.find(*entry.own_session); it != entry.users.end()) {
      m.own_session = *entry.own_session;
      m.own_authority = it->second.stamp;
    }
  }
  return m;
}

}  // namespace marvek::client::client
