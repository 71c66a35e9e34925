/*
 * Translates chat traffic between the connection's events, the commands and results of the local
 * history store, and the payloads the chat model reads. A live message gets a ChatOrigin, which
 * travels inside the command that store_command builds and returns with the store's result, where
 * desktop_events turns it into updates for the model. The origin is passed on by move, and steps
 * along the way add to it or take from it, so the order of reads and moves matters. History pages
 * and recovery batches skip that round trip: attach_chat_payload converts them in place.
 */
#include "client/native/storage/chat_handover.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "client/chat/records.hpp"
#include "client/client/update_records.hpp"
#include "client/native/render/chat_render.hpp"
#include "core/ids.hpp"
#include "legacy-html/lib.hpp"

// GCC 12 takes the frames of awaited coroutines for mismatched new/delete pairs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::client::native {

namespace {

namespace ev = session::connection::event;
namespace upd = client::update;
using client::ConversationTarget;

// Kinds given to the events built here; the update inside each event carries the same meaning in
// typed form.
constexpr std::uint8_t kChatMessageEvent = 9;
constexpr std::uint8_t kPendingSendEchoedEvent = 11;
constexpr std::uint8_t kMessageChangedEvent = 14;
constexpr std::uint8_t kMarkupFormat = 1;
// The row kind of a deleted message; its kind value says whether a moderator deleted it.
constexpr std::uint8_t kDeletedKind = 3;
constexpr std::uint8_t kAfterAnchor = 2;
constexpr std::uint8_t kLatestAnchor = 3;
constexpr std::uint32_t kNewerPage = 2;

// Clamps rather than wraps: a value above 9223372036854775807 becomes that maximum, where a plain
// cast would give a negative number.
std::int64_t to_signed(std::uint64_t value) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// A deletion's time; 0 is none.
std::optional<std::int64_t> deletion_time(std::int64_t ms) {
  // A negative time counts as none too.
  if (ms <= 0) return std::nullopt;
  return ms;
}

// Keeps an absent number absent instead of turning it into 0.
std::optional<std::int64_t> to_signed(const std::optional<std::uint64_t>& value) {
  if (!value) return std::nullopt;
  return to_signed(*value);
}

// A rendered body for the rows; an empty document is one that could not be rendered.
timeline::RenderedBody rendered_body(Document document) {
  if (document.blocks.empty()) return nullptr;
  return std::make_shared<const Document>(std::move(document));
}

// A server history row; the server addresses edits and deletions by its sequence number.
timeline::MessageRecord page_row(const TimelineMessage& row) {
  timeline::MessageRecord record;
  // Falls back on seq when server_seq is not set. The same number becomes the row's id, which is
  // what row_change puts into message_id, so a later edit or deletion can be matched to this row.
  record.seq = to_signed(row.server_seq ? row.server_seq : row.seq);
  record.message_id = record.seq;
  record.edited_ms = to_signed(row.edited_ms);
  record.author = row.display_name;
  record.timestamp = to_signed(row.sent_ms);
  record.author_id = row.author_id;
  // A present flag means deleted, whichever value it holds; the value only says whether a
  // moderator did it. The early return leaves text, parts and document empty, so a deleted row
  // carries none of its content.
  if (row.deletion) {
    record.kind = kDeletedKind;
    record.kind_value = *row.deletion ? 1 : 0;
    record.deleted_ms = deletion_time(to_signed(row.deleted_ms));
    return record;
  }
  record.text = row.text;
  record.parts = {{timeline::ContentPart::Kind::Text, row.text, 0}};
  record.document = rendered_body(row.document);
  return record;
}

chat::MessageChange row_change(const HistoryChange& change) {
  chat::MessageChange out;
  out.conversation = change.conversation;
  out.message_id = to_signed(change.target);
  if (const auto* edit = std::get_if<HistoryEdit>(&change.change)) {
    // The text goes in both as a whole and as a single text part, as page_row does for a fresh
    // row, so an edited row keeps the same shape.
    out.change = timeline::RowEdit{edit->text,
                                   {{timeline::ContentPart::Kind::Text, edit->text, 0}},
                                   to_signed(edit->edited_ms),
                                   rendered_body(edit->document)};
  } else {
    // std::get throws if the variant holds anything but a deletion, so a further kind of change
    // would need its own branch here.
    const auto& deletion = std::get<HistoryDeletion>(change.change);
    out.change = timeline::RowDeletion{kDeletedKind, deletion.moderated ? 1 : 0,
                                       deletion_time(to_signed(deletion.deleted_ms))};
  }
  return out;
}

chat::HistoryRows page_rows(const HistoryPageReady& page) {
  chat::HistoryRows rows;
  rows.identity = page.context;
  rows.rows.reserve(page.messages.size());
  for (const TimelineMessage& message : page.messages) rows.rows.push_back(page_row(message));
  rows.page_kind = page.request_kind;
  // Only a newer page is anchored after a position; a page of any other request kind is marked as
  // anchored at the latest message.
  rows.anchor_kind = page.request_kind == kNewerPage ? kAfterAnchor : kLatestAnchor;
  // A request without an anchor is reported as 0.
  rows.requested = page.context.server_anchor.value_or(0);
  rows.next_before = to_signed(page.earlier);
  rows.next_after = to_signed(page.later);
  return rows;
}

// A row of the local history. It is addressed as the desktop addressed it when it arrived: by the
// server's sequence number when it has one, else by its local id (which the model drops where
// the server keeps the channel's history, as the live message came without one there).
timeline::MessageRecord stored_row(const ipc::records::StoredMessage& row,
                                   const std::optional<Document>& document) {
  timeline::MessageRecord record;
  record.seq = row.seq;
  // A row with seq 42 and id 7 is addressed as 42. Without a seq it is addressed as 7 while its
  // seq stays empty, which is how the two cases can be told apart.
  record.message_id = row.seq ? row.seq : std::optional<std::int64_t>(row.id);
  record.edited_ms = row.edited_ms;
  record.author = row.message.author;
  record.timestamp = row.message.observed_at_ms;
  // A row kept without the flag reads as someone else's, as it did before rows had one.
  record.own = row.message.own.value_or(false);
  // The presence of a time marks the deletion, not its value: a row with deleted_ms 0 is still
  // shown as deleted, only without a time. Unlike page_row, this sets no kind value.
  if (row.deleted_ms) {
    record.kind = kDeletedKind;
    record.deleted_ms = deletion_time(*row.deleted_ms);
    return record;
  }
  // Its text is what the live message showed.
  record.text = storage::stored_as_markup(row) ? legacy_html::to_plain_text(row.message.body, U'\n')
                                               : row.message.body;
  record.parts = {{timeline::ContentPart::Kind::Text, record.text, 0}};
  if (document) record.document = rendered_body(*document);
  return record;
}

chat::HistoryRows local_rows(const LocalPageReady& ready) {
  const storage::RenderJob& page = ready.page;
  chat::HistoryRows rows;
  rows.identity = page.requester.context;
  rows.rows.reserve(page.messages.size());
  for (std::size_t i = 0; i < page.messages.size(); ++i) {
    // There may be fewer documents than messages. With three messages and two documents the third
    // row is still added, with its text alone, so rows keep the count and order of the page.
    rows.rows.push_back(stored_row(page.messages[i],
                                   i < ready.documents.size() ? ready.documents[i] : std::nullopt));
  }
  rows.page_kind = static_cast<std::uint32_t>(page.requester.origin);
  rows.requested = page.requester.requested;
  rows.next_before = page.older;
  rows.next_after = page.newer;
  return rows;
}

// A recovery step reports the changes up to the page's newest sequence and the server's head.
chat::RecoveryChanges recovery_changes(const RecoveredChanges& recovered) {
  chat::RecoveryChanges batch;
  batch.identity = recovered.context;
  // These bounds come from the page, not from the changes in it, so a batch without changes still
  // reports how far the recovery got.
  batch.first = to_signed(recovered.newest);
  batch.last = to_signed(recovered.head);
  batch.bytes = recovered.encoded_length;
  batch.changes.reserve(recovered.changes.size());
  for (const HistoryChange& change : recovered.changes) batch.changes.push_back(row_change(change));
  return batch;
}

ConversationTarget model_target(const ev::ChatTarget& target) {
  switch (target.kind) {
    case ev::ChatTargetKind::User:
      return ConversationTarget::user(target.id);
    case ev::ChatTargetKind::Direct:
      return ConversationTarget::server(target.conversation);
    // Every remaining kind is read as a channel. An origin from chat_origin never has the kind
    // None, since that function returns null for it.
    default:
      return ConversationTarget::channel(target.id);
  }
}

// The conversation a message is filed under in the local history. A user's message is filed by
// the other party: its sender, or for an own message the recipient the driver knew.
storage::HistoryTarget history_target(const ChatOrigin& origin) {
  switch (origin.target.kind) {
    case ev::ChatTargetKind::User: {
      storage::DirectTarget direct;
      direct.session = origin.target.id;
      const auto& party = origin.own ? origin.recipient : origin.sender;
      // When the other party is not known, only the session id is filled in, and the key, name and
      // user id keep their defaults.
      if (party) {
        direct.stable_key = party->hash;
        direct.name = party->name;
        direct.user_id = party->registered_id;
      }
      return direct;
    }
    case ev::ChatTargetKind::Direct:
      return storage::GroupTarget{origin.target.conversation};
    default:
      return storage::ChannelTarget{origin.target.id};
  }
}

// Takes the storage key out of `forwarded` and the document and sender out of `origin`, so a
// caller must copy whatever it still needs of those beforehand. The stored text, the target and
// the own flag are only read.
chat::DeliveredMessage delivered_message(storage::ConversationMessage& forwarded,
                                         ChatOrigin& origin) {
  storage::StoreMessage& stored = forwarded.message;
  chat::DeliveredMessage delivered;
  timeline::MessageRecord& message = delivered.message;
  message.seq = stored.record.seq;
  message.message_id = forwarded.reference;
  message.author = stored.record.author;
  // The same conversion as in stored_row, down to the line separator, so that a message reads
  // alike when it arrives and when it is loaded again from the local history.
  message.text = origin.markup ? legacy_html::to_plain_text(stored.text, U'\n') : stored.text;
  message.parts = {{timeline::ContentPart::Kind::Text, message.text, 0}};
  message.own = origin.own;
  message.timestamp = stored.record.time_ms;
  message.document = std::move(origin.document);
  // The id has to be read before the next line moves the sender away.
  if (origin.sender) message.author_id = origin.sender->registered_id;
  delivered.sender = std::move(origin.sender);
  delivered.key = std::move(forwarded.storage_key);
  delivered.target = model_target(origin.target);
  return delivered;
}

}  // namespace

// Collects what the later steps need to know about a live message but the stored text does not
// say. A message without a target gives null, and store_command makes no command for an entry
// whose origin is null.
std::shared_ptr<ChatOrigin> chat_origin(const ev::ChatMessage& message, std::string server_key) {
  if (message.target.kind == ev::ChatTargetKind::None) return nullptr;
  auto origin = std::make_shared<ChatOrigin>();
  origin->server_key = std::move(server_key);
  origin->target = message.target;
  origin->sender = message.sender;
  origin->own = message.from_me;
  // Only this body type carries a sequence number, and 0 in it means not numbered. In both other
  // cases the origin's seq stays unset rather than becoming 0, which would look like a real
  // position.
  if (const auto* extension = std::get_if<session::proto::Message>(&message.body);
      extension != nullptr && extension->seq != 0) {
    origin->seq = static_cast<std::int64_t>(extension->seq);
  }
  return origin;
}

// An origin for a conversation known by its id. Sender and recipient stay unset, since
// history_target files this kind of target by the conversation alone.
std::shared_ptr<ChatOrigin> conversation_origin(
    const session::connection::ConversationId& conversation, std::string server_key, bool own) {
  auto origin = std::make_shared<ChatOrigin>();
  origin->own = own;
  origin->server_key = std::move(server_key);
  origin->target.kind = ev::ChatTargetKind::Direct;
  origin->target.conversation = conversation;
  return origin;
}

std::string history_server_key(const std::string& host, std::uint16_t port,
                               const std::optional<std::string>& pin,
                               std::string_view fingerprint) {
  core::servers::ServerBookmark bookmark;
  bookmark.host = host;
  bookmark.port = port;
  bookmark.certificate_sha256 = pin;
  // A session that saw no fingerprint files under the pin, as the desktop does until one arrives.
  const std::string_view certificate =
      fingerprint.empty() && pin ? std::string_view(*pin) : fingerprint;
  // The certificate is the session's fingerprint if there is one, else the pin, else empty; the
  // bookmark carries the pin in each case. It is a view into the caller's strings, so nothing may
  // keep it beyond this call.
  return core::ids::server_key(bookmark, certificate);
}

std::string server_conversation_key(const session::connection::ConversationId& conversation,
                                    std::string_view channel) {
  std::uint32_t number = 0;
  const char* end = channel.data() + channel.size();
  // Comparing with the end requires the whole text to be digits: "12" gives channel 12, while
  // "12a" stops at the letter and, like an empty text, is filed under the conversation instead.
  if (!channel.empty() && std::from_chars(channel.data(), end, number).ptr == end) {
    return storage::storage_key(storage::ChannelTarget{number});
  }
  return storage::storage_key(storage::GroupTarget{conversation});
}

namespace {

// Needs both entry.origin and entry.change, which store_command checks before it calls. The entry
// is spent afterwards: its origin, content and server id have been moved into the command.
std::optional<storage::StorageCommand> change_command(ChatRenderEntry& entry,
                                                      std::optional<Document> document) {
  std::shared_ptr<ChatOrigin> origin = std::move(entry.origin);
  MessageChangeItem& item = *entry.change;
  storage::ChangeMessage command;
  // The driver names the conversation's channel in `author`.
  command.change.key = {origin->server_key,
                        server_conversation_key(origin->target.conversation, entry.author),
                        to_signed(item.target)};
  // An absent body is what marks a deletion; change_event later chooses between edit and deletion
  // by this alone.
  command.change.body = std::move(item.content);
  command.change.time_ms = to_signed(item.time_ms);
  command.server_id = std::move(entry.server_id);
  command.generation = entry.generation;
  // The moderator flag and the rendered document travel on the origin, not in the change, until
  // change_event reads them back once the store has applied the change.
  origin->moderated = item.moderated;
  // A document is kept only for an edit, as a deletion has no body to show.
  if (document && command.change.body) origin->document = rendered_body(std::move(*document));
  command.origin = std::move(origin);
  return storage::StorageCommand{std::move(command)};
}

storage::SessionRef session_of(const StorageRequest& request) {
  return {request.server_id, request.generation};
}

// A server history page's edits and deletions; one the page could not place in the local
// history has nowhere to go.
storage::StorageCommand changes_command(StorageRequest& request) {
  storage::ApplyChanges command;
  command.session = session_of(request);
  for (HistoryChange& item : request.changes) {
    if (!item.placement) continue;
    storage::MessageChange change;
    change.key = {std::move(item.placement->server), std::move(item.placement->channel),
                  to_signed(item.target)};
    // As in change_command, an edit sets the body and a deletion leaves it unset. Only the time is
    // filled in for both.
    if (auto* edit = std::get_if<HistoryEdit>(&item.change)) {
      change.body = std::move(edit->text);
      change.time_ms = to_signed(edit->edited_ms);
    } else {
      change.time_ms = to_signed(std::get<HistoryDeletion>(item.change).deleted_ms);
    }
    command.changes.push_back(std::move(change));
  }
  return command;
}

}  // namespace

// Chooses the command by what the request carries, and the order of the checks matters. A search
// wins whatever the kind says; the two page kinds come next, as they need no entry; from there on
// an entry with an origin is required. The result is empty when there is nothing to store: an
// empty page, an entry without an origin, or a kind that is not handled here. Otherwise the
// request's contents are moved into the command.
std::optional<storage::StorageCommand> store_command(StorageRequest&& request) {
  if (request.search) {
    SearchRequest& search = *request.search;
    return storage::StorageCommand{storage::SearchHistory{
        std::nullopt, std::move(search.server_keys), std::move(search.conversation_key),
        std::move(search.query), search.token}};
  }
  if (request.kind == kStoreServerHistory) {
    if (request.history.empty()) return std::nullopt;
    return storage::StorageCommand{
        storage::StoreServerHistory{std::move(request.history), session_of(request)}};
  }
  if (request.kind == kApplyServerChanges) {
    storage::StorageCommand command = changes_command(request);
    // Checked after the conversion because changes without a placement are left out there: a
    // request with three changes, none of them placed, ends up with nothing to apply.
    if (std::get<storage::ApplyChanges>(command).changes.empty()) return std::nullopt;
    return command;
  }
  if (!request.entry || !request.entry->origin) return std::nullopt;
  // A request of this kind without a change falls through to the kind check below and gives no
  // command.
  if (request.kind == kApplyConfirmedChange && request.entry->change) {
    return change_command(*request.entry, std::move(request.document));
  }
  if (request.kind != kStoreReceivedMessage) return std::nullopt;
  ChatRenderEntry& entry = *request.entry;
  std::shared_ptr<ChatOrigin> origin = std::move(entry.origin);
  storage::ChatRecord record;
  record.server = origin->server_key;
  record.author = std::move(entry.author);
  record.time_ms = entry.time_ms;
  // Reads the origin's target, own flag and parties, so it has to run before the origin is moved
  // into the record.
  record.target = history_target(*origin);
  record.seq = origin->seq;
  // Where the server keeps the channel's history, a message's id is the server's: one it did
  // not number has none, and its local row id must not pass for one (a deletion or a read
  // marker sent for it would name another message).
  record.no_local_reference =
      entry.server_history && origin->target.kind == ev::ChatTargetKind::Channel;
  record.own = origin->own;
  // The acknowledgement numbers the stored row by this nonce.
  if (origin->own) record.nonce = origin->nonce;
  record.server_id = std::move(entry.server_id);
  record.generation = entry.generation;
  record.origin = std::move(origin);
  // The local pointer is empty after the move above, so the origin is reached through the record
  // from here on. The flag is kept there because delivered_message uses it to decide whether the
  // text must be turned into plain text.
  record.origin->markup = entry.format == kMarkupFormat;
  if (request.document) record.origin->document = rendered_body(std::move(*request.document));
  record.format = record.origin->markup ? ipc::records::kMarkupBody : ipc::records::kMarkdownBody;
  // The body is stored as it arrived, markup included, with the record's format saying which kind
  // it is; conversion to plain text happens when a row or a delivered message is made from it.
  return storage::StorageCommand{storage::StoreMessage{std::move(entry.body), std::move(record)}};
}

namespace {

// An edit or deletion the supervisor applied, as the chat model's message change.
std::optional<ClientEvent> change_event(storage::ChangeMessage& applied) {
  // Without an origin the conversation is not known, so no model event can be made, and
  // desktop_events passes the store's event on as it is.
  if (!applied.origin) return std::nullopt;
  const std::shared_ptr<ChatOrigin> origin = std::move(applied.origin);
  chat::MessageChange change;
  change.conversation = origin->target.conversation;
  change.message_id = applied.change.key.seq;
  if (applied.change.body) {
    std::string& text = *applied.change.body;
    // The document is the one change_command left on the origin, and it is null when nothing was
    // rendered; the row then has its text alone.
    change.change = timeline::RowEdit{text,
                                      {{timeline::ContentPart::Kind::Text, text, 0}},
                                      applied.change.time_ms,
                                      origin->document};
  } else {
    change.change = timeline::RowDeletion{kDeletedKind, origin->moderated ? 1 : 0,
                                          deletion_time(applied.change.time_ms)};
  }
  ClientEvent event;
  event.kind = kMessageChangedEvent;
  event.server_id = applied.server_id;
  event.generation = applied.generation;
  // A braced list is evaluated from left to right, so the conversation is copied before the last
  // element moves `change` away.
  event.update = client::ClientUpdate{upd::MessageChanged{
      applied.server_id, change.conversation, {}, chat::payload(std::move(change))}};
  return event;
}

}  // namespace

// Turns one event into one or two. An applied edit or deletion is replaced by a message change; a
// stored message is replaced by a chat message, followed by an echo if it was the user's own;
// everything else, including store results without an origin, passes through unchanged.
std::vector<ClientEvent> desktop_events(ClientEvent event) {
  std::vector<ClientEvent> out;
  if (event.history) {
    storage::ChangeMessage* applied = nullptr;
    if (auto* edited = std::get_if<storage::MessageEdited>(&*event.history)) {
      applied = &edited->change;
    } else if (auto* deleted = std::get_if<storage::MessageDeleted>(&*event.history)) {
      applied = &deleted->change;
    }
    if (applied != nullptr) {
      // If this gives nothing, the event has not been altered and is forwarded by the branch
      // below, as it holds no conversation message.
      if (std::optional<ClientEvent> changed = change_event(*applied)) {
        out.push_back(std::move(*changed));
        return out;
      }
    }
  }
  auto* forwarded =
      event.history ? std::get_if<storage::ConversationMessage>(&*event.history) : nullptr;
  if (forwarded == nullptr || !forwarded->message.record.origin) {
    out.push_back(std::move(event));
    return out;
  }
  std::shared_ptr<ChatOrigin> origin = std::move(forwarded->message.record.origin);
  const std::string server_id = forwarded->message.record.server_id;
  const std::uint64_t generation = forwarded->message.record.generation;
  const bool own = origin->own;
  const ConversationTarget target = model_target(origin->target);
  // Copied in its stored form, because the echo carries this text, whereas the delivered message
  // shows a markup body as plain text.
  std::string body = forwarded->message.text;

  ClientEvent message;
  message.kind = kChatMessageEvent;
  message.server_id = server_id;
  message.generation = generation;
  // This call takes the storage key, sender and document away, so what the echo needs was copied
  // above.
  message.update = client::ClientUpdate{upd::ChatMessage{
      server_id, generation, chat::payload(delivered_message(*forwarded, *origin))}};
  // The message precedes its echo, and relay_history_events sends them in this order.
  out.push_back(std::move(message));
  if (own) {
    // The connection's own copy of what it sent answers the pending send.
    ClientEvent echo;
    echo.kind = kPendingSendEchoedEvent;
    echo.server_id = server_id;
    echo.generation = generation;
    echo.update = client::ClientUpdate{
        upd::PendingSendEchoed{server_id, std::move(body), generation, target}};
    out.push_back(std::move(echo));
  }
  return out;
}

// Adds a payload only where the raw data on the event matches the type of its update and no
// payload is there yet. Calling it again therefore changes nothing, and a payload set earlier is
// kept. An event without an update is left alone.
void attach_chat_payload(ClientEvent& event) {
  if (!event.update) return;
  auto& value = event.update->value;
  if (event.local_page) {
    if (auto* local = std::get_if<upd::LocalHistoryPage>(&value); local && !local->payload) {
      local->payload = chat::payload(local_rows(*event.local_page));
    }
  }
  if (event.page) {
    // A server page can also arrive under a local history update and is converted the same way. If
    // the local page above has already filled that payload, this leaves it in place.
    if (auto* local = std::get_if<upd::LocalHistoryPage>(&value); local && !local->payload) {
      local->payload = chat::payload(page_rows(*event.page));
    } else if (auto* server = std::get_if<upd::ServerHistoryPage>(&value);
               server && !server->payload) {
      server->payload = chat::payload(page_rows(*event.page));
    }
  }
  if (event.page_context) {
    if (auto* failed = std::get_if<upd::ServerHistoryFailed>(&value); failed && !failed->payload) {
      // A failed page has no rows to give, so the payload holds only the identity taken from the
      // request's context.
      chat::HistoryRows rows;
      rows.identity = *event.page_context;
      failed->payload = chat::payload(std::move(rows));
    }
  }
  if (event.recovered) {
    if (auto* batch = std::get_if<upd::RecoveryBatch>(&value); batch && !batch->payload) {
      batch->payload = chat::payload(recovery_changes(*event.recovered));
    }
  }
}

// Runs until the source yields no more events or the destination refuses one. Both ends are taken
// by value, so the coroutine's frame holds them for as long as it waits.
boost::asio::awaitable<void> relay_history_events(EventReceiver from, EventSender to) {
  for (;;) {
    std::optional<ClientEvent> event = co_await from.receive();
    if (!event) co_return;
    std::vector<ClientEvent> events = desktop_events(std::move(*event));
    for (ClientEvent& item : events) {
      // Each event is sent before the next one is started, which keeps their order. A refused send
      // ends the relay at once, and what is left of this batch, such as the echo of an own
      // message, is dropped with it.
      if (!co_await to.send(std::move(item))) co_return;
    }
  }
}

}  // namespace marvek::client::native
