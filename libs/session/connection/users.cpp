// The user table and its activity lines: UserState and UserRemove.

#include <string>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "core/text.hpp"
#include "session/connection/model_handlers.hpp"
#include "session/connection/model_sets.hpp"
#include "session/proto/control.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::session::connection {
namespace {

// The account id a server sends for a user whose registration was just removed.
inline constexpr std::uint32_t kNoAccount = 0xFFFF'FFFF;

// One activity line being written.
struct LineBuilder {
  event::ActivityLine line;

  LineBuilder& text(std::string_view piece) {
    line.text += piece;
    return *this;
  }
  // A server's text among the line's own words (a channel name, a new name, a reason).
  LineBuilder& name(std::string_view piece) {
    line.text += unicode::isolated_bidi(piece);
    return *this;
  }
  // The range is in bytes and covers the name as written, direction marks included, so the start
  // is taken before the name is appended and the end after it. "bob" at the start of a line gives
  // 0 to 3. The hash may be absent, and the mention is then recorded without one.
  LineBuilder& mention(const UserRecord& user) {
    const std::size_t start = line.text.size();
    // A name that turns text right to left must not turn the sentence's own words.
    line.text += unicode::isolated_bidi(user.name);
    line.mentions.push_back({user.hash, start, line.text.size()});
    return *this;
  }
  // " by " and the actor, or "the server" when the actor is not known.
  LineBuilder& by(const std::optional<UserRecord>& actor) {
    text(" by ");
    if (actor) return mention(*actor);
    return text("the server");
  }
};

// Channels are the ones the line concerns: both ends of a move, the user's channel for most other
// lines, and none for a registration.
LineBuilder line_in(std::vector<std::uint32_t> channels, ActivityKind kind) {
  LineBuilder b;
  b.line.channels = std::move(channels);
  b.line.kind = kind;
  return b;
}

std::string channel_name(const ConnectionState& state, std::uint32_t id) {
  if (auto found = state.channels.find(id); found != state.channels.end())
    return found->second.name;
  // A user can be reported in a channel that the table does not hold; id 77 then reads "channel
  // 77" in the line.
  return "channel " + std::to_string(id);
}

// Folds only A to Z, whatever the locale, so "AbC" equals "abc" while bytes outside ASCII must
// match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A user's share of state.blob_bytes: the comment and avatar themselves, not their hashes. Both
// handlers count with this function, so what is added for a user is also what is taken off on
// removal.
std::size_t held_bytes(const UserRecord& user) {
  return (user.comment ? user.comment->size() : 0) + (user.avatar ? user.avatar->size() : 0);
}

HandlerResult emit_activity_lines(ConnectionState& state, std::vector<LineBuilder>& lines) {
  // Lines made before the sync are dropped, not kept for later. handle_user_remove builds its
  // lines without looking at synced and relies on this check.
  if (!state.synced) co_return Result<void, ConnectionError>{};
  for (LineBuilder& b : lines) {
    b.line.time_ms = event_time_ms(state);
    MARVEK_EMIT(state, b.line);
  }
  co_return Result<void, ConnectionError>{};
}

}  // namespace

// Merges a partial message into the user table: a field that is absent leaves the record as it
// was, and an unknown session creates a record. The table and the byte count are brought up to
// date before the first event goes out. The events then follow in a fixed order: the updated user,
// the activity lines, and last the budget notice.
HandlerResult handle_user_state(ConnectionState& state, ByteView body) {
  auto decoded = proto::decode_control<proto::UserState>(body);
  // Decoding comes before any change, so a malformed body leaves the state untouched and the error
  // goes to the caller.
  if (!decoded) co_return fail(std::move(decoded).error());
  proto::UserState& message = *decoded;
  if (!message.session) co_return Result<void, ConnectionError>{};
  // This precedes every use of the two hashes, so that further down an oversized hash is the same
  // as one that was not sent.
  drop_oversized_hash(message.comment_hash);
  drop_oversized_hash(message.texture_hash);
  const std::uint32_t session = *message.session;
  auto found = state.users.find(session);
  const bool existed = found != state.users.end();
  // The limit holds back new sessions only; users already in a full table still get their updates.
  if (!existed && state.users.size() >= kMaxUsers)
    co_return co_await notice_once(state, kTooManyUsers);
  const bool is_own = state.synced && state.own_session == session;

  bool actor_given = false;
  std::optional<UserRecord> actor;
  // A user named as its own actor counts as acting alone. An actor missing from the table still
  // sets actor_given, and the lines then say "by the server".
  if (message.actor && *message.actor != session) {
    actor_given = true;
    if (auto a = state.users.find(*message.actor); a != state.users.end()) actor = a->second;
  }
  if (!existed) {
    // The placeholder name stands until a name arrives: session 7 is "User 7".
    UserRecord fresh;
    fresh.session = session;
    fresh.stamp = next_stamp();
    fresh.name = "User " + std::to_string(session);
    found = state.users.emplace(session, std::move(fresh)).first;
  }
  UserRecord& user = found->second;
  // The state before this message, against which the lines are worked out. For a new user it is
  // the fresh record.
  const UserRecord old = user;
  // The bytes held by everything except this user. It cannot go below zero as long as blob_bytes
  // includes this user's current share. With 100 bytes in total and 10 of them this user's, base
  // is 90.
  const std::uint64_t base = state.blob_bytes - held_bytes(old);

  if (message.name) user.name = truncate_utf8(*message.name, kMaxNameBytes);
  if (message.user_id) {
    if (*message.user_id == kNoAccount) {
      user.registered_id.reset();
    } else {
      user.registered_id = *message.user_id;
    }
  }
  if (message.channel_id) user.channel = *message.channel_id;
  if (message.mute) user.muted = *message.mute;
  if (message.deaf) user.deafened = *message.deaf;
  if (message.self_mute) user.self_muted = *message.self_mute;
  if (message.self_deaf) user.self_deafened = *message.self_deaf;
  // Being deafened implies being muted, so this runs after both flags are read. A message with
  // only deaf = true also mutes, and a later deaf = false leaves the mute in place.
  user.muted = user.muted || user.deafened;
  user.self_muted = user.self_muted || user.self_deafened;
  if (message.suppress) user.suppressed = *message.suppress;
  if (message.priority_speaker) user.priority_speaker = *message.priority_speaker;
  if (message.recording) user.recording = *message.recording;

  if (message.hash) {
    // A different certificate hash on the same session gives the record a new stamp. A first hash,
    // or one that differs only in letter case, keeps the old stamp.
    if (user.hash && !user.hash->empty() && !equal_ignoring_ascii_case(*user.hash, *message.hash)) {
      user.stamp = next_stamp();
    }
    user.hash = truncate_utf8(*message.hash, kMaxHashBytes);
  }
  // The hash goes first because a new one can drop the held comment; a text in the same message is
  // then stored after it and stays.
  if (message.comment_hash) {
    core::text::set_comment_hash(user.comment_hash, user.comment, *message.comment_hash);
  }
  bool budget_spent = false;
  const auto avatar_len = [&user] { return user.avatar ? user.avatar->size() : 0; };
  const auto comment_len = [&user] { return user.comment ? user.comment->size() : 0; };
  if (message.comment) {
    // The old comment goes before the budget is checked, so a text that does not fit leaves the
    // user with none.
    user.comment.reset();
    if (message.comment->empty()) {
      user.comment_hash.reset();
    } else {
      // Without a hash in the message, the held one stays only if it belongs to this text. The
      // whole text is compared, since a truncated one would hash differently.
      if (!message.comment_hash) keep_hash_of(user.comment_hash, *message.comment);
      std::string text = truncate_utf8(*message.comment, kMaxBlobTextBytes);
      if (base + text.size() + avatar_len() <= kBlobBudget) {
        user.comment = std::move(text);
      } else {
        budget_spent = true;
      }
    }
  }
  if (message.texture_hash) {
    core::text::set_texture_hash(user.avatar_hash, user.avatar, *message.texture_hash);
  }
  if (message.texture) {
    if (message.texture->empty()) {
      user.avatar.reset();
      user.avatar_hash.reset();
    } else if (message.texture->size() <= kMaxAvatarBytes) {
      // The old avatar is gone even if the new one then exceeds the budget. An avatar above
      // kMaxAvatarBytes gets neither here nor into the branch above: it is ignored and causes no
      // notice.
      user.avatar.reset();
      if (base + comment_len() + message.texture->size() <= kBlobBudget) {
        user.avatar = std::move(*message.texture);
      } else {
        budget_spent = true;
      }
    }
  }
  // Counts what the record holds now, so it must follow every step that can set or drop a comment
  // or avatar, the two hash steps included. With base 90 and 25 bytes held, the total becomes 115.
  state.blob_bytes = base + held_bytes(user);

  if (!message.listening_channel_add.empty() || !message.listening_channel_remove.empty()) {
    user.listening = smallest_after_changes(user.listening, message.listening_channel_add,
                                            message.listening_channel_remove, kMaxListening);
  }

  // The event carries its own copy of the record, and the code below reads that copy. The
  // reference into the table is not used again, so it need not outlive the waits in the emits.
  event::UserUpdated updated{user};
  const UserRecord& now = updated.user;
  std::vector<LineBuilder> lines;
  if (state.synced) {
    const std::vector<std::uint32_t> here{now.channel};
    // Adds nothing when no actor was given, so the line ends after the verb.
    const auto suffix = [&](LineBuilder& b) -> LineBuilder& {
      if (actor_given) b.by(actor);
      return b;
    };
    if (existed) {
      if (now.channel != old.channel) {
        LineBuilder b = line_in({old.channel, now.channel}, ActivityKind::Other);
        if (is_own) {
          if (!actor_given) {
            b.text("You joined ").name(channel_name(state, now.channel));
          } else {
            b.text("You were moved to ").name(channel_name(state, now.channel)).by(actor);
          }
        } else if (!actor_given) {
          b.mention(now).text(" moved to ").name(channel_name(state, now.channel));
        } else {
          b.mention(now).text(" was moved to ").name(channel_name(state, now.channel)).by(actor);
        }
        lines.push_back(std::move(b));
      }
      // The line mentions the user under the old name; the new name is plain text without a
      // mention. The own user's rename gives no line.
      if (!is_own && now.name != old.name) {
        LineBuilder b = line_in(here, ActivityKind::Renamed);
        b.mention(old).text(" renamed to ").name(now.name);
        lines.push_back(std::move(b));
      }
      // Deafening an unmuted user changes both flags and so gives two lines, the mute first.
      if (now.muted != old.muted) {
        LineBuilder b = line_in(here, ActivityKind::Other);
        b.mention(now).text(now.muted ? " was muted" : " was unmuted");
        lines.push_back(std::move(suffix(b)));
      }
      if (now.deafened != old.deafened) {
        LineBuilder b = line_in(here, ActivityKind::Other);
        b.mention(now).text(now.deafened ? " was deafened" : " was undeafened");
        lines.push_back(std::move(suffix(b)));
      }
      // Unlike a mute, a suppression without an actor gives no line.
      if (now.suppressed != old.suppressed && actor_given) {
        LineBuilder b = line_in(here, ActivityKind::Other);
        b.mention(now).text(now.suppressed ? " was suppressed" : " was unsuppressed").by(actor);
        lines.push_back(std::move(b));
      }
      if (now.priority_speaker != old.priority_speaker) {
        LineBuilder b = line_in(here, ActivityKind::Other);
        b.mention(now).text(now.priority_speaker ? " is now a priority speaker"
                                                 : " is no longer a priority speaker");
        lines.push_back(std::move(b));
      }
    } else {
      LineBuilder b = line_in(here, ActivityKind::Connected);
      b.mention(now).text(" connected");
      lines.push_back(std::move(b));
    }
    // Outside the branch above, so a new user who arrives already recording gets this line after
    // the "connected" one.
    if (now.recording != old.recording) {
      LineBuilder b = line_in(here, ActivityKind::Other);
      b.mention(now).text(now.recording ? " started recording" : " stopped recording");
      lines.push_back(std::move(b));
    }
    // Only the step from no account to an account counts. Someone who connects already registered
    // gets no line, and neither does a change from one account id to another.
    if (existed && !old.registered_id && now.registered_id) {
      LineBuilder b = line_in({}, ActivityKind::Other);
      b.mention(now).text(" is now registered on this server");
      lines.push_back(std::move(b));
    }
  }
  // Sent for every accepted message, before the sync as well and even if no field changed.
  MARVEK_EMIT(state, updated);
  MARVEK_CO_TRY(emit_activity_lines(state, lines));
  if (budget_spent) co_return co_await notice_once(state, kBlobBudgetSpent);
  co_return Result<void, ConnectionError>{};
}

// Takes a user out of the table, or ends the connection if the user is this client. The activity
// line goes out before UserRemoved, the reverse of the order in handle_user_state.
HandlerResult handle_user_remove(ConnectionState& state, ByteView body) {
  auto decoded = proto::decode_control<proto::UserRemove>(body);
  if (!decoded) co_return fail(std::move(decoded).error());
  proto::UserRemove& message = *decoded;
  std::optional<UserRecord> actor;
  if (message.actor) {
    // A copy, because the actor may be the very entry erased below.
    if (auto a = state.users.find(*message.actor); a != state.users.end()) actor = a->second;
  }
  std::optional<std::string> reason;
  if (message.reason) reason = truncate_utf8(*message.reason, kMaxReasonBytes);
  // Losing the own session is returned as an error with the ban flag, the actor's name and the
  // reason. The table stays as it is and no event is sent.
  if (state.synced && state.own_session == message.session) {
    co_return fail(ConnectionError::disconnected(message.ban.value_or(false),
                                                 actor ? actor->name : std::string("the server"),
                                                 std::move(reason)));
  }
  // The server hands the session number to a later user, who is reported again.
  state.legacy_codec_sessions.erase(message.session);
  auto found = state.users.find(message.session);
  if (found == state.users.end()) co_return Result<void, ConnectionError>{};
  // Moved out before the erase, because the line and the byte count still need the record.
  const UserRecord removed = std::move(found->second);
  state.users.erase(found);
  state.blob_bytes -= held_bytes(removed);

  std::vector<LineBuilder> lines;
  // The message decides here, not the lookup: an unknown actor still makes this a kick or ban, by
  // "the server".
  if (!message.actor) {
    LineBuilder b = line_in({removed.channel}, ActivityKind::Disconnected);
    b.mention(removed).text(" disconnected");
    lines.push_back(std::move(b));
  } else {
    LineBuilder b = line_in({removed.channel}, ActivityKind::Other);
    b.mention(removed).text(message.ban.value_or(false) ? " was banned by " : " was kicked by ");
    if (actor) {
      b.mention(*actor);
    } else {
      b.text("the server");
    }
    if (reason && !reason->empty()) b.text(": ").name(*reason);
    lines.push_back(std::move(b));
  }
  MARVEK_CO_TRY(emit_activity_lines(state, lines));
  event::UserRemoved gone{message.session};
  co_return co_await emit(state, gone);
}

}  // namespace marvek::session::connection
