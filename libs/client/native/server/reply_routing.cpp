/*
 * Matches a server's reply with the pending page or change it answers and turns the result into a
 * route. route_reply picks the lookup by message type: a failure is looked up by request id alone,
 * an acknowledgement or page also by its conversation. A lookup that matches takes the entry out
 * of the coordinator and moves it into the route, so the route then carries the only context of
 * that request.
 */
#include "client/native/server/reply_routing.hpp"

#include <algorithm>

namespace marvek::client::native {

namespace proto = session::proto;

namespace {

std::string failure_text(const proto::Error& error) {
  if (!error.detail.empty()) return error.detail;
  return "The server refused the request (code " + std::to_string(error.code) + ").";
}

// Anything but exactly 16 bytes gives no key; a longer input would be copied past the end of the
// array.
std::optional<HistoryKey> key_of(const Bytes& bytes) {
  if (bytes.size() != 16) return std::nullopt;
  HistoryKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

ReplyRoute route_error(HistoryCoordinator& coordinator, const HistoryOwner& owner,
                       const proto::Error& error) {
  // An Error names no conversation, and its id may belong to a page or to a change, so one lookup
  // covers both.
  FirstReply found = coordinator.take_reply_first(owner, error.request_id);
  if (std::holds_alternative<reply::NotFound>(found)) return route::Forward{};
  if (std::holds_alternative<reply::OtherOwner>(found)) return route::Drop{};
  if (auto* page = std::get_if<PendingPage>(&found)) {
    return route::PageFailed{std::move(*page), failure_text(error)};
  }
  // Only a pending change is left here; std::get would throw for an alternative not handled above.
  return route::ChangeFailed{std::get<PendingRequest>(std::move(found)), failure_text(error)};
}

ReplyRoute route_ack(HistoryCoordinator& coordinator, const HistoryOwner& owner,
                     const proto::ChatAck& ack) {
  // An acknowledgement naming no conversation cannot answer an edit or deletion; it may still
  // answer the desktop's own send.
  const std::optional<HistoryKey> conversation = key_of(ack.conversation);
  if (!conversation) return route::Forward{};
  SecondReply found = coordinator.take_reply_second(owner, *conversation, ack.request_id);
  if (std::holds_alternative<reply::NotFound>(found)) return route::Forward{};
  if (std::holds_alternative<reply::OtherOwner>(found)) return route::Drop{};
  // The entry has already been taken, so it goes back as a failure instead of waiting for a reply
  // that could no longer find it.
  if (auto* other = std::get_if<reply::OtherConversation<PendingRequest>>(&found)) {
    return route::ChangeFailed{std::move(other->entry), std::string(kOtherConversation)};
  }
  return route::ApplyChange{std::get<reply::Match<PendingRequest>>(std::move(found)).entry};
}

ReplyRoute route_page(HistoryCoordinator& coordinator, const HistoryOwner& owner,
                      const proto::HistoryPage& page, bool end_to_end) {
  PageReply found = coordinator.take_page_reply(owner, page, end_to_end);
  if (std::holds_alternative<reply::NotFound>(found) ||
      std::holds_alternative<reply::OtherOwner>(found)) {
    // Unlike an unknown failure or acknowledgement, a page nobody waits for is not forwarded.
    return route::Drop{};
  }
  // The pending page stays registered in this case, so the route carries no entry.
  if (std::holds_alternative<reply::DecryptFirst>(found)) return route::Decrypt{};
  if (auto* other = std::get_if<reply::OtherConversation<PendingPage>>(&found)) {
    return route::PageFailed{std::move(other->entry), std::string(kOtherConversation)};
  }
  PendingPage entry = std::get<reply::Match<PendingPage>>(std::move(found)).entry;
  // Checked before a permit is asked for, so a refused recovery page uses none.
  if (entry.context.recovery && !history_page_acceptable(page, entry)) {
    return route::PageFailed{std::move(entry), std::string(kRecoveryPageInvalid)};
  }
  // The entry is out of the coordinator by now. Without a free permit it must travel back in the
  // failure, or the request would end without an answer.
  std::optional<PagePermit> permit = coordinator.try_page_permit();
  if (!permit) return route::PageFailed{std::move(entry), std::string(kRenderingBusy)};
  return route::RenderPage{std::move(*permit), std::move(entry)};
}

}  // namespace

ReplyRoute route_reply(HistoryCoordinator& coordinator, const HistoryOwner& owner,
                       const proto::ExtensionMessage& message, bool end_to_end) {
  if (const auto* error = std::get_if<proto::Error>(&message)) {
    return route_error(coordinator, owner, *error);
  }
  if (const auto* ack = std::get_if<proto::ChatAck>(&message)) {
    return route_ack(coordinator, owner, *ack);
  }
  if (const auto* page = std::get_if<proto::HistoryPage>(&message)) {
    return route_page(coordinator, owner, *page, end_to_end);
  }
  // An archive page carries no request id to match a pending page with.
  if (std::holds_alternative<proto::ArchivePage>(message)) return route::Drop{};
  return route::Forward{};
}

}  // namespace marvek::client::native
