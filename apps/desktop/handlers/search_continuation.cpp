/*
 * Asks the client's local history for the next page of the open search, built from the last page's
 * cursor, the resolved scope and the field's current text.
 */
#include "handlers/search_continuation.hpp"

#include <optional>
#include <string>
#include <utility>

#include "client/search/messages.hpp"
#include "search/pages.hpp"

namespace marvek::desktop::search {

void load_more_results(state::Desktop& d, ui::Context<state::Desktop>& cx) {
  cx.notify();
  if (!d.search) return;
  SearchState& s = *d.search;
  auto scope = client::search::start_server_search(
      d.client, client::search::Selection{s.server_key, s.conversation}, s.scope);
  std::optional<ipc::records::SearchCursor> next = continuation(d, cx.app());
  if (!next || !scope || s.running) return;
  client::native::storage::SearchHistory request;
  request.cursor = *next;
  request.servers = std::move(scope->servers);
  request.channel = std::move(scope->conversation);
  request.query = s.input ? s.input.read(cx.app()).text() : std::string();
  // The run's own id goes along, so the answer can be told from that of an older run.
  request.token = s.request_id;
  // Without a handle the search shows an error and running stays false, so a later press can try
  // again.
  if (!d.client_handle) {
    s.error = client::native::DeliveryError::busy().message();
    return;
  }
  if (auto sent = d.client_handle->search_local_history(std::move(request)); sent) {
    s.running = true;
  } else {
    s.error = std::move(sent).error();
  }
}

}  // namespace marvek::desktop::search
