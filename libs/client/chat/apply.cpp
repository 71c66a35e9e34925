/*
 * Routes one client update to the chat function for its kind. The update is owned here, so the
 * visitor can reach into its shared payload and mostly moves the record on; applying the same
 * payload a second time would therefore find it emptied.
 */
#include "client/chat/apply.hpp"

#include <utility>

#include "client/chat/delivery.hpp"
#include "client/chat/history.hpp"
#include "client/chat/records.hpp"

namespace marvek::client::chat {

namespace {

namespace update = client::update;

// Null for an absent payload and for one holding another record type, so a mismatched update is
// dropped like an empty one.
template <class T>
T* payload_as(const std::shared_ptr<Payload>& payload) {
  return payload ? std::get_if<T>(&payload->value) : nullptr;
}

struct Apply {
  client::Client& c;

  void operator()(update::ChatMessage& u) const {
    if (auto* d = payload_as<DeliveredMessage>(u.payload)) {
      (void)deliver_chat_message(c, u.server_id, u.generation, std::move(*d));
    }
  }
  void operator()(update::LocalHistoryPage& u) const {
    if (auto* page = payload_as<HistoryRows>(u.payload)) {
      apply_local_page(c, u.origin, std::move(*page));
    }
  }
  void operator()(update::ServerHistoryPage& u) const {
    if (auto* page = payload_as<HistoryRows>(u.payload)) {
      apply_server_history_page(c, std::move(*page));
    }
  }
  void operator()(update::RecoveryBatch& u) const {
    if (auto* batch = payload_as<RecoveryChanges>(u.payload)) {
      apply_recovery_batch(c, std::move(*batch));
    }
  }
  void operator()(update::ServerHistoryFailed& u) const {
    if (auto* page = payload_as<HistoryRows>(u.payload)) {
      apply_server_history_failed(c, u.error, *page);
    }
  }
  void operator()(update::MessageChanged& u) const {
    if (auto* change = payload_as<MessageChange>(u.payload)) {
      apply_message_change(c, u.server_id, std::move(*change));
    }
  }
  // Exact matches prefer the overloads above; this one keeps the visitor callable for the
  // variant's other kinds, as std::visit requires.
  template <class U>
  void operator()(U&) const {}
};

}  // namespace

void apply_handed_on(client::Client& client, client::ClientUpdate update) {
  std::visit(Apply{client}, update.value);
}

}  // namespace marvek::client::chat
