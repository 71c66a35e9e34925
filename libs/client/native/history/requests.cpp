/*
 * Turns history calls into commands for a server's connection and records what awaits the answer.
 * Page requests, edits and deletions draw an id, put it in the command and go through
 * send_pending, which authorizes, picks the connection, registers under that id and then offers
 * the command. Marking an epoch current uses the same registry lock to read the connection's
 * generation. Storage requests and searches bypass all this and go straight to the storage
 * channel.
 */
#include "client/native/history/requests.hpp"

#include <algorithm>
#include <functional>

#include "client/native/delivery.hpp"

namespace marvek::client::native {

namespace {

namespace cmd = session::connection::command;
namespace proto = session::proto;

Bytes key_bytes(const HistoryKey& key) { return Bytes(key.begin(), key.end()); }

// Authorizes the command, finds the connection it may go to, registers what awaits its answer
// and offers it, all under the registry mutex (the coordinator's is taken inside). A refused
// offer takes the registration back.
Result<void, DeliveryError> send_pending(ClientRuntime& rt, std::string_view server_id,
                                         SessionCommand command,
                                         const std::function<bool(std::uint64_t)>& register_for,
                                         const std::function<void()>& unregister) {
  // Authorization runs before the registry lock is taken, so the connection may change in between.
  // The scoped branch therefore passes the generation it was authorized for when it looks up the
  // entry.
  Authorization outcome = authorize_command(rt, server_id, command);
  if (auto* error = std::get_if<DeliveryError>(&outcome)) return fail(std::move(*error));
  std::lock_guard lock(rt.registry.mutex);
  ServerRegistryEntry* entry = nullptr;
  if (auto* scoped = std::get_if<ScopedCommand>(&outcome)) {
    entry = MARVEK_TRY(
        scoped_entry_locked(rt.registry, server_id, scoped->generation, scoped->command));
    // From here on the command that came out of authorization is sent, not the one the caller
    // passed in.
    command = std::move(scoped->command);
  } else {
    const auto found = rt.registry.entries.find(server_id);
    if (found == rt.registry.entries.end()) return fail(DeliveryError::not_connected());
    entry = &found->second;
  }
  // Registration comes before the offer so that an answer cannot arrive ahead of the entry it has
  // to match. The generation is read under the same lock, so the entry names the very connection
  // that receives the command.
  if (!register_for(entry->generation)) return fail(DeliveryError::history_ended());
  if (!entry->commands.try_send(std::move(command))) {
    unregister();
    return fail(DeliveryError::busy());
  }
  return {};
}

}  // namespace

SessionCommand history_page_command(const HistoryKey& conversation, HistoryPosition position,
                                    std::uint64_t request_id) {
  proto::HistoryAnchor anchor{position.kind, 0};
  if (position.kind == HistoryPosition::Kind::Latest) {
    anchor.value = 1;
  } else {
    // Clamping must precede the cast: -3 goes out as 0, whereas a bare cast would turn it into
    // 18446744073709551613.
    anchor.value = static_cast<std::uint64_t>(std::max<std::int64_t>(position.n, 0));
  }
  return cmd::ExtensionRequest{proto::FetchHistory{request_id, key_bytes(conversation), anchor,
                                                   static_cast<std::uint32_t>(kHistoryPageLimit)}};
}

Result<void, DeliveryError> request_history_page(ClientRuntime& rt, std::string_view server_id,
                                                 const HistoryKey& conversation,
                                                 PageContext context, HistoryPosition position) {
  // One id serves as map key, as the command's request id and for taking the entry back. A failed
  // send uses it up.
  const std::uint64_t id = next_history_request_id();
  HistoryCoordinator& history = *rt.history;
  return send_pending(
      rt, server_id, history_page_command(conversation, position, id),
      [&](std::uint64_t generation) {
        return history.register_page(
            id,
            PendingPage{
                {std::string(server_id), generation}, conversation, position, std::move(context)});
      },
      [&] { history.remove_page(id); });
}

Result<void, DeliveryError> request_history(ClientRuntime& rt, HistoryRequest request) {
  const std::uint64_t id = next_history_request_id();
  // Presence decides, not length: an empty string is still an edit.
  SessionCommand command = request.content
                               ? SessionCommand(cmd::ExtensionRequest{proto::EditMessage{
                                     id, key_bytes(request.conversation), request.sequence, 0,
                                     Bytes(request.content->begin(), request.content->end())}})
                               : SessionCommand(cmd::ExtensionRequest{proto::DeleteMessage{
                                     id, key_bytes(request.conversation), request.sequence}});
  HistoryCoordinator& history = *rt.history;
  // A copy, because the callback below moves the request away while send_pending holds a view of
  // this name.
  const std::string server_id = request.server_id;
  return send_pending(
      rt, server_id, std::move(command),
      [&](std::uint64_t generation) {
        const auto epoch = request.epoch;
        return history.register_request(
            id, PendingRequest{{server_id, generation}, epoch, std::move(request)});
      },
      [&] { history.remove_request(id); });
}

void mark_history_current(ClientRuntime& rt, std::string_view server_id, std::uint64_t epoch) {
  std::lock_guard lock(rt.registry.mutex);
  const auto found = rt.registry.entries.find(server_id);
  // Without a connection there is no generation to pair the epoch with, so the call does nothing.
  if (found == rt.registry.entries.end()) return;
  rt.history->mark_current(server_id, found->second.generation, epoch);
}

Result<void, DeliveryError> send_storage_request(ClientRuntime& rt, StorageRequest request) {
  // A full channel is reported at once and the request is dropped; a caller who wants to retry
  // needs its own copy.
  if (!rt.storage.try_send(std::move(request))) return fail(DeliveryError::history_busy());
  return {};
}

Result<void, DeliveryError> search_history(ClientRuntime& rt, SearchRequest request) {
  StorageRequest storage;
  storage.search = std::move(request);
  return send_storage_request(rt, std::move(storage));
}

}  // namespace marvek::client::native
