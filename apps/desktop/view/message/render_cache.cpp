#include "view/message/render_cache.hpp"

#include <iterator>
#include <utility>

#include "document/layout.hpp"
#include "legacy-html/lib.hpp"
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

void refresh_message_cache(state::Desktop& desktop,
                           const client::client::ConversationRecord& conversation,
                           std::int64_t now_ms) {
  auto& cache = desktop.messages.render_cache;
  // Rows get their ids in order, so the next row's entry is usually the next one of the cache:
  // checked first, which keeps a frame over a long conversation linear.
  auto next = cache.begin();
  for (const client::timeline::MessageRow& row : conversation.rows) {
    const auto it = next != cache.end() && next->first == row.local_id
                        ? next
                        : cache.try_emplace(next, row.local_id);
    next = std::next(it);
    MessageRenderEntry& entry = it->second;
    if (entry.laid_out && entry.revision == row.revision) continue;
    entry.document = document::layout_document(row.document ? *row.document
                                                             : message_document(row));
    entry.time_label = format_timestamp_label(row.timestamp, now_ms);
    entry.revision = row.revision;
    entry.laid_out = true;
  }
}

}  // namespace marvek::desktop::view
