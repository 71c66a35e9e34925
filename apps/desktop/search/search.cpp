/*
 * Opens the message search, sends its queries to the client runtime and takes the user to a chosen
 * hit. Opening, typing and Enter all end in run_search, which compares text, scope and target with
 * the last run and starts a new one only on a difference. Each run gets its own request id, sent
 * along as the token by which its answers are recognised. Opening a hit selects its conversation,
 * records a highlight target and then asks for the row to be shown.
 */
#include "search/search.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "actions/input_actions.hpp"
#include "client/client/status.hpp"
#include "client/direct/direct.hpp"
#include "core/search.hpp"
#include "scrolling/input_updates.hpp"
#include "search/pages.hpp"
#include "selection/selection.hpp"
#include "state/lifecycle.hpp"

namespace marvek::desktop::search {

namespace {

using client::client::ServerEntry;

// Anything that lies over the main view counts, both the state that requests a dialog and the
// layer that shows it; open_search does nothing meanwhile.
bool modal(const state::Desktop& d) {
  const auto& layers = d.root_view.layers;
  return d.server_dialog || d.settings_open || d.dialog || d.delete_prompt || d.speak_prompt ||
         layers.server_dialog || layers.prompt || layers.finder || layers.overlay_mask != 0;
}

// Gives the position rather than the entry, because the client calls below address a server by its
// index.
std::optional<std::size_t> server_row(const state::Desktop& d, std::string_view key) {
  for (std::size_t i = 0; i < d.client.servers.size(); ++i) {
    if (d.client.servers[i].id == key) return i;
  }
  return std::nullopt;
}

std::string input_text(state::Desktop& d, ui::Context<state::Desktop>& cx) {
  if (!d.search || !d.search->input) return {};
  return d.search->input.read(cx.app()).text();
}

}  // namespace

// The increment comes before the return, so 0 is left to mean that no run has started, as in the
// defaults of SearchState and RunPages.
std::uint64_t next_request_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

void open_search(state::Desktop& d, bool all_servers, ui::Window& window,
                 ui::Context<state::Desktop>& cx) {
  if (modal(d) || !d.client.selected_server) return;
  const std::uint8_t scope =
      all_servers ? client::search::kScopeAllServers : client::search::kScopeConversation;
  // An open search is kept with its input, hits and last query; only scope and target are set anew
  // below, and run_search decides whether that calls for a new run.
  if (!d.search) {
    SearchState created;
    created.input = cx.app().new_entity<ui::kit::TextField>([](auto& fcx) {
      ui::kit::TextFieldOptions options;
      options.id = "message-search";
      options.placeholder = std::string(kSearchPlaceholder);
      options.label = std::string(kSearchLabel);
      return ui::kit::TextField(fcx, std::move(options));
    });
    // Every change and Enter run the search; a run of the same query is skipped there.
    auto& subscriptions = search_side(cx.app()).input_subscriptions;
    // The subscriptions are kept outside SearchState, so those of an earlier search's input are
    // dropped here before the new input gets its own.
    subscriptions.clear();
    subscriptions.push_back(cx.subscribe<ui::InputChanged>(
        created.input,
        [](state::Desktop& s, ui::Entity<ui::kit::TextField>, const ui::InputChanged& e,
           ui::Context<state::Desktop>& c) { on_search_input(s, e, c); }));
    subscriptions.push_back(cx.subscribe<ui::InputSubmitted>(
        created.input,
        [](state::Desktop& s, ui::Entity<ui::kit::TextField>, const ui::InputSubmitted& e,
           ui::Context<state::Desktop>& c) { on_search_input(s, e, c); }));
    d.search = std::move(created);
  }
  d.search->scope = scope;
  d.search->hit_opened = false;
  d.search->server_key = *d.client.selected_server;
  d.search->conversation = d.client.selected_conversation;
  d.search->input.read(cx.app()).focus(window);
  // A search opened again selects the old query, so typing replaces it.
  scrolling::input_focus_search(d.search->input, cx.app());
  run_search(d, cx);
  cx.notify();
}

void run_search(state::Desktop& d, ui::Context<state::Desktop>& cx) {
  if (!d.search) return;
  SearchState& s = *d.search;
  auto scope = client::search::start_server_search(
      d.client, client::search::Selection{s.server_key, s.conversation}, s.scope);
  // The conversation is part of the comparison in every scope, so the same text over all servers
  // runs again when the search is opened from another conversation.
  LastQuery query{input_text(d, cx), s.scope, s.conversation, s.server_key};
  if (s.last && *s.last == query) return;
  // Stored as a copy, because the text itself is moved into the request further down.
  s.last = query;
  s.hits.clear();
  s.hit_count = 0;
  s.error.reset();
  s.running = false;
  s.backfill = false;
  // The new id is taken even when the query turns out to be empty. Clearing the input thus makes
  // answers still on their way stale, and they cannot refill the cleared hits.
  s.request_id = next_request_id();
  cx.notify();
  const core::search::SearchQuery parsed = core::search::parse_query(query.text);
  // A query without phrases and without a sender, such as one of blanks only, ends here with no
  // hits and no error. Checking it before the scope keeps a scope error from showing for an empty
  // input.
  if (parsed.phrases.empty() && !parsed.from) return;
  // `last` stays set on this path, unlike after a refused send: the same query over the same
  // target is not tried again until something in it changes.
  if (!scope) {
    s.error = std::move(scope).error();
    return;
  }
  client::native::SearchRequest request;
  request.server_keys = std::move(scope->servers);
  request.conversation_key = std::move(scope->conversation);
  request.query = std::move(query.text);
  request.token = s.request_id;
  if (!d.client_handle) {
    s.error = client::native::DeliveryError::busy().message();
  } else if (auto sent = d.client_handle->search_history(std::move(request)); sent) {
    // Stays set until apply_search_page receives an answer with this run's id, be it a page or a
    // failure.
    s.running = true;
    return;
  } else {
    s.error = sent.error().message();
  }
  // A refused search never started: the same text runs again on the next Enter, as the
  // refusal ("try again shortly") asks.
  s.last.reset();
}

void open_search_result(state::Desktop& d, std::size_t hit, ui::Window& window,
                        ui::Context<state::Desktop>& cx) {
  if (!d.search || hit >= d.search->hits.size()) return;
  // A copy, so the hit stays valid whatever the calls below do to the list of hits.
  const client::search::SearchResultRow row = d.search->hits[hit];
  d.search->hit_opened = true;
  if (d.composer) d.composer.read(cx.app()).focus(window);
  auto found = server_row(d, row.server_id);
  // The hit may belong to a server that has since been removed. The search is still marked as
  // having opened a hit, and the composer keeps the focus.
  if (!found) return;
  const std::size_t at = *found;
  auto location =
      client::search::locate_hit(d.client, at, row.conversation_key, row.local_id, row.seq);
  // Person means that the conversation has to be opened first. After that the hit is located
  // again, and a second Person answer is reported as the person being offline.
  if (const auto* person = std::get_if<client::search::hit::Person>(&location)) {
    // The hit lies in the local conversation with this person; on a history server the
    // person's conversation would be the server's, which does not hold it.
    client::client::open_local_direct_conversation(d.client, at, person->session);
    location =
        client::search::locate_hit(d.client, at, row.conversation_key, row.local_id, row.seq);
  }
  ServerEntry& server = d.client.servers[at];
  if (const auto* gone = std::get_if<client::search::hit::Unavailable>(&location)) {
    client::client::set_server_status(server, gone->message);
  } else if (std::holds_alternative<client::search::hit::Person>(location)) {
    client::client::set_server_status(server, client::search::kPersonOffline);
  } else {
    const auto& place = std::get<client::search::hit::Conversation>(location);
    const std::int32_t conversation = server.conversations[place.index].id;
    // Opening is skipped when the conversation is already the selected one.
    if (d.client.selected_server != server.id || d.client.selected_conversation != conversation) {
      state::open_conversation(d, at, conversation, cx);
    }
    // The timeline knows a row by its message id: the hit's server sequence number when it has
    // one, else its local id.
    d.search->highlight_target =
        HighlightTarget{server.id, conversation, static_cast<std::uint64_t>(place.row)};
    // Three outcomes: a refused request is shown as a status message, a loaded row is highlighted
    // now, and otherwise the target set above waits for a later highlight_hit.
    const auto revealed = client::search::reveal_hit(d.client, at, place);
    if (revealed.request_refusal) {
      d.local_history_unavailable = true;
      d.status_message = state::StatusMessage{*revealed.request_refusal};
    } else if (revealed.loaded) {
      highlight_hit(d, cx);
    }
  }
  cx.notify();
}

// The target is not cleared here, so a further call highlights the same message again.
void highlight_hit(state::Desktop& d, ui::Context<state::Desktop>& cx) {
  if (!d.search || !d.search->highlight_target) return;
  state::highlight_search_hit(d, d.search->highlight_target->message, cx);
}

}  // namespace marvek::desktop::search
