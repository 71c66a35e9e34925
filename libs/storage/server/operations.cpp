// The request table: each request to the operation that serves it, and its reply.
#include <type_traits>

#include "storage/server/channels.hpp"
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

Result<ServerStoreReply, StorageError> done(Result<void, StorageError> result) {
  if (!result) return fail(std::move(result).error());
  return ServerStoreReply(reply::Done{});
}

}  // namespace

Result<ServerStoreReply, StorageError> ServerOperations::handle(
    ServerDatabase& database, const ipc::server::ServerStoreRequest& request) {
  return std::visit(
      [&](const auto& r) -> Result<ServerStoreReply, StorageError> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, request::LoadState>) {
          auto snapshot = MARVEK_TRY(load_server_state(database));
          return ServerStoreReply(reply::StateSnapshot{std::move(snapshot)});
        } else if constexpr (std::is_same_v<R, request::SaveChannel>) {
          return done(save_channel(database, r.channel));
        } else if constexpr (std::is_same_v<R, request::RemoveChannel>) {
          return done(remove_channel(database, r.id));
        } else if constexpr (std::is_same_v<R, request::LinkChannels>) {
          return done(link_channels(database, r.a, r.b));
        } else if constexpr (std::is_same_v<R, request::UnlinkChannels>) {
          return done(unlink_channels(database, r.a, r.b));
        } else if constexpr (std::is_same_v<R, request::ListUsers>) {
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
          return ServerStoreReply(std::move(profile));
        } else if constexpr (std::is_same_v<R, request::ReplaceBans>) {
          return done(replace_bans(database, r.bans));
        } else if constexpr (std::is_same_v<R, request::RaiseNextUserId>) {
          return done(raise_next_user_id(database, r.value));
        } else if constexpr (std::is_same_v<R, request::SaveListener>) {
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
        } else {
          return ServerStoreReply(reply::Failed{"not built"});
        }
      },
      request);
}

}  // namespace marvek::storage::server
