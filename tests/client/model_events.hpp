#pragma once

// Hands the runtime's collected client events to a client model the way the desktop's loop does:
// each new event classified and applied, then the batch finished.

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include "client/client/classify.hpp"
#include "client/client/model.hpp"
#include "client/client/update.hpp"
#include "client/native/delivery.hpp"

namespace marvek::test {

// Applies `all[consumed..]` to `client` and moves `consumed` past them.
inline void apply_new_events(client::client::Client& client,
                             std::vector<client::native::ClientEvent> all, std::size_t& consumed) {
  for (; consumed < all.size(); ++consumed) {
    auto outcome = client::client::classify_client_event(std::move(all[consumed]));
    if (auto* update = std::get_if<client::client::ClientUpdate>(&outcome)) {
      client::client::apply_message_update(client, std::move(*update));
    }
  }
  client::client::finish_event_batch(client);
}

}  // namespace marvek::test
