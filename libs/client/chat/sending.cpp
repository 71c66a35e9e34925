/*
 * Takes one typed text through its checks, hands it to the connection as a command, and holds it
 * in `Client::pending_send` until it is dropped or expires. On the way the target is resolved,
 * which may rebind a direct conversation to the peer's current record, and the text is measured in
 * its converted form. A message with a card is tried first and falls back to plain text when its
 * destination or sender is not known. The pending send is set only after the handle accepts, so a
 * refused text does not hold back the next one. Texts of written preview messages live in a
 * separate short list, found again by server and request id.
 */
#include "client/chat/sending.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/unicode.hpp"
#include "client/chat/delivery.hpp"
#include "client/client/status.hpp"
#include "client/conversation/conversation.hpp"
#include "client/direct/direct.hpp"
#include "client/events/dispatch.hpp"
#include "client/events/rules.hpp"
#include "client/preview/context.hpp"
#include "legacy-html/lib.hpp"
#include "link-preview/draft/draft.hpp"

namespace marvek::client::chat {

namespace {

using Kind = ConversationTarget::Kind;
using client::ConversationRecord;
using client::PendingSend;

// Folds only A to Z and compares other bytes exactly, independent of the locale. Texts of
// different length are unequal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; };
    return lower(x) == lower(y);
  });
}

// A server conversation leaves the switch and becomes the direct target after it, so a new target
// kind would end up there too unless it gets its own case.
session::connection::MessageTarget wire_target(const ConversationTarget& target) {
  switch (target.kind) {
    case Kind::Channel:
      return session::connection::ChannelTarget{target.id};
    case Kind::User:
      return session::connection::UserTarget{target.id};
    case Kind::Server:
      break;
  }
  return session::connection::DirectTarget{target.conversation};
}

// HTML counts as allowed both before the server has sent its configuration and when the
// configuration does not mention it.
bool rich_server(const ServerEntry& entry) {
  return !entry.server_config || entry.server_config->allow_html.value_or(true);
}

// The reason is also set as the server's timed status, so a failure changes the entry as well as
// the outcome.
SendOutcome failed(ServerEntry& entry, std::string_view text, std::uint64_t now) {
  return {SendOutcome::Kind::Failed, client::set_timed_server_status(entry, text, now)};
}

// These defaults must stay in step with those in `check_message_length`, or a card would be built
// under other limits than its text is checked against. Configured values are passed on as they
// are, including 0.
session::connection::ServerLimits server_limits(const ServerEntry& entry) {
  if (!entry.server_config) return {kDefaultTextLimit, kDefaultHtmlLimit, true};
  const auto& config = *entry.server_config;
  return {config.message_length, config.image_message_length, config.allow_html.value_or(true)};
}

// Where a message with a card goes: the conversation's user with the authority the model holds
// for it, or its channel with the channel's stamp.
std::optional<native::PreviewDestination> preview_destination(const ConversationRecord& conv) {
  using native::PreviewDestination;
  using native::WrittenIn;
  PreviewDestination d;
  if (conv.target.kind == Kind::User) {
    // Without a peer record there is no authority to name, so the message goes without its card.
    if (!conv.peer) return std::nullopt;
    d.kind = PreviewDestination::Kind::User;
    d.user = conv.target.id;
    d.authority = conv.peer->stamp;
    d.conversation = WrittenIn{WrittenIn::Kind::User, conv.target.id};
    return d;
  }
  // Server conversations have no preview destination.
  if (conv.target.kind != Kind::Channel) return std::nullopt;
  d.channel = conv.target.id;
  d.authority = conv.description_version;  // the channel's stamp
  d.conversation = WrittenIn{WrittenIn::Kind::Channel, conv.target.id};
  // Without an authority the preview send is refused: the message goes without its card.
  if (d.authority == 0) return std::nullopt;
  return d;
}

// The sender a preview send names: the own session with the authority stamp the model holds
// for it; none while the own user is not known yet.
const client::UserRecord* own_sender(const ServerEntry& entry) {
  const auto* own = client::rules::own_user(entry);
  // A stamp of 0 counts as no authority, just as for a channel above.
  return own != nullptr && own->stamp != 0 ? own : nullptr;
}

}  // namespace

// Checks from cheap to costly: the preview must name this server, this conversation and exactly
// this text, the conversation must still be the selected one, and the link must still be found in
// the text. Only then is the message built. Any mismatch gives none, which costs the message its
// card but does not stop it.
std::optional<native::PreviewAttachment> preview_attachment(const Client& c,
                                                            const ServerEntry& entry,
                                                            std::size_t position,
                                                            std::string_view text,
                                                            const ComposedPreview& preview) {
  namespace card = ::marvek::link_preview::card;
  // The position is checked here because `send_message` calls this before it has resolved the
  // target.
  if (entry.e2ee || position >= entry.conversations.size()) return std::nullopt;
  const ConversationRecord& conv = entry.conversations[position];
  if (preview.server_id != entry.id || preview.conversation != conv.id || preview.text != text) {
    return std::nullopt;
  }
  // Matching the conversation is not enough: a card is also dropped when the user has since
  // selected another one.
  if (!c.selected_server || *c.selected_server != entry.id || c.selected_conversation != conv.id) {
    return std::nullopt;
  }
  const auto url = ::marvek::link_preview::draft::validated_link_in_text(text, preview.link);
  // Ties the card to the link, as the line before ties the link to the text; a card made for
  // another address is not attached.
  if (!url || !card::matches_normalized_url(preview.card.url, preview.link)) return std::nullopt;
  const auto limits = server_limits(entry);
  const card::ServerTextLimits text_limits{static_cast<std::uint32_t>(limits.message_length),
                                           static_cast<std::uint32_t>(limits.image_message_length),
                                           limits.allow_html};
  // Gives nothing when text and card cannot be combined under these limits. The same limits travel
  // on with the finished HTML.
  auto message = card::legacy_message(text, preview.card, text_limits);
  if (!message) return std::nullopt;
  return native::PreviewAttachment{std::move(message->html), limits};
}

// For the client limit the number is in KiB, not bytes: 262,144 / 1,024 = 256. Changing
// `kMaxMessageBytes` means changing the 256 in `client_limit` as well.
std::string MessageLengthError::message() const {
  switch (kind_) {
    case Kind::ClientLimit:
      return fmt::format("Message exceeds the {} KiB client limit.", limit_);
    case Kind::TextLimit:
      return fmt::format("Message exceeds this server's {}-character text limit.", limit_);
    case Kind::HtmlLimit:
      break;
  }
  return fmt::format("Message exceeds this server's {}-character total HTML limit.", limit_);
}

// Gives the kind and the number, for example TextLimit(5000).
std::string MessageLengthError::debug() const {
  const char* name = kind_ == Kind::ClientLimit ? "ClientLimit"
                     : kind_ == Kind::TextLimit ? "TextLimit"
                                                : "HtmlLimit";
  return fmt::format("{}({})", name, limit_);
}

// Counts lead bytes without decoding, so it expects valid UTF-8 and reports no errors. The letter
// a, an e with acute, a euro sign and an emoji take 1 + 2 + 3 + 4 = 10 bytes and count 1 + 1 + 1 +
// 2 = 5 units.
std::size_t utf16_units(std::string_view text) noexcept {
  std::size_t units = 0;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      ++units;
    } else if (b >= 0xF0) {
      units += 2;
    } else if (b >= 0xC0) {
      ++units;
    }
  }
  return units;
}

std::optional<MessageLengthError> check_message_length(const ServerEntry& entry,
                                                       std::string_view text) {
  // The limits apply to the converted text, which can be longer than what was typed, so a short
  // text can still be refused. The client limit counts bytes, the server limits UTF-16 units.
  const std::string converted = legacy_html::outgoing_message(text, rich_server(entry));
  if (converted.size() > kMaxMessageBytes) return MessageLengthError::client_limit();
  const std::size_t units = utf16_units(converted);
  if (!entry.server_config) {
    // The larger limit is tested first only to pick the right reason: 140,000 units report the
    // HTML limit, 6,000 the text limit, and both are refused.
    if (units > kDefaultHtmlLimit) return MessageLengthError::html_limit(kDefaultHtmlLimit);
    if (units > kDefaultTextLimit) return MessageLengthError::text_limit(kDefaultTextLimit);
    return std::nullopt;
  }
  const auto& config = *entry.server_config;
  // A configured limit of 0 means no limit. Where HTML is allowed, a message within the HTML limit
  // must still pass the text limit below.
  if (config.allow_html.value_or(true) && config.image_message_length != 0 &&
      units > config.image_message_length) {
    return MessageLengthError::html_limit(config.image_message_length);
  }
  if (config.message_length != 0 && units > config.message_length) {
    return MessageLengthError::text_limit(config.message_length);
  }
  return std::nullopt;
}

// First works out a certificate hash from the peer or the key, then tries the user under the known
// session, then searches all users by hash. A match is written back into the conversation, so this
// is more than a query; without a match the conversation stays unchanged.
bool direct_peer_available(ServerEntry& entry, std::size_t position) {
  if (position >= entry.conversations.size()) return false;
  auto& conv = entry.conversations[position];
  if (conv.target.kind != Kind::User) return false;
  std::optional<std::string> hash;
  if (conv.peer && conv.peer->hash && !conv.peer->hash->empty()) {
    hash = conv.peer->hash;
  } else if (conv.key.starts_with("direct:") && !conv.key.starts_with("direct:pending:")) {
    // A peer without a certificate is keyed by name, session and account ("direct:ann:7:0"),
    // which is no hash: that peer is found by session and authority like a peer without one.
    const std::string_view rest = std::string_view(conv.key).substr(7);
    if (!rest.empty() && rest.find(':') == std::string_view::npos) hash = std::string(rest);
  }
  const std::uint32_t session = conv.peer ? conv.peer->session : conv.target.id;
  // Reads the hash without checking it, so it may be called only when one was found; both uses
  // below test that first.
  auto hash_matches = [&](const UserRecord& user) {
    return user.hash && equals_ignoring_ascii_case(*user.hash, *hash);
  };
  const UserRecord* match = nullptr;
  if (auto it = entry.users.find(session); it != entry.users.end()) {
    const auto& user = it->second;
    // The session number alone proves nothing, since someone else may hold it by now. The hash
    // must match, or, without one, both session and stamp.
    const bool same_user =
        hash ? hash_matches(user)
             : (conv.peer && user.session == conv.peer->session && user.stamp == conv.peer->stamp);
    // A user without a certificate back under the name and session the conversation is filed by
    // (a reconnect gives everyone a new authority) is the one it was with; after the peer left
    // on this connection, whoever took them is a newcomer.
    const bool filed =
        !conv.peer_left && !hash && !user.hash && conv.key == conversation::filed_direct_key(user);
    if (same_user || filed) match = &user;
  }
  // Finds a peer who came back under another session. Without a hash there is nothing to search
  // by, and the peer counts as gone.
  if (match == nullptr && hash) {
    for (const auto& [s, user] : entry.users) {
      if (hash_matches(user)) {
        match = &user;
        break;
      }
    }
  }
  if (match == nullptr) return false;
  // Target and peer change together, so later reads of the session and the stamp refer to the same
  // user.
  conv.target = ConversationTarget::user(match->session);
  conv.peer = *match;
  // The prefix is 15 characters long, so something must follow it. Once the hash is known, the
  // provisional key gives way to the lasting one.
  if (conv.key.size() > 15 && conv.key.starts_with("direct:pending:") && match->hash &&
      !match->hash->empty()) {
    conv.key = "direct:" + *match->hash;
  }
  // Clears only the notice that this recipient is gone; any other status stays visible.
  if (entry.status && *entry.status == kRecipientGone) client::clear_server_status(entry);
  return true;
}

std::variant<MessageTarget, std::string> message_target(ServerEntry& entry, std::size_t position) {
  if (position >= entry.conversations.size()) return std::string(kConversationGone);
  // Must run before the target is copied below, because it may replace the session and peer the
  // copy is made from.
  if (entry.conversations[position].target.kind == Kind::User &&
      !direct_peer_available(entry, position)) {
    return std::string(kRecipientGone);
  }
  const auto& conv = entry.conversations[position];
  MessageTarget out{conv.target, std::nullopt};
  if (conv.peer) out.peer_authority = conv.peer->stamp;
  return out;
}

SendOutcome send_message(Client& c, std::size_t server, SendTarget target, std::string text,
                         const std::optional<ComposedPreview>& preview) {
  // 1 and 2.
  if (c.pending_send || unicode::trim_white_space(text).empty()) return {};
  // Measured on the typed text, before any conversion. Unlike the failures below, this leaves the
  // server's status alone; exactly 262,144 bytes still pass.
  if (text.size() > kMaxMessageBytes) return {SendOutcome::Kind::TooLong, {}};
  auto& entry = c.servers[server];
  // 3. A card that no longer agrees leaves the message without one; it never refuses it.
  std::optional<native::PreviewAttachment> attachment;
  if (preview && target.tag == SendTarget::Tag::Conversation) {
    attachment = preview_attachment(c, entry, target.position, text, *preview);
  }
  // 4.
  if (entry.connection != ServerEntry::Connection::Connected) {
    return failed(entry, kConnectFirst, c.now_ms);
  }
  // 5.
  ConversationTarget resolved;
  std::optional<std::int32_t> conversation;
  if (target.tag == SendTarget::Tag::Conversation) {
    auto chosen = message_target(entry, target.position);
    if (auto* refusal = std::get_if<std::string>(&chosen)) return failed(entry, *refusal, c.now_ms);
    resolved = std::get<MessageTarget>(chosen).target;
    // Indexing is valid here because `message_target` has just refused any position outside the
    // list.
    conversation = entry.conversations[target.position].id;
  } else if (target.tag == SendTarget::Tag::Channel) {
    // An explicit channel or user is taken as given, with no check that it is present and no
    // conversation attached to the send.
    resolved = ConversationTarget::channel(target.id);
  } else {
    resolved = ConversationTarget::user(target.id);
  }
  // 6.
  std::optional<std::string> converted;
  // Encrypted servers skip conversion and the server's length rules. The converted text then stays
  // empty, and only the original can match the echo.
  if (!entry.e2ee) {
    if (auto too_long = check_message_length(entry, text)) {
      return failed(entry, too_long->message(), c.now_ms);
    }
    converted = legacy_html::outgoing_message(text, rich_server(entry));
  }
  // 7.
  if (attachment && !c.handle) return failed(entry, kPreviewNotQueued, c.now_ms);
  // With a card: the preview send carries the destination it was composed for.
  if (attachment) {
    // An attachment exists only for a conversation target, so the position is valid. If
    // destination or sender is missing, control falls through to the plain send below.
    const auto destination = preview_destination(entry.conversations[target.position]);
    const auto sender = own_sender(entry);
    if (destination && sender) {
      const std::uint64_t local_id = client::next_request_id();
      native::PreviewSendRequest request{entry.id,        text,
                                         *destination,    std::move(attachment),
                                         local_id,        entry.generation,
                                         sender->session, sender->stamp};
      // Once the preview send has been tried, its refusal fails the whole message; there is no
      // second attempt without the card.
      if (auto sent = c.handle->send_with_preview(std::move(request)); !sent) {
        return failed(entry, sent.error().message(), c.now_ms);
      }
      // Waits for an acknowledgement of this local id, not for an echo of the text as the plain
      // send does.
      c.pending_send = PendingSend{PendingSend::AwaitingAck{local_id, text}, entry.id, std::nullopt,
                                   conversation, c.now_ms};
      c.typing_notice.reset();
      client::withdraw_preview(c, c.now_ms);
      return {SendOutcome::Kind::Sent, {}};
    }
  }
  // 8 and 9.
  native::ClientCommand command;
  if (entry.e2ee) {
    const ConversationRecord* conv =
        conversation ? entry.find_conversation(*conversation) : nullptr;
    // An explicit channel or user has no conversation here, so on an encrypted server such a send
    // ends with this failure.
    if (conv == nullptr || !conv->server_conversation_id) {
      return failed(entry, kEncryptionSetUp, c.now_ms);
    }
    if (conv->info && conv->info->blocker) return failed(entry, *conv->info->blocker, c.now_ms);
    command = native::client_command::EndToEndMessage{*conv->server_conversation_id, text};
    // The pending send must name the server conversation the message really went to, not the
    // target it was resolved from.
    resolved = ConversationTarget::server(*conv->server_conversation_id);
  } else {
    command = native::client_command::SendText{text, wire_target(resolved)};
  }
  // 10.
  if (!c.handle) return failed(entry, native::DeliveryError::busy().message(), c.now_ms);
  // The command holds its own copy of the text, so a refusal returns before the original is moved
  // into the pending send.
  if (auto sent = c.handle->send_client_command(entry.id, std::move(command)); !sent) {
    return failed(entry, sent.error().message(), c.now_ms);
  }
  // 11.
  c.pending_send =
      PendingSend{PendingSend::AwaitingEcho{resolved, std::move(text), std::move(converted)},
                  entry.id, std::nullopt, conversation, c.now_ms};
  // Sends to an explicit channel or user leave the typing notice and the preview of the composer
  // as they are.
  if (conversation) {
    c.typing_notice.reset();
    client::withdraw_preview(c, c.now_ms);
  }
  return {SendOutcome::Kind::Sent, {}};
}

SendOutcome send_to_open_conversation(Client& c, std::string text,
                                      const std::optional<ComposedPreview>& preview) {
  const auto open = client::open_conversation_position(c);
  if (!open) return {};
  return send_message(c, open->first, SendTarget::conversation(open->second), std::move(text),
                      preview);
}

void drop_pending_send(Client& c, std::string_view server_id) {
  if (!c.pending_send || c.pending_send->server_id != server_id) return;
  PendingSend taken = *std::exchange(c.pending_send, std::nullopt);
  // The connection reports its own message as it writes it: one awaiting that is still queued.
  if (auto* echo = std::get_if<PendingSend::AwaitingEcho>(&taken.awaiting);
      echo != nullptr && taken.conversation) {
    c.unsent_texts.push_back(
        {std::move(taken.server_id), *taken.conversation, std::move(echo->text)});
  }
}

void remember_written_preview(Client& c, Client::WrittenPreview written) {
  auto& list = c.written_previews;
  // The new entry's own time serves as the clock, so old entries are cleared out only when another
  // one is added.
  const std::uint64_t now = written.written_ms;
  std::erase_if(list, [&](const Client::WrittenPreview& w) {
    // Entries dated later than the new one go as well, which keeps the subtraction from wrapping.
    // One written at 5,000 ms is kept at 34,999 and dropped at 35,000.
    return now < w.written_ms || now - w.written_ms >= kWrittenPreviewMs;
  });
  // Added before the trimming from the front, so the newest entry survives even when the list was
  // full.
  list.push_back(std::move(written));
  while (list.size() > kMaxWrittenPreviews) list.pop_front();
}

std::optional<Client::WrittenPreview> take_written_preview(Client& c, std::string_view server_id,
                                                           std::uint64_t request_id) {
  auto& list = c.written_previews;
  // Both parts must match: a request id alone does not identify a message across servers.
  const auto it = std::ranges::find_if(list, [&](const Client::WrittenPreview& w) {
    return w.server_id == server_id && w.request_id == request_id;
  });
  if (it == list.end()) return std::nullopt;
  Client::WrittenPreview taken = std::move(*it);
  list.erase(it);
  return taken;
}

// A send at 1,000 ms still holds at 30,999 and is dropped at 31,000. Its text is not put among the
// unsent ones, since it may have reached the server.
bool expire_pending_send(Client& c, std::uint64_t now) {
  if (!c.pending_send) return false;
  const std::uint64_t sent = c.pending_send->sent_ms;
  if (now < sent || now - sent < kPendingSendMs) return false;
  c.pending_send.reset();
  return true;
}

// The comparison is exact, so an echo the server altered does not match. A send awaiting an
// acknowledgement matches no echo at all.
bool echo_matches(const PendingSend& pending, std::string_view echoed) {
  const auto* echo = std::get_if<PendingSend::AwaitingEcho>(&pending.awaiting);
  if (echo == nullptr) return false;
  return echo->text == echoed || (echo->converted && *echo->converted == echoed);
}

}  // namespace marvek::client::chat
