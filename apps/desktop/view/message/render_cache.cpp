#include "view/message/render_cache.hpp"

#include <bit>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "document/layout.hpp"
#include "legacy-html/lib.hpp"
#include "view/steps/link_focus.hpp"
#include "view/timeline/timeline_entry_label.hpp"

namespace marvek::desktop::view {

namespace rec = ipc::records;

rec::Document message_document(const client::timeline::MessageRow& row) {
  rec::Document document = rec::plain_text_document(message_facts(row).text);
  auto& text = std::get<rec::block::Text>(document.blocks.front());
  for (const legacy_html::ByteRange& link : legacy_html::find_links(text.text)) {
    rec::Span span;
    span.start = link.start;
    span.end = link.end;
    span.link = text.text.substr(link.start, link.end - link.start);
    text.spans.push_back(std::move(span));
  }
  return document;
}

std::unordered_set<std::uint64_t> live_row_ids(const state::Desktop& desktop) {
  std::unordered_set<std::uint64_t> live;
  for (const auto& server : desktop.client.servers) {
    for (const auto& held : server.conversations) {
      for (const auto& row : held.rows) live.insert(row.local_id);
    }
  }
  return live;
}

namespace {

// Below this many entries the cache is never swept.
constexpr std::size_t kSweepFrom = 1'024;

// Drops the entries of rows that neither the model nor `conversation` holds any more, and the
// pane's cells of such rows and of notices the model no longer holds.
void drop_gone_rows(state::Desktop& desktop,
                    const client::client::ConversationRecord& conversation) {
  std::unordered_set<std::uint64_t> live = live_row_ids(desktop);
  for (const auto& row : conversation.rows) live.insert(row.local_id);
  const auto gone = [&](const auto& entry) { return !live.contains(entry.first); };
  std::erase_if(desktop.messages.render_cache, gone);
  std::erase_if(desktop.conversation_pane.messages, gone);
  std::unordered_set<std::uint64_t> notices;
  for (const auto& notice : conversation.notices) notices.insert(notice.id);
  for (const auto& server : desktop.client.servers) {
    for (const auto& held : server.conversations) {
      for (const auto& notice : held.notices) notices.insert(notice.id);
    }
  }
  std::erase_if(desktop.conversation_pane.activity_heights,
                [&](const auto& entry) { return !notices.contains(entry.first); });
}

}  // namespace

std::vector<std::uint64_t> refresh_message_cache(
    state::Desktop& desktop, const client::client::ConversationRecord& conversation,
    std::int64_t now_ms) {
  std::vector<std::uint64_t> links_changed;
  auto& cache = desktop.messages.render_cache;
  const std::size_t before = cache.size();
  // Rows get their ids in order, so the next row's entry is usually the next one of the cache:
  // checked first, which keeps a frame over a long conversation linear.
  auto next = cache.begin();
  const int today = local_day_number(now_ms);
  desktop.messages.labels_day = today;
  for (const client::timeline::MessageRow& row : conversation.rows) {
    const auto it = next != cache.end() && next->first == row.local_id
                        ? next
                        : cache.try_emplace(next, row.local_id);
    next = std::next(it);
    MessageRenderEntry& entry = it->second;
    if (entry.laid_out && entry.revision == row.revision) {
      // After midnight "Today" is yesterday: the label again, the body as it was.
      if (entry.label_day != today) {
        entry.time_label = format_timestamp_label(row.timestamp, now_ms);
        entry.label_day = today;
      }
      continue;
    }
    std::shared_ptr<const PreparedDocument> old =
        entry.laid_out ? std::move(entry.document) : nullptr;
    entry.document = document::layout_document(row.document ? *row.document
                                                             : message_document(row));
    if (old && document_links(*old) != document_links(*entry.document))
      links_changed.push_back(row.local_id);
    entry.time_label = format_timestamp_label(row.timestamp, now_ms);
    entry.label_day = today;
    entry.revision = row.revision;
    entry.laid_out = true;
  }
  // A row the model trims, reloads with a new id or drops at a reconnect leaves its entry
  // behind. Each time the cache grows past a power of two, the entries of rows that are gone
  // go, so that it keeps about the rows there are rather than every message ever shown.
  if (cache.size() >= kSweepFrom && std::bit_floor(cache.size()) != std::bit_floor(before)) {
    drop_gone_rows(desktop, conversation);
  }
  return links_changed;
}

bool labels_outdated(const state::Desktop& desktop, std::int64_t now_ms) {
  return desktop.messages.labels_day != local_day_number(now_ms);
}

}  // namespace marvek::desktop::view
