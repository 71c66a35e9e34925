/*
 * Keeps the laid-out comments that profiles show and decides when one is still valid. The
 * installed intake looks through each batch of client events before the pump gets it, and stores a
 * finished render under server, session and comment hash. Reading checks the match again, since
 * the user, the comment or the connection may have changed after the render was stored.
 */
#include "profile_comment/comment_record.hpp"

#include <algorithm>
#include <utility>

#include "state/apply_events.hpp"
#include "document/layout.hpp"

namespace marvek::desktop::profile_comment {
namespace {

using client::client::ServerEntry;
using client::client::UserRecord;

constexpr std::uint8_t kRenderedText = 24;
constexpr std::uint32_t kUserComment = 2;

// A type private to this file, so the application's global can only be reached through
// `comment_record`.
struct Record {
  CommentRecord record;
};

// Null while the server is not connected or the session is unknown. The pointer leads into
// `entry.users`, so it must not be kept across changes to that map.
const UserRecord* connected_user(const ServerEntry& entry, std::uint32_t session) {
  if (entry.connection != ServerEntry::Connection::Connected) return nullptr;
  const auto user = entry.users.find(session);
  return user == entry.users.end() ? nullptr : &user->second;
}

// Keeps the record small: past the limit only the comments still shown on a live connection
// stay.
void prune(CommentRecord& record, const state::Desktop& d) {
  if (record.comments.size() <= kKeptComments) return;
  std::erase_if(record.comments, [&](const auto& item) {
    const auto& [server_id, session, hash] = item.first;
    const auto entry = std::ranges::find(d.client.servers, server_id, &ServerEntry::id);
    if (entry == d.client.servers.end()) return true;
    const auto row = static_cast<std::size_t>(entry - d.client.servers.begin());
    // Compares addresses: an item stays only if it is the very one a lookup would return now. If
    // more than the limit are shown, all of them stay.
    return shown_comment(record, d, row, session) != &item.second;
  });
}

}  // namespace

CommentRecord& comment_record(ui::App& app) { return app.global_or_default<Record>().record; }

// True means that the event was a comment render, also when its document was dropped.
bool take_rendered_comment(CommentRecord& record, const state::Desktop& d,
                           client::native::ClientEvent& event) {
  if (event.kind != kRenderedText || !event.update) return false;
  const auto* items = std::get_if<client::client::update::TargetedItems>(&event.update->value);
  if (items == nullptr || items->target_kind != kUserComment) return false;
  // A failed render shows nothing: the box stays out rather than showing raw markup.
  if (!event.rendered || !event.rendered->has_value()) return true;
  const auto entry = std::ranges::find_if(d.client.servers, [&](const ServerEntry& e) {
    return e.id == items->server_id && e.generation == items->generation;
  });
  if (entry == d.client.servers.end()) return true;
  const UserRecord* user = connected_user(*entry, items->target_id);
  // A user without a comment is unequal to any text, so this covers a removed comment too.
  if (user == nullptr || user->comment != items->text) return true;
  CommentKey key{entry->id, items->target_id, user->comment_hash.value_or("")};
  // One comment per user: an older one of the same user is replaced.
  std::erase_if(record.comments, [&](const auto& item) {
    return std::get<0>(item.first) == entry->id && std::get<1>(item.first) == items->target_id;
  });
  record.comments[std::move(key)] = RenderedComment{
      entry->generation, items->text,
      document::layout_document((*event.rendered)->document)};
  prune(record, d);
  return true;
}

const RenderedComment* shown_comment(const CommentRecord& record, const state::Desktop& d,
                                     std::size_t row, std::uint32_t session) {
  if (row >= d.client.servers.size()) return nullptr;
  const ServerEntry& entry = d.client.servers[row];
  const UserRecord* user = connected_user(entry, session);
  if (user == nullptr || !user->comment) return nullptr;
  const auto found =
      record.comments.find(CommentKey{entry.id, session, user->comment_hash.value_or("")});
  if (found == record.comments.end()) return nullptr;
  const RenderedComment& comment = found->second;
  // Without a hash the key stays the same when the comment changes, so only the text tells an old
  // document from the current one.
  if (comment.generation != entry.generation || comment.text != *user->comment) return nullptr;
  return &comment;
}

void install_comment_intake(state::DesktopCalls& calls) {
  // Wraps the pump installed so far, or the standard one if there is none.
  auto pump = calls.apply_client_events
                  ? std::move(calls.apply_client_events)
                  : decltype(calls.apply_client_events)(state::apply_client_events);
  calls.apply_client_events =
      [pump = std::move(pump)](state::Desktop& d, std::vector<client::native::ClientEvent>&& batch,
                               ui::Context<state::Desktop>& cx) {
        CommentRecord& record = comment_record(cx.app());
        // Must come before the pump, which takes the batch by move.
        for (client::native::ClientEvent& event : batch)
          (void)take_rendered_comment(record, d, event);
        pump(d, std::move(batch), cx);
      };
}

}  // namespace marvek::desktop::profile_comment
