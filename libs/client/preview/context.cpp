/*
 * Ties a link preview to the conversation its draft is written in. preview_context takes a
 * snapshot of the selected conversation, rescan_draft_preview stores it with the link found in the
 * draft and passes both on as a candidate, and refresh_preview_context later compares the stored
 * snapshot with a fresh one and clears the preview if they differ. A withdrawal has two steps: the
 * request number leaves the client and is recorded in the draft, then the returned numbers go to
 * the handle. Callers of the functions that return numbers must do that second step themselves.
 */
#include "client/preview/context.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "client/preview/draft.hpp"
#include "legacy-html/lib.hpp"

namespace marvek::client::client {

namespace {

constexpr std::uint8_t kExplicitMode = 3;

void withdraw_all(Client& client, const std::vector<std::uint64_t>& numbers) {
  // Without a handle the numbers are dropped here; the draft has recorded them by then.
  if (!client.handle) return;
  for (const auto n : numbers) client.handle->clear_preview_target(n);
}

bool starts_with_web_scheme(std::string_view span) {
  const auto starts = [&](std::string_view prefix) {
    if (span.size() < prefix.size()) return false;
    return std::ranges::equal(span.substr(0, prefix.size()), prefix, [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
  };
  return span.size() >= 7 && (starts("https://") || starts("http://"));
}

// Leaves out generation and mode, so a link already taken survives a change of either while the
// draft stays in the same conversation.
bool same_place(const PreviewContext& a, const PreviewContext& b) {
  return a.server_id == b.server_id && a.server_key_id == b.server_key_id &&
         a.conversation == b.conversation && a.description_version == b.description_version &&
         a.peer == b.peer && a.own_session == b.own_session && a.own_authority == b.own_authority;
}

}  // namespace

std::optional<PreviewContext> preview_context(const Client& client) {
  if (!client.selected_server) return std::nullopt;
  const auto it = std::ranges::find(client.servers, *client.selected_server, &ServerEntry::id);
  if (it == client.servers.end()) return std::nullopt;
  const auto& entry = *it;
  const auto* conv = entry.find_conversation(client.selected_conversation);
  if (conv == nullptr || entry.connection != ServerEntry::Connection::Connected ||
      !entry.server_key_id || !entry.own_session) {
    return std::nullopt;
  }
  // The own stamp is read from the user list, so there is no context until the own session appears
  // in it.
  const auto own = entry.users.find(*entry.own_session);
  if (own == entry.users.end()) return std::nullopt;
  PreviewContext ctx;
  if (conv->target.kind == ConversationTarget::Kind::User && conv->peer) {
    ctx.peer.emplace(conv->peer->session, conv->peer->stamp);
  }
  ctx.server_id = entry.id;
  ctx.server_key_id = *entry.server_key_id;
  ctx.description_version = conv->description_version;
  ctx.own_session = *entry.own_session;
  ctx.own_authority = own->second.stamp;
  ctx.conversation = conv->id;
  ctx.generation = entry.generation;
  // The order decides: e2ee gives 1 even where HTML is refused. An absent config or an unset
  // allow_html counts as allowed and gives 255.
  if (entry.e2ee) {
    ctx.mode = 1;
  } else if (conv->target.kind == ConversationTarget::Kind::Server) {
    ctx.mode = 2;
  } else if (!entry.server_config || entry.server_config->allow_html.value_or(true)) {
    ctx.mode = 255;
  } else {
    ctx.mode = 0;
  }
  return ctx;
}

void refresh_preview_context(Client& client, std::uint64_t now_ms) {
  const auto next = preview_context(client);
  if (next && client.preview_context) {
    auto current = *client.preview_context;
    // preview_context never yields 3, so an explicit context would differ from a fresh one each
    // time. Its mode is therefore accepted as it is and overwritten before the remaining fields
    // are compared.
    const bool mode_matches = current.mode == kExplicitMode || current.mode == next->mode;
    current.mode = next->mode;
    if (mode_matches && current == *next) return;
  }
  withdraw_all(client, clear_preview_context(client, now_ms));
}

std::vector<std::uint64_t> clear_preview_context(Client& client, std::uint64_t now_ms) {
  if (client.preview_context) {
    client.preview_context.reset();
    client.preview_link.reset();
    // Moves once for a context that is dropped, and stays at the maximum instead of wrapping to 0.
    if (client.preview_revision != std::numeric_limits<std::uint64_t>::max()) {
      ++client.preview_revision;
    }
  }
  return withdraw_preview_request(client, now_ms);
}

std::vector<std::uint64_t> withdraw_preview_request(Client& client, std::uint64_t now_ms) {
  std::vector<preview::DraftEffect> effects;
  // The exchange empties the slot, so a second call withdraws nothing, though it still sets the
  // draft's refresh time.
  if (const auto request = std::exchange(client.preview_request, std::nullopt)) {
    effects.push_back({*request});
  }
  return preview::apply_draft_effects(client.preview_draft, effects, now_ms);
}

void withdraw_preview(Client& client, std::uint64_t now_ms) {
  withdraw_all(client, withdraw_preview_request(client, now_ms));
}

void rescan_draft_preview(Client& client, std::string_view draft, bool settled, bool explicit_,
                          bool suppressed, std::uint64_t now_ms) {
  auto ctx = preview_context(client);
  if (suppressed || draft.size() > kMaxPreviewDraft || !ctx) {
    withdraw_all(client, clear_preview_context(client, now_ms));
    return;
  }
  std::optional<std::string> previous;
  // Must be read before preview_link is overwritten below; a link from another conversation does
  // not count as taken before.
  if (client.preview_context && same_place(*client.preview_context, *ctx)) {
    previous = client.preview_link;
  }
  std::optional<std::string> link;
  std::pair<std::size_t, std::size_t> span{};
  for (const auto& range : legacy_html::find_links(draft)) {
    const auto text = draft.substr(range.start, range.end - range.start);
    if (!starts_with_web_scheme(text)) continue;
    const bool at_end = range.end == draft.size();
    if ((!at_end || settled || (previous && text == *previous)) && preview::check_link(text)) {
      link.emplace(text);
      span = {range.start, range.end};
    }
    // The first web link decides: if it is refused, later ones are not tried and the candidate
    // carries no link.
    break;
  }
  // Set before the copies are made, so the candidate and the stored context agree on the mode.
  if (explicit_) ctx->mode = kExplicitMode;
  PreviewCandidate candidate{*ctx, std::string(draft), link, span};
  client.preview_context = *ctx;
  client.preview_link = link;
  withdraw_all(client,
               preview::update_candidate(client.preview_draft, std::move(candidate), now_ms));
  // While a send to a conversation is pending, the new candidate is kept but the outstanding
  // request is withdrawn.
  if (client.pending_send && client.pending_send->conversation) {
    withdraw_preview(client, now_ms);
  }
}

}  // namespace marvek::client::client
