/*
 * Turns a stored message into the row a timeline shows. message_row takes the record over, derives
 * its offer and delivery state and gives it a fresh local id; shown_delivery and delivery_label
 * later turn that state into what is displayed. The only shared state is the counter behind the
 * local ids.
 */
#include "client/timeline/row.hpp"

#include <atomic>
#include <string_view>

namespace marvek::client::timeline {

namespace {
// Starts at 1, so no early id equals the 0 that an unset row or a dropped insert carries.
std::atomic<std::uint64_t> g_row_ids{1};
}  // namespace

// Relaxed order is enough: the atomic add alone makes the numbers distinct, and no other data is
// published through them.
std::uint64_t next_row_id() noexcept { return g_row_ids.fetch_add(1, std::memory_order_relaxed); }

std::optional<core::message_text::FileOffer> parse_offer(const std::string& text,
                                                         const std::vector<ContentPart>& parts) {
  if (auto offer = core::message_text::parse_offer_text(text)) return offer;
  if (parts.size() == 1 && parts.front().kind == ContentPart::Kind::Text) {
    return core::message_text::parse_offer_text(parts.front().text);
  }
  return std::nullopt;
}

MessageRow message_row(MessageRecord record) {
  MessageRow row;
  // Must run before the moves below, which take text and parts out of the record.
  row.offer = parse_offer(record.text, record.parts);
  if (record.kind == kChatKind) {
    // A pending request outranks a seq, and a message with neither counts as not saved, whether
    // own or not.
    if (record.pending_request) {
      row.delivery = Delivery::Sending;
    } else if (record.seq) {
      row.delivery = record.own ? Delivery::Sent : Delivery::None;
    } else {
      row.delivery = Delivery::NotSaved;
    }
  }
  row.seq = record.seq;
  row.message_id = record.message_id;
  row.edited_ms = record.edited_ms;
  row.author = std::move(record.author);
  row.parts = std::move(record.parts);
  row.text = std::move(record.text);
  row.kind_value = record.kind_value;
  row.kind = record.kind;
  row.own = record.own;
  row.local_id = next_row_id();
  row.timestamp = record.timestamp;
  row.pending_request = record.pending_request;
  row.carried = record.carried;
  row.author_id = record.author_id;
  row.deleted_ms = record.deleted_ms;
  row.document = std::move(record.document);
  return row;
}

Delivery shown_delivery(Delivery delivery, bool server_keeps_history) noexcept {
  return delivery == Delivery::NotSaved && !server_keeps_history ? Delivery::None : delivery;
}

std::string_view delivery_label(Delivery delivery) noexcept {
  switch (delivery) {
    case Delivery::Sending:
      return "sending\u2026";
    case Delivery::Sent:
      return "sent";
    case Delivery::NotSent:
      return "not sent";
    case Delivery::NotSaved:
      return "not saved";
    case Delivery::None:
      break;
  }
  return {};
}

}  // namespace marvek::client::timeline
