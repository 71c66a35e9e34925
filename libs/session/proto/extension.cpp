/*
 * Sets how large each received extension body may be and decodes bodies into records through the
 * wire layer. The decoders do not check the limit themselves; decode_extension_message asks for it
 * before it decodes. The merge functions take the nested records of an outer record one occurrence
 * at a time.
 */
#include "session/proto/extension.hpp"

#include "session/proto/wire.hpp"

namespace marvek::session::proto {

// Limits are in bytes and inclusive, as decode_extension_message refuses only what is larger. A
// new type whose bodies can exceed 1,024 bytes needs a case here, or they are refused.
std::size_t extension_body_limit(std::uint16_t type) noexcept {
  using namespace extension_type;
  switch (type) {
    case kChatEvent:
      return 2'099'200;
    case kHistoryPage:
      // The same value as kMaxHistoryPageEncodedLength; a change to one has to consider the other.
      return 2'461'696;
    case kDirectOpened:
      return 640;
    case kDirectList:
      return 622'624;
    case 0x4E07:  // Subscribed
      return 4'128;
    case 0x4E15:  // KtStatusReply
      return 75'776;
    case 0x4E1B:  // KtHistoryReply
    case 0x4E1D:  // KtAuditReply
      return 6'291'456;
    case 0x4E23:  // MlsKeyPackages
      return 65'728;
    case 0x4E2C:  // MlsJoinInfo
      return 2'441'472;
    case kKtPublished:
      return 8'192;
    case kKtLookupReply:
      return 1'572'864;
    case kMlsWelcomePush:
      return 2'097'408;
    case kMlsWelcomes:
      // Equal to kMaxControlBody, so a larger body is already refused by the frame header check.
      return 8'388'607;
    default:
      return 1'024;
  }
}

Result<Error, DecodeError> decode_error(ByteView body) { return wire::decode<Error>(body); }
Result<ChatEvent, DecodeError> decode_chat_event(ByteView body) {
  return wire::decode<ChatEvent>(body);
}
Result<HistoryPage, DecodeError> decode_history_page(ByteView body) {
  return wire::decode<HistoryPage>(body);
}
Result<DirectOpened, DecodeError> decode_direct_opened(ByteView body) {
  return wire::decode<DirectOpened>(body);
}
Result<DirectList, DecodeError> decode_direct_list(ByteView body) {
  return wire::decode<DirectList>(body);
}
Result<Done, DecodeError> decode_request_id(ByteView body) { return wire::decode<Done>(body); }
Result<KtPublished, DecodeError> decode_kt_published(ByteView body) {
  return wire::decode<KtPublished>(body);
}
Result<KtLookupReply, DecodeError> decode_kt_lookup_reply(ByteView body) {
  return wire::decode<KtLookupReply>(body);
}
Result<MlsAck, DecodeError> decode_mls_ack(ByteView body) { return wire::decode<MlsAck>(body); }

// An occurrence is a nested record, so it has the nested budget.
Result<void, DecodeError> merge_message(Message& into, ByteView occurrence) {
  // One level is taken off the budget for the outer record, so that nesting is bounded as if that
  // record had been decoded whole.
  return wire::merge(into, occurrence, wire::kRecursionBudget - 1);
}

Result<void, DecodeError> merge_direct(Direct& into, ByteView occurrence) {
  return wire::merge(into, occurrence, wire::kRecursionBudget - 1);
}

Result<void, DecodeError> merge_mls_welcome(std::vector<MlsWelcome>& into, ByteView occurrence) {
  // A fresh record is filled and appended only on success, so a bad occurrence leaves the list as
  // it was. Two occurrences make two entries, where merge_direct would merge both into one record.
  MlsWelcome welcome;
  MARVEK_TRY_VOID(wire::merge(welcome, occurrence, wire::kRecursionBudget - 1));
  into.push_back(std::move(welcome));
  return {};
}

std::size_t history_page_encoded_len(const HistoryPage& page) { return wire::encoded_len(page); }

}  // namespace marvek::session::proto
