/*
 * Turns a message's target into the text its rows are filed under, and picks the reference the
 * desktop gets for a stored message.
 */
#include "client/native/storage/commands.hpp"

#include <fmt/format.h>

#include "client/client.hpp"

namespace marvek::client::native::storage {

std::string storage_key(const HistoryTarget& target) {
  if (const auto* channel = std::get_if<ChannelTarget>(&target)) {
    return std::to_string(channel->channel);
  }
  if (const auto* direct = std::get_if<DirectTarget>(&target)) {
    if (direct->stable_key) return "direct:" + *direct->stable_key;
    return fmt::format("direct:{}:{}:{}", direct->name, direct->session,
                       direct->user_id.value_or(0));
  }
  // std::get throws on any other alternative, so a fourth kind of target needs its own branch
  // above.
  return client::conversation_key(std::get<GroupTarget>(target).conversation);
}

bool stored_as_markup(const StoredMessage& row) { return ipc::records::stored_as_markup(row); }

std::optional<std::int64_t> history_reference(const ChatRecord& record,
                                              std::optional<std::int64_t> local_id) {
  if (record.seq) return record.seq;
  // Tested after seq, so a record with a nonce that already has its number keeps it.
  if (record.nonce || record.no_local_reference) return std::nullopt;
  return local_id;
}

}  // namespace marvek::client::native::storage
