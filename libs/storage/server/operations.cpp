// The request table: each request to the operation that serves it, and its reply.
#include <type_traits>

#include "storage/server/channels.hpp"
#include "storage/server/history/grants.hpp"
#include "storage/server/history/markers.hpp"
#include "storage/server/history/messages.hpp"
#include "storage/server/history/pages.hpp"
#include "storage/server/kt/kt_records.hpp"
#include "storage/server/listeners/channel_listeners.hpp"
#include "storage/server/serve.hpp"
#include "storage/server/state.hpp"
#include "storage/server/users.hpp"

namespace marvek::storage::server {

namespace {

using ipc::server::ServerStoreReply;
namespace reply = ipc::server::reply;
namespace request = ipc::server::request;

// Adapts an operation that yields no value: success becomes an empty Done reply, and an error is
// passed on unchanged.
Result<ServerStoreReply, StorageError> done(Result<void, StorageError> result) {
  if (!result) return fail(std::move(result).error());
  return ServerStoreReply(reply::Done{});
}

// Does the same for operations that report a number, which travels back in a Count reply.
Result<ServerStoreReply, StorageError> counted(Result<std::uint64_t, StorageError> result) {
  if (!result) return fail(std::move(result).error());
  return ServerStoreReply(reply::Count{*result});
}

}  // namespace

// Visits the request and runs the branch for its type. The branches hold no SQL and keep no state
// between requests; they unpack the fields, call one operation and wrap its result. Errors come
// back as StorageError, never as a reply, so the caller must check the Result before it reads the
// reply.
Result<ServerStoreReply, StorageError> ServerOperations::handle(
    ServerDatabase& database, const ipc::server::ServerStoreRequest& request) {
  // std::visit needs the same return type for every alternative, so the lambda spells it out
  // instead of having it deduced.
  return std::visit(
      [&](const auto& r) -> Result<ServerStoreReply, StorageError> {
        using R = std::decay_t<decltype(r)>;
        // The test is made at compile time and the other branches are discarded, which is why a
        // branch may use fields that only its own request type has.
        if constexpr (std::is_same_v<R, request::LoadState>) {
          // MARVEK_TRY leaves the lambda with the error if loading fails, so the line below runs
          // only with a complete snapshot.
          auto snapshot = MARVEK_TRY(load_server_state(database));
          // The snapshot is moved, not copied, as it can hold the whole server state.
          return ServerStoreReply(reply::StateSnapshot{std::move(snapshot)});
        } else if constexpr (std::is_same_v<R, request::SaveChannel>) {
          return done(save_channel(database, r.channel));
        } else if constexpr (std::is_same_v<R, request::RemoveChannel>) {
          return done(remove_channel(database, r.id));
        } else if constexpr (std::is_same_v<R, request::LinkChannels>) {
          // Both ids go down in the order of the request. The key of channel_links is ordered, so
          // linking and unlinking have to agree on the order, and that is left to the two
          // operations.
          return done(link_channels(database, r.a, r.b));
        } else if constexpr (std::is_same_v<R, request::UnlinkChannels>) {
          return done(unlink_channels(database, r.a, r.b));
        } else if constexpr (std::is_same_v<R, request::ListUsers>) {
          // The starting point comes with the request, and so it does for retention, heads,
          // directs and access. Nothing here remembers where a listing stopped, so the client must
          // send the next starting point itself.
          auto users = MARVEK_TRY(list_users(database, r.after));
          return ServerStoreReply(reply::Users{std::move(users)});
        } else if constexpr (std::is_same_v<R, request::SaveUser>) {
          return done(save_user(database, r.user));
        } else if constexpr (std::is_same_v<R, request::RemoveUser>) {
          return done(remove_user(database, r.id));
        } else if constexpr (std::is_same_v<R, request::SetUserComment>) {
          return done(set_user_comment(database, r.id, r.comment));
        } else if constexpr (std::is_same_v<R, request::SetUserTexture>) {
          return done(set_user_texture(database, r.id, r.texture));
        } else if constexpr (std::is_same_v<R, request::GetUserProfile>) {
          auto profile = MARVEK_TRY(get_user_profile(database, r.id));
          // The profile is used as the reply directly, without a wrapper from the reply namespace,
          // so its type must convert to ServerStoreReply. The page from read_page is handled the
          // same way.
          return ServerStoreReply(std::move(profile));
        } else if constexpr (std::is_same_v<R, request::ReplaceBans>) {
          return done(replace_bans(database, r.bans));
        } else if constexpr (std::is_same_v<R, request::RaiseNextUserId>) {
          return done(raise_next_user_id(database, r.value));
        } else if constexpr (std::is_same_v<R, request::SaveListener>) {
          // The listener table refers to both users and channels, so both rows have to exist
          // before a listener can be stored.
          return done(save_listener(database, r.user_id, r.channel, r.volume));
        } else if constexpr (std::is_same_v<R, request::RemoveListener>) {
          return done(remove_listener(database, r.user_id, r.channel));
        } else if constexpr (std::is_same_v<R, request::ListListeners>) {
          auto listeners = MARVEK_TRY(list_listeners(database, r.user_id));
          return ServerStoreReply(reply::Listeners{std::move(listeners)});
        } else if constexpr (std::is_same_v<R, request::KtGet>) {
          auto values = MARVEK_TRY(kt_get(database, r.keys));
          return ServerStoreReply(reply::KtValues{std::move(values)});
        } else if constexpr (std::is_same_v<R, request::KtScan>) {
          auto entries = MARVEK_TRY(kt_scan(database, r.prefix));
          return ServerStoreReply(reply::KtEntries{std::move(entries)});
        } else if constexpr (std::is_same_v<R, request::KtWrite>) {
          return done(kt_write(database, r.entries));
        } else if constexpr (std::is_same_v<R, request::AppendHistory>) {
          // Appending, editing and deleting history build their own replies, so their results are
          // returned untouched; passing them through done would lose what they report.
          return append_history(database, r.row);
        } else if constexpr (std::is_same_v<R, request::EditHistory>) {
          // The whole request is passed on, not single fields, so a field added to it reaches the
          // operation without a change here.
          return edit_history(database, r);
        } else if constexpr (std::is_same_v<R, request::DeleteHistory>) {
          return delete_history(database, r);
        } else if constexpr (std::is_same_v<R, request::TombstoneAuthor>) {
          // The count tells the caller how much was affected, which a Done reply could not.
          return counted(tombstone_author(database, r.account, r.deleted_ms));
        } else if constexpr (std::is_same_v<R, request::AddDirect>) {
          return done(add_direct(database, r.conversation, r.account_a, r.account_b));
        } else if constexpr (std::is_same_v<R, request::SetAccess>) {
          // All ranges go down in a single call, so the operation can treat them as one change.
          return done(set_access(database, r.conversation, r.account, r.ranges));
        } else if constexpr (std::is_same_v<R, request::ReadPage>) {
          auto page = MARVEK_TRY(read_page(database, r));
          return ServerStoreReply(std::move(page));
        } else if constexpr (std::is_same_v<R, request::SetReadMarker>) {
          return done(set_read_marker(database, r.account, r.conversation, r.seq));
        } else if constexpr (std::is_same_v<R, request::ListReadMarkers>) {
          auto markers = MARVEK_TRY(list_read_markers(database, r.account));
          return ServerStoreReply(reply::ReadMarkers{std::move(markers)});
        } else if constexpr (std::is_same_v<R, request::SetRetention>) {
          return done(set_retention(database, r.conversation, r.policy));
        } else if constexpr (std::is_same_v<R, request::ListRetention>) {
          auto entries = MARVEK_TRY(list_retention(database, r.after));
          return ServerStoreReply(reply::Retentions{std::move(entries)});
        } else if constexpr (std::is_same_v<R, request::CountExpired>) {
          // Counting takes the same conversation and cut-off as the expiry below but no limit, so
          // its number can be larger than what a single expiry request handles.
          return counted(count_expired(database, r.conversation, r.before_ms));
        } else if constexpr (std::is_same_v<R, request::ExpireHistory>) {
          // The limit bounds one call and nothing loops here; a caller with more to expire must
          // send the request again.
          return counted(
              expire_history(database, r.conversation, r.before_ms, r.deleted_ms, r.limit));
        } else if constexpr (std::is_same_v<R, request::RaiseHead>) {
          return done(raise_head(database, r.conversation, r.head));
        } else if constexpr (std::is_same_v<R, request::ListHeads>) {
          auto heads = MARVEK_TRY(list_heads(database, r.after));
          return ServerStoreReply(reply::Heads{std::move(heads)});
        } else if constexpr (std::is_same_v<R, request::RemoveConversation>) {
          return done(remove_conversation(database, r.conversation));
        } else if constexpr (std::is_same_v<R, request::PurgeAccount>) {
          return done(purge_account(database, r.account));
        } else if constexpr (std::is_same_v<R, request::ListDirects>) {
          auto directs = MARVEK_TRY(list_directs(database, r.after));
          return ServerStoreReply(reply::Directs{std::move(directs)});
        } else if constexpr (std::is_same_v<R, request::ListAccess>) {
          auto grants = MARVEK_TRY(list_access(database, r.after));
          return ServerStoreReply(reply::AccessGrants{std::move(grants)});
        } else {
          // The loop answers this one from the lock it holds; it never gets here.
          static_assert(std::is_same_v<R, request::CheckOperatorLock>);
          // This reply only gives the branch a value to return. The assertion above makes the
          // chain complete: a new request type without a branch of its own lands here and stops
          // the build.
          return ServerStoreReply(reply::Done{});
        }
      },
      request);
}

}  // namespace marvek::storage::server
