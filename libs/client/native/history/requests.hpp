#pragma once

// The handle operations that ask a server for history pages, edits and deletions and match them
// with their answers through the history coordinator, and the two that hand work to the local
// history's storage task. None of them waits.

#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "client/native/delivery_error.hpp"
#include "client/native/history/coordinator.hpp"
#include "client/native/runtime.hpp"

namespace marvek::client::native {

// Asks for at most 50 messages of a conversation. The page stays pending until the driver takes
// its answer; a refused send leaves nothing pending.
Result<void, DeliveryError> request_history_page(ClientRuntime& rt, std::string_view server_id,
                                                 const HistoryKey& conversation,
                                                 PageContext context, HistoryPosition position);
// An edit when the request carries new content, else a deletion; pending like a page.
Result<void, DeliveryError> request_history(ClientRuntime& rt, HistoryRequest request);
// The server's connection now answers for this local history epoch.
void mark_history_current(ClientRuntime& rt, std::string_view server_id, std::uint64_t epoch);

Result<void, DeliveryError> send_storage_request(ClientRuntime& rt, StorageRequest request);
Result<void, DeliveryError> search_history(ClientRuntime& rt, SearchRequest request);

inline bool is_current_session(const HistoryCoordinator& coordinator, std::string_view server_id,
                               std::uint64_t generation, std::uint64_t epoch) {
  return coordinator.is_current_session(server_id, generation, epoch);
}

// The extension request of a page request, as it goes to the server.
SessionCommand history_page_command(const HistoryKey& conversation, HistoryPosition position,
                                    std::uint64_t request_id);

}  // namespace marvek::client::native
