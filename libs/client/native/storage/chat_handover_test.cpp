// The hand-over of a received message from the chat render task to the local history supervisor,
// and of what the supervisor forwards to the desktop's chat events.

#include "client/native/storage/chat_handover.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/chat/records.hpp"
#include "client/client.hpp"
#include "client/client/update_records.hpp"
#include "core/ids.hpp"

namespace marvek::client::native {
namespace {

namespace ev = session::connection::event;
namespace upd = client::update;
using client::ConversationTarget;

// Builds the message that the tests start from. The sender is the same in both directions, so
// later expectations can quote its fields: hash "a1b2" gives the key "direct:a1b2", and registered
// id 12 comes back as the row's author id. Only the target and the own flag vary.
ev::ChatMessage received(ev::ChatTarget target, bool own) {
  ev::ChatMessage message;
  message.sender_name = "ann";
  // The tags let the tests tell the raw body from the shown one: the store command and the echo
  // keep "<b>hi</b> there", while the delivered message reads "hi there".
  message.body = ev::PlainChatBody{"<b>hi</b> there", std::nullopt};
  session::connection::UserRecord sender;
  sender.name = "ann";
  sender.hash = "a1b2";
  sender.session = 7;
  sender.registered_id = 12;
  message.sender = sender;
  message.time_ms = 1'000;
  message.target = target;
  message.from_me = own;
  return message;
}

// The request the chat render task forwards for the message, as the driver queued it.
StorageRequest render_request(const ev::ChatMessage& message) {
  ChatRenderEntry entry;
  entry.server_id = "server-a";
  entry.generation = 4;
  // std::get throws for any other kind of body, so this helper takes plain messages only. A test
  // that wants an extension message builds the request from a plain one first and then replaces
  // body, format and origin.
  entry.body = std::get<ev::PlainChatBody>(message.body).text;
  entry.author = message.sender_name;
  entry.time_ms = message.time_ms;
  // Format 1 marks the body as markup, which is why its tags are gone from the delivered text. The
  // end-to-end test leaves the format at its default, and there the asterisks of "**secret**"
  // survive.
  entry.format = 1;
  // chat_origin returns null for a target of kind None, so a request made from such a message
  // would carry no origin and store_command would give nothing for it.
  entry.origin = chat_origin(message, "key-of-a");
  StorageRequest request;
  request.kind = 0;
  request.server_id = entry.server_id;
  request.generation = entry.generation;
  // The entry is moved last, because the request's server id and generation are read from it just
  // above.
  request.entry = std::move(entry);
  return request;
}

// What the supervisor forwards for a StoreMessage it could not store.
ClientEvent forwarded(storage::StoreMessage store) {
  // Plays the supervisor's part, so that the output of store_command can be fed to desktop_events
  // without a database or a running task.
  ClientEvent event;
  event.kind = storage::kHistoryEventKind;
  // The key has to be worked out before the next line moves the message away. Inside the braces,
  // which are evaluated left to right, it would be read from a record already moved from.
  std::string key = storage::storage_key(store.record.target);
  // The last field stays empty because nothing was stored, and desktop_events must still deliver
  // such a message.
  event.history = storage::ConversationMessage{std::move(store), std::move(key), std::nullopt};
  return event;
}

// Takes each case through the whole path: the received message becomes a render request, then a
// store command, then a forwarded event, then the desktop's events. The ASSERT checks guard the
// dereferences that follow them; a failing one ends the whole test, not just its case.
TEST(ChatHandover, ReceivedMessagesAreFiledByTheirTargetAndReachTheDesktopAsChatEvents) {
  ConversationTarget::Kind channel = ConversationTarget::Kind::Channel;
  ConversationTarget::Kind user = ConversationTarget::Kind::User;
  ConversationTarget::Kind server = ConversationTarget::Kind::Server;
  session::connection::ConversationId id{};
  id[0] = 9;
  // `key` is the storage key expected both in the stored record and in the delivered message.
  // `events` is 1 for a message from somebody else and 2 for an own one, whose second event is the
  // echo of the pending send.
  struct Case {
    const char* name;
    ev::ChatTarget target;
    bool own;
    std::string key;
    ConversationTarget::Kind kind;
    std::size_t events;
    bool known_recipient = false;
  };
  // A message from a user is filed by the sender's hash, an own one by its recipient. If only
  // session 8 is known, the key is "direct::8:0"; once the recipient's hash "c3d4" is known, it is
  // "direct:c3d4", the same form that messages coming back from that user get.
  const std::vector<Case> cases = {
      {"channel", {ev::ChatTargetKind::Channel, 3, {}}, false, "3", channel, 1},
      {"own echo in a channel", {ev::ChatTargetKind::Channel, 3, {}}, true, "3", channel, 2},
      {"from a user", {ev::ChatTargetKind::User, 7, {}}, false, "direct:a1b2", user, 1},
      {"own to a user", {ev::ChatTargetKind::User, 8, {}}, true, "direct::8:0", user, 2},
      // The driver names the recipient it knows, so both directions share one conversation.
      {"own to a known user",
       {ev::ChatTargetKind::User, 8, {}},
       true,
       "direct:c3d4",
       user,
       2,
       true},
      {"server conversation",
       {ev::ChatTargetKind::Direct, 0, id},
       false,
       client::conversation_key(id),
       server,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorageRequest request = render_request(received(c.target, c.own));
    // The received message describes its sender but not its recipient, so the test writes the
    // recipient into the origin, as the driver would. This has to happen before store_command
    // consumes the request.
    if (c.known_recipient) {
      session::connection::UserRecord recipient;
      recipient.name = "bob";
      recipient.hash = "c3d4";
      // The same session number as the case's target, so the record describes the user the message
      // was sent to.
      recipient.session = 8;
      request.entry->origin->recipient = recipient;
    }
    // Only an own message is numbered later by its send's id.
    const storage::Nonce send_id{1, 2, 3};
    // The id is set in every case, also for messages that are not own, so that the check of the
    // record's nonce below shows store_command dropping it for those.
    request.entry->origin->nonce = send_id;
    auto command = store_command(std::move(request));
    ASSERT_TRUE(command.has_value());
    // std::get_if wants a pointer to the variant, hence `&*` through the optional; it yields null
    // for another kind of command. The pointer is not const because the message is moved out of it
    // further down.
    auto* store = std::get_if<storage::StoreMessage>(&*command);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->text, "<b>hi</b> there");
    EXPECT_EQ(store->record.server, "key-of-a");
    EXPECT_EQ(store->record.author, "ann");
    EXPECT_EQ(store->record.time_ms, 1'000);
    EXPECT_EQ(storage::storage_key(store->record.target), c.key);
    // A plain message has no sequence number from the server. Extension messages do have one, as
    // the test of local page rows shows with 30 to 32.
    EXPECT_FALSE(store->record.seq.has_value());
    EXPECT_EQ(store->record.nonce, c.own ? std::optional(send_id) : std::nullopt);

    // From here on `*store` has been moved from, so every check of the record has to stand above
    // this line.
    std::vector<ClientEvent> events = desktop_events(forwarded(std::move(*store)));
    // The size is asserted before any element is read. The second event exists only for own
    // messages and is read only under the check of `c.events` below.
    ASSERT_EQ(events.size(), c.events);
    ASSERT_EQ(events[0].kind, 9);
    EXPECT_EQ(events[0].server_id, "server-a");
    EXPECT_EQ(events[0].generation, 4u);
    ASSERT_TRUE(events[0].update.has_value());
    auto& message = std::get<upd::ChatMessage>(events[0].update->value);
    EXPECT_EQ(message.server_id, "server-a");
    EXPECT_EQ(message.generation, 4u);
    ASSERT_NE(message.payload, nullptr);
    const auto& delivered = std::get<chat::DeliveredMessage>(message.payload->value);
    EXPECT_EQ(delivered.key, c.key);
    EXPECT_EQ(delivered.target.kind, c.kind);
    // The shown text has lost its tags, though the record checked above still holds them: the
    // conversion happens on the way to the desktop, not when the message is stored.
    EXPECT_EQ(delivered.message.text, "hi there");
    EXPECT_EQ(delivered.message.author, "ann");
    EXPECT_EQ(delivered.message.own, c.own);
    EXPECT_EQ(delivered.message.timestamp, 1'000);
    EXPECT_EQ(delivered.message.author_id, 12u);
    ASSERT_TRUE(delivered.sender.has_value());
    EXPECT_EQ(delivered.sender->hash, "a1b2");
    if (c.events == 2) {
      // The order is fixed: the chat message comes first and the echo after it.
      ASSERT_EQ(events[1].kind, 11);
      const auto& echo = std::get<upd::PendingSendEchoed>(events[1].update->value);
      // The echo carries the body as the connection sent it.
      EXPECT_EQ(echo.text, "<b>hi</b> there");
      EXPECT_EQ(echo.target, delivered.target);
      EXPECT_EQ(echo.generation, 4u);
    }
  }
}

// A message the server did not number reaches the desktop with its local id only where that is
// its address: not in a channel whose history the server keeps, where ids are the server's; in a
// conversation with a user (which the server keeps no history of) and on servers without
// history it is.
TEST(ChatHandover, AnUnnumberedMessageKeepsItsLocalIdOnlyWhereTheServerKeepsNoHistory) {
  // `reference` is the address expected for a message with local id 48'213; none means that the
  // message reaches the desktop without an address.
  struct Case {
    const char* name;
    ev::ChatTarget target;
    bool server_history;
    std::optional<std::int64_t> reference;
  };
  const std::vector<Case> cases = {
      {"channel on a history server", {ev::ChatTargetKind::Channel, 3, {}}, true, std::nullopt},
      {"channel without server history", {ev::ChatTargetKind::Channel, 3, {}}, false, 48'213},
      {"user on a history server", {ev::ChatTargetKind::User, 7, {}}, true, 48'213},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorageRequest request = render_request(received(c.target, false));
    // The flag is set on the entry because store_command has to carry it into the record:
    // history_reference below is given nothing but the record and the local id.
    request.entry->server_history = c.server_history;
    auto command = store_command(std::move(request));
    ASSERT_TRUE(command);
    const auto& store = std::get<storage::StoreMessage>(*command);
    EXPECT_EQ(storage::history_reference(store.record, 48'213), c.reference);
    // A numbered one is always addressed by its number.
    storage::ChatRecord numbered = store.record;
    // A number from the server wins in all three cases. Even the channel on a history server,
    // which had no address a moment ago, now gives 30, and the local id 48'213 is ignored.
    numbered.seq = 30;
    EXPECT_EQ(storage::history_reference(numbered, 48'213), 30);
  }
}

// Covers both directions of refusal: store_command answers with no command, and desktop_events
// hands back the one event it was given with its kind unchanged.
TEST(ChatHandover, WhatCarriesNoMessageOriginPassesUnchanged) {
  // A change, a message without its origin, and another request kind make no store command.
  StorageRequest change = render_request(received({ev::ChatTargetKind::Channel, 0, {}}, false));
  // render_request fills in an origin but no change, so a request of kind 4 finds nothing to
  // apply. change_request further down builds the complete form.
  change.kind = 4;
  EXPECT_FALSE(store_command(std::move(change)).has_value());
  StorageRequest bare = render_request(received({ev::ChatTargetKind::Channel, 0, {}}, false));
  // With the right kind and a body, a missing origin alone is enough for store_command to give
  // nothing.
  bare.entry->origin.reset();
  EXPECT_FALSE(store_command(std::move(bare)).has_value());
  // The result is a null pointer, not an origin with an empty target, so callers must test the
  // pointer before they use it.
  EXPECT_EQ(chat_origin(received({ev::ChatTargetKind::None, 0, {}}, false), "k"), nullptr);

  // The supervisor's other events, and a message stored without an origin, go on as they are.
  ClientEvent notice;
  notice.kind = storage::kHistoryEventKind;
  notice.history = storage::HistoryNotice{"worker failed: x"};
  auto events = desktop_events(std::move(notice));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, storage::kHistoryEventKind);
  storage::ChatRecord record;
  // The record has a valid target but no origin. The target alone does not make a chat event, so
  // the forwarded event keeps its history kind.
  record.target = storage::ChannelTarget{2};
  events = desktop_events(forwarded(storage::StoreMessage{"hi", record}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, storage::kHistoryEventKind);
}

// The driver and the desktop work out this key separately. If the two differed, messages would be
// filed under a key that the desktop does not look up for its bookmark.
TEST(ChatHandover, TheServerKeyIsTheOneTheDesktopFilesTheServerUnder) {
  core::servers::ServerBookmark bookmark;
  bookmark.host = "127.0.0.1";
  bookmark.port = 64738;
  // Without a pinned certificate the key depends on host and port alone: the fingerprint "ff00" is
  // passed in, yet the result equals the id made without it.
  EXPECT_EQ(history_server_key("127.0.0.1", 64738, std::nullopt, "ff00"),
            core::ids::server_id("127.0.0.1", 64738));
  bookmark.certificate_sha256 = "abcd";
  // With a pin, the pin and the presented fingerprint both go into the call. They differ here,
  // "abcd" against "ff00", and the key must still agree with the desktop's.
  EXPECT_EQ(history_server_key("127.0.0.1", 64738, std::string("abcd"), "ff00"),
            core::ids::server_key(bookmark, "ff00"));
}

// A confirmed edit or deletion of a server conversation's message, as the driver queues it.
StorageRequest change_request(std::optional<std::string> content, bool moderated,
                              std::string channel) {
  session::connection::ConversationId conversation{};
  conversation[0] = 5;
  ChatRenderEntry entry;
  entry.server_id = "server-a";
  entry.generation = 4;
  // For a change the author field carries the channel number as text, not a name. store_command
  // files the change under that channel, or under the conversation's own key when there is no
  // channel.
  entry.author = std::move(channel);
  // The optional content decides what the change is: a value is the new body of an edit, none is a
  // deletion. 42 is the number of the changed message and 9'000 the time of the change.
  entry.change = MessageChangeItem{conversation, 42, std::move(content), 9'000, moderated};
  entry.origin = conversation_origin(conversation, "key-of-a");
  StorageRequest request;
  request.kind = 4;
  request.server_id = entry.server_id;
  request.generation = entry.generation;
  request.entry = std::move(entry);
  return request;
}

// Follows a change through store_command and then desktop_events. The channel decides only where
// the local history files it; the event for the model names the server conversation in every case.
TEST(ChatHandover, ConfirmedEditsAndDeletionsReachTheLocalHistoryAndTheModel) {
  session::connection::ConversationId conversation{};
  conversation[0] = 5;
  struct Case {
    const char* name;
    std::optional<std::string> content;
    bool moderated;
    std::string channel;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"edit", "new text", false, "3", "3"},
      {"deletion", std::nullopt, false, "3", "3"},
      {"moderated deletion without a channel", std::nullopt, true, "",
       client::conversation_key(conversation)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto command = store_command(change_request(c.content, c.moderated, c.channel));
    ASSERT_TRUE(command.has_value());
    auto* change = std::get_if<storage::ChangeMessage>(&*command);
    ASSERT_NE(change, nullptr);
    // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas of the initializer would otherwise split the macro's arguments.
    EXPECT_EQ(change->change.key, (storage::MessageKey{"key-of-a", c.key, 42}));
    // For the two deletions both sides are empty, so this also checks that a deletion does not
    // arrive as an edit to an empty body.
    EXPECT_EQ(change->change.body, c.content);
    EXPECT_EQ(change->change.time_ms, 9'000);

    // What the supervisor forwards after applying it.
    ClientEvent applied;
    applied.kind = storage::kHistoryEventKind;
    // Both alternatives wrap the same command. Which one the supervisor forwards is what tells an
    // edit from a deletion, so it has to follow the content.
    if (c.content) {
      applied.history = storage::MessageEdited{std::move(*change)};
    } else {
      applied.history = storage::MessageDeleted{std::move(*change)};
    }
    std::vector<ClientEvent> events = desktop_events(std::move(applied));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 14);
    EXPECT_EQ(events[0].generation, 4u);
    const auto& changed = std::get<upd::MessageChanged>(events[0].update->value);
    EXPECT_EQ(changed.server_id, "server-a");
    EXPECT_EQ(changed.conversation, conversation);
    ASSERT_NE(changed.payload, nullptr);
    const auto& model = std::get<chat::MessageChange>(changed.payload->value);
    EXPECT_EQ(model.conversation, conversation);
    EXPECT_EQ(model.message_id, 42);
    if (c.content) {
      const auto& edit = std::get<timeline::RowEdit>(model.change);
      EXPECT_EQ(edit.text, "new text");
      EXPECT_EQ(edit.edited_ms, 9'000);
    } else {
      // The 3 is also the kind that a deleted row has in a history page. The second value is 1
      // only for a moderator's deletion, so the last case expects {3, 1, 9'000} and the one before
      // it {3, 0, 9'000}.
      EXPECT_EQ(std::get<timeline::RowDeletion>(model.change),
                (timeline::RowDeletion{3, c.moderated ? 1 : 0, 9'000}));
    }
  }
}

// Here the origin is made from the conversation alone, with no received message behind it, so
// there is no sender record and the author's name comes from the entry.
TEST(ChatHandover, EndToEndMessagesAreFiledUnderTheirConversation) {
  session::connection::ConversationId conversation{};
  conversation[3] = 8;
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own);
    ChatRenderEntry entry;
    entry.server_id = "server-a";
    entry.generation = 4;
    entry.body = "**secret**";
    entry.author = "ann";
    entry.origin = conversation_origin(conversation, "key-of-a", own);
    StorageRequest request;
    // The request's kind is left at its default, which store_command takes as a received message.
    // The reference to the command below is not const, so that the message can be moved on to
    // forwarded().
    request.entry = std::move(entry);
    auto command = store_command(std::move(request));
    ASSERT_TRUE(command.has_value());
    auto& store = std::get<storage::StoreMessage>(*command);
    // The key is that of the conversation itself, as no channel is involved.
    EXPECT_EQ(storage::storage_key(store.record.target), client::conversation_key(conversation));
    std::vector<ClientEvent> events = desktop_events(forwarded(std::move(store)));
    ASSERT_EQ(events.size(), own ? 2u : 1u);
    const auto& message = std::get<upd::ChatMessage>(events[0].update->value);
    const auto& delivered = std::get<chat::DeliveredMessage>(message.payload->value);
    EXPECT_EQ(delivered.target, ConversationTarget::server(conversation));
    // Markdown stays as written.
    EXPECT_EQ(delivered.message.text, "**secret**");
    EXPECT_EQ(delivered.message.own, own);
  }
}

// attach_chat_payload fills the payload inside the event's update from the data that travels
// beside it: `page` for a page, `page_context` for a failure, `recovered` for a batch. The three
// parts of this test take these in turn.
TEST(ChatHandover, ServerPagesFailuresAndRecoveryBatchesCarryTheirRowsToTheModel) {
  PageContext context;
  context.server_id = "server-a";
  // Comes back as the page's `requested` value, so the model can tell which position the page was
  // asked for.
  context.server_anchor = 10;
  context.recovery = true;
  TimelineMessage shown;
  shown.seq = 11;
  shown.server_seq = 11;
  shown.edited_ms = 700;
  shown.display_name = "ann";
  shown.text = "hello";
  shown.sent_ms = 500;
  shown.author_id = 12;
  TimelineMessage deleted;
  deleted.seq = 12;
  deleted.server_seq = 12;
  deleted.display_name = "bob";
  // The deleted message still has a body here, so that the checks on the second row prove it is
  // left out of the payload and not merely absent from the start.
  deleted.text = "gone";
  deleted.deleted_ms = 800;
  deleted.deletion = true;

  struct Case {
    std::uint32_t request_kind;
    std::uint8_t event_kind;
    std::uint8_t anchor_kind;
  };
  // The anchor kind is not always a copy of the request kind: 2 and 3 are kept, but the page of
  // kind 0, which arrives as event 10, expects 3.
  for (const Case c : {Case{2, 12, 2}, Case{3, 12, 3}, Case{0, 10, 3}}) {
    SCOPED_TRACE(c.request_kind);
    ClientEvent event;
    event.kind = c.event_kind;
    // The update must already hold the alternative that belongs to the event, because the payload
    // is placed inside it.
    if (c.event_kind == 12) {
      event.update = client::ClientUpdate{upd::ServerHistoryPage{}};
    } else {
      event.update = client::ClientUpdate{upd::LocalHistoryPage{}};
    }
    // The two trailing numbers are the cursors for paging on. They lie at the ends of the page: 11
    // becomes `next_before` and 12 becomes `next_after`.
    event.page = HistoryPageReady{c.request_kind, context, {shown, deleted}, 11, 12};
    attach_chat_payload(event);
    // Both branches are lvalues of the same type, so the reference binds to the payload inside the
    // event and no copy is made.
    const std::shared_ptr<chat::Payload>& payload =
        c.event_kind == 12 ? std::get<upd::ServerHistoryPage>(event.update->value).payload
                           : std::get<upd::LocalHistoryPage>(event.update->value).payload;
    ASSERT_NE(payload, nullptr);
    const auto& rows = std::get<chat::HistoryRows>(payload->value);
    EXPECT_EQ(rows.identity, context);
    EXPECT_EQ(rows.page_kind, c.request_kind);
    EXPECT_EQ(rows.anchor_kind, c.anchor_kind);
    EXPECT_EQ(rows.requested, 10);
    EXPECT_EQ(rows.next_before, 11);
    EXPECT_EQ(rows.next_after, 12);
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0].seq, 11);
    EXPECT_EQ(rows.rows[0].message_id, 11);
    EXPECT_EQ(rows.rows[0].edited_ms, 700);
    EXPECT_EQ(rows.rows[0].text, "hello");
    EXPECT_EQ(rows.rows[0].author, "ann");
    EXPECT_EQ(rows.rows[0].timestamp, 500);
    EXPECT_EQ(rows.rows[0].author_id, 12u);
    EXPECT_EQ(rows.rows[0].kind, timeline::kChatKind);
    // A deleted row shows nothing of its body.
    EXPECT_EQ(rows.rows[1].kind, 3);
    EXPECT_EQ(rows.rows[1].kind_value, 1);
    EXPECT_EQ(rows.rows[1].deleted_ms, 800);
    EXPECT_EQ(rows.rows[0].deleted_ms, std::nullopt);
    EXPECT_TRUE(rows.rows[1].text.empty());
    EXPECT_TRUE(rows.rows[1].parts.empty());
  }

  ClientEvent failed;
  failed.kind = 17;
  failed.update = client::ClientUpdate{upd::ServerHistoryFailed{"no"}};
  // A failure has no rows, only the context of the request. It still becomes a payload of the same
  // type as a page, so the model can match it to the request that failed.
  failed.page_context = context;
  attach_chat_payload(failed);
  const auto& failure = std::get<upd::ServerHistoryFailed>(failed.update->value);
  ASSERT_NE(failure.payload, nullptr);
  EXPECT_EQ(std::get<chat::HistoryRows>(failure.payload->value).identity, context);

  // Neither change has a placement in the local history. That keeps a change out of the
  // supervisor's command, as the last test shows, but not out of the payload for the model.
  HistoryChange edit{{}, std::nullopt, 11, HistoryEdit{"fixed", {}, 900}};
  HistoryChange removal{{}, std::nullopt, 12, HistoryDeletion{950, false}};
  ClientEvent batch;
  batch.update = client::ClientUpdate{upd::RecoveryBatch{}};
  // The byte count stands between the two ends of the range: 12 is the first number, 4'096 the
  // size and 20 the last number.
  batch.recovered = RecoveredChanges{context, true, {edit, removal}, 12, 4'096, 20};
  attach_chat_payload(batch);
  const auto& recovered = std::get<upd::RecoveryBatch>(batch.update->value);
  ASSERT_NE(recovered.payload, nullptr);
  const auto& changes = std::get<chat::RecoveryChanges>(recovered.payload->value);
  EXPECT_EQ(changes.identity, context);
  EXPECT_EQ(changes.first, 12);
  EXPECT_EQ(changes.last, 20);
  EXPECT_EQ(changes.bytes, 4'096u);
  ASSERT_EQ(changes.changes.size(), 2u);
  EXPECT_EQ(changes.changes[0].message_id, 11);
  EXPECT_EQ(std::get<timeline::RowEdit>(changes.changes[0].change).text, "fixed");
  EXPECT_EQ(std::get<timeline::RowEdit>(changes.changes[0].change).edited_ms, 900);
  EXPECT_EQ(changes.changes[1].message_id, 12);
  EXPECT_EQ(std::get<timeline::RowDeletion>(changes.changes[1].change),
            (timeline::RowDeletion{3, 0, 950}));

  // Nothing to carry: the event stays as it is.
  ClientEvent plain;
  // The update has the right type but nothing travels beside it, so the payload stays null. Code
  // that reads a payload has to allow for that.
  plain.update = client::ClientUpdate{upd::ServerHistoryPage{}};
  attach_chat_payload(plain);
  EXPECT_EQ(std::get<upd::ServerHistoryPage>(plain.update->value).payload, nullptr);
}

// Local rows take another route than server rows: they come as stored messages in a render job,
// together with the request that asked for them.
TEST(ChatHandover, LocalPagesCarryTheirRowsAndTheirRequestToTheModel) {
  PageContext context;
  context.server_id = "server-a";
  context.conversation = 3;
  context.storage_key = "key-of-a";
  context.request_token = 9;
  // The time is 500 plus the id, so each row can be recognised by it: id 7 gives 507. The two
  // empty fields at the end of the message are its format and its own flag, as in a row that was
  // kept without them.
  auto stored = [](std::int64_t id, std::optional<std::int64_t> seq, std::string body) {
    ipc::records::StoredMessage row;
    row.id = id;
    row.message = {"key-of-a", "12", "ann", 500 + id, std::move(body), std::nullopt, std::nullopt};
    row.seq = seq;
    return row;
  };
  ipc::records::StoredMessage local = stored(7, std::nullopt, "hello");
  local.edited_ms = 650;
  ipc::records::StoredMessage numbered = stored(8, 30, "numbered");
  ipc::records::StoredMessage deleted = stored(9, std::nullopt, "gone");
  deleted.deleted_ms = 900;
  deleted.message.own = true;  // a deleted message stays the user's own
  // After the rows come the two cursors, of which only the earlier one is set, and the
  // conversation key. The last group is the request: page kind 1, requested position 40 and its
  // context.
  storage::RenderJob job{{local, numbered, deleted}, 7, std::nullopt, "12", {1, 40, context}};

  ClientEvent event;
  event.kind = 10;
  event.update = client::ClientUpdate{upd::LocalHistoryPage{1}};
  event.local_page = LocalPageReady{std::move(job), {}};
  attach_chat_payload(event);
  const auto& payload = std::get<upd::LocalHistoryPage>(event.update->value).payload;
  ASSERT_NE(payload, nullptr);
  const auto& rows = std::get<chat::HistoryRows>(payload->value);
  EXPECT_EQ(rows.identity, context);
  EXPECT_EQ(rows.page_kind, 1u);
  EXPECT_EQ(rows.requested, 40);
  EXPECT_EQ(rows.next_before, 7);
  EXPECT_EQ(rows.next_after, std::nullopt);
  ASSERT_EQ(rows.rows.size(), 3u);
  // A row the server never numbered is addressed by its local id, as when it arrived.
  EXPECT_EQ(rows.rows[0].seq, std::nullopt);
  EXPECT_EQ(rows.rows[0].message_id, 7);
  EXPECT_EQ(rows.rows[0].text, "hello");
  EXPECT_EQ(rows.rows[0].author, "ann");
  EXPECT_EQ(rows.rows[0].timestamp, 507);
  EXPECT_EQ(rows.rows[0].edited_ms, 650);
  EXPECT_EQ(rows.rows[0].kind, timeline::kChatKind);
  EXPECT_EQ(rows.rows[1].seq, 30);
  // The row's local id is 8, but the server's number 30 takes its place as the address, the same
  // rule that history_reference applies to a live message.
  EXPECT_EQ(rows.rows[1].message_id, 30);
  EXPECT_EQ(rows.rows[2].kind, 3);
  EXPECT_EQ(rows.rows[2].deleted_ms, 900);
  EXPECT_FALSE(rows.rows[0].own);  // kept without the flag: not own
  EXPECT_TRUE(rows.rows[2].own);
  EXPECT_TRUE(rows.rows[2].text.empty());
  EXPECT_TRUE(rows.rows[2].parts.empty());
}

// A row read back from the local history shows what the same message showed when it arrived: the
// page renders it with the live message's format and gives the model the live message's text, and
// an own message stays the user's.
TEST(ChatHandover, LocalPageRowsShowWhatTheLiveMessageShowed) {
  struct Case {
    const char* name;
    ev::ChatBody body;
    std::uint8_t format;  // as the driver queues it: plain text messages are markup
    bool own = false;
  };
  // Makes the body of a message that has a sequence number from the server, unlike the plain
  // bodies beside it.
  auto extension = [](std::uint64_t seq, std::string content) {
    session::proto::Message message;
    message.seq = seq;
    message.content = std::move(content);
    return ev::ChatBody{std::move(message)};
  };
  // The cases name no expected text. What the live message shows is the measure, so the test fails
  // when the two paths drift apart, whichever of them changed.
  const std::vector<Case> cases = {
      {"plain server markup", ev::PlainChatBody{"<b>bold</b> and <i>more</i>", std::nullopt}, 1},
      {"plain server entities and breaks", ev::PlainChatBody{"a &amp; b<br>c", std::nullopt}, 1},
      {"plain server text", ev::PlainChatBody{"kept for *later*", std::nullopt}, 1},
      {"extension Markdown", extension(30, "**bold** <b>kept</b>"), 0},
      {"extension markup", extension(31, "<b>bold</b> &amp; *kept*"), 1},
      {"own extension message", extension(32, "**mine**"), 0, true},
      {"own plain message", ev::PlainChatBody{"mine <i>too</i>", std::nullopt}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ev::ChatMessage message = received({ev::ChatTargetKind::Channel, 3, {}}, c.own);
    StorageRequest request = render_request(message);
    // The body is replaced only after render_request has run, since that helper reads plain bodies
    // only. Entry body, format and origin are then redone to match.
    message.body = c.body;
    if (const auto* plain = std::get_if<ev::PlainChatBody>(&c.body)) {
      request.entry->body = plain->text;
    } else {
      request.entry->body = std::get<session::proto::Message>(c.body).content;
    }
    request.entry->format = c.format;
    // The origin is made again from the final message, because it holds the sequence number, which
    // the plain message used for the request did not have.
    request.entry->origin = chat_origin(message, "key-of-a");
    auto command = store_command(std::move(request));
    ASSERT_TRUE(command);
    storage::StoreMessage& store = std::get<storage::StoreMessage>(*command);
    // The row the supervisor files for it, with the format and own flag the record carries.
    ipc::records::StoredMessage row;
    row.id = 5;
    // The row copies its fields from the store command, so it has to be filled before the command
    // is moved into forwarded() below.
    row.message = {store.record.server, storage::storage_key(store.record.target),
                   store.record.author, store.record.time_ms,
                   store.text,          store.record.format,
                   store.record.own};
    row.seq = store.record.seq;
    std::vector<ClientEvent> live = desktop_events(forwarded(std::move(store)));
    ASSERT_FALSE(live.empty());
    const auto& delivered = std::get<chat::DeliveredMessage>(
        std::get<upd::ChatMessage>(live[0].update->value).payload->value);

    EXPECT_EQ(storage::stored_as_markup(row), c.format == 1);
    ClientEvent page;
    page.update = client::ClientUpdate{upd::LocalHistoryPage{0}};
    page.local_page = LocalPageReady{storage::RenderJob{{row}, {}, {}, "3", {}}, {}};
    attach_chat_payload(page);
    const auto& rows = std::get<chat::HistoryRows>(
        std::get<upd::LocalHistoryPage>(page.update->value).payload->value);
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0].text, delivered.message.text);
    EXPECT_EQ(rows.rows[0].parts, delivered.message.parts);
    // Extension messages are addressed by their number, such as 30, and plain ones by the row's
    // local id 5.
    EXPECT_EQ(rows.rows[0].message_id, row.seq ? row.seq : std::optional<std::int64_t>(5));
    EXPECT_EQ(delivered.message.own, c.own);
    EXPECT_EQ(rows.rows[0].own, delivered.message.own);
  }
}

// What the content worker rendered is what the rows show: it travels with the live message, an
// edit, a local page's rows and a server page's rows; a body it could not render travels without.
TEST(ChatHandover, RenderedBodiesTravelWithTheirMessagesToTheModel) {
  const ipc::records::Document rendered = ipc::records::plain_text_document("hi there");

  for (const bool rendered_ok : {true, false}) {
    SCOPED_TRACE(rendered_ok);
    StorageRequest request = render_request(received({ev::ChatTargetKind::Channel, 3, {}}, false));
    // The rendered body is attached to the request, not to the entry. Without it the message must
    // still arrive, only with a null document.
    if (rendered_ok) request.document = rendered;
    auto command = store_command(std::move(request));
    ASSERT_TRUE(command);
    std::vector<ClientEvent> events =
        desktop_events(forwarded(std::move(std::get<storage::StoreMessage>(*command))));
    const auto& delivered = std::get<chat::DeliveredMessage>(
        std::get<upd::ChatMessage>(events.at(0).update->value).payload->value);
    if (rendered_ok) {
      ASSERT_NE(delivered.message.document, nullptr);
      // Compares the documents themselves, as the message holds a shared pointer and not the
      // test's own object.
      EXPECT_EQ(*delivered.message.document, rendered);
    } else {
      EXPECT_EQ(delivered.message.document, nullptr);
    }
  }

  StorageRequest edit = change_request("new text", false, "3");
  edit.document = rendered;
  auto command = store_command(std::move(edit));
  ASSERT_TRUE(command);
  ClientEvent applied;
  // The event's kind is not set here: desktop_events goes by what the history field holds.
  applied.history = storage::MessageEdited{std::move(std::get<storage::ChangeMessage>(*command))};
  std::vector<ClientEvent> changed = desktop_events(std::move(applied));
  const auto& change = std::get<chat::MessageChange>(
      std::get<upd::MessageChanged>(changed.at(0).update->value).payload->value);
  const auto& row_edit = std::get<timeline::RowEdit>(change.change);
  ASSERT_NE(row_edit.document, nullptr);
  EXPECT_EQ(*row_edit.document, rendered);

  ipc::records::StoredMessage stored;
  stored.id = 5;
  stored.message = {"key-of-a", "3", "ann", 500, "hi there", std::nullopt, std::nullopt};
  ClientEvent local;
  local.update = client::ClientUpdate{upd::LocalHistoryPage{0}};
  // The documents belong to the rows by position. The two rows are equal, so only the position
  // explains why the first has a document and the second has none.
  local.local_page =
      LocalPageReady{storage::RenderJob{{stored, stored}, {}, {}, "3", {}}, {rendered, {}}};
  attach_chat_payload(local);
  const auto& local_rows = std::get<chat::HistoryRows>(
      std::get<upd::LocalHistoryPage>(local.update->value).payload->value);
  ASSERT_EQ(local_rows.rows.size(), 2u);
  ASSERT_NE(local_rows.rows[0].document, nullptr);
  EXPECT_EQ(*local_rows.rows[0].document, rendered);
  EXPECT_EQ(local_rows.rows[1].document, nullptr);

  TimelineMessage shown;
  shown.seq = 11;
  shown.text = "hi there";
  shown.document = rendered;
  ClientEvent server;
  server.update = client::ClientUpdate{upd::ServerHistoryPage{}};
  server.page = HistoryPageReady{3, {}, {shown}, std::nullopt, std::nullopt};
  attach_chat_payload(server);
  const auto& server_rows = std::get<chat::HistoryRows>(
      std::get<upd::ServerHistoryPage>(server.update->value).payload->value);
  ASSERT_NE(server_rows.rows.at(0).document, nullptr);
  EXPECT_EQ(*server_rows.rows.at(0).document, rendered);
}

// Covers the remaining kinds of request that store_command accepts, and the pages for which it
// gives no command at all.
TEST(ChatHandover, ServerPageStoresAndSearchesBecomeSupervisorCommands) {
  auto request_of = [](std::uint8_t kind) {
    StorageRequest request;
    request.kind = kind;
    request.server_id = "server-a";
    request.generation = 4;
    return request;
  };
  const storage::SessionRef session{"server-a", 4};

  StorageRequest page = request_of(kStoreServerHistory);
  page.history.push_back({{"key-of-a", "12", "ann", 500, "hi", std::nullopt, std::nullopt},
                          31,
                          std::nullopt,
                          std::nullopt});
  auto stored = store_command(std::move(page));
  ASSERT_TRUE(stored);
  const auto& store = std::get<storage::StoreServerHistory>(*stored);
  ASSERT_EQ(store.messages.size(), 1u);
  EXPECT_EQ(store.messages[0].seq, 31);
  EXPECT_EQ(store.session.server_id, session.server_id);
  EXPECT_EQ(store.session.generation, session.generation);
  // A page without messages gives no command, so the supervisor is not sent an empty one.
  EXPECT_FALSE(store_command(request_of(kStoreServerHistory)));

  const HistoryPlacement placed{"key-of-a", "12"};
  StorageRequest changes = request_of(kApplyServerChanges);
  // The middle change has no placement, so there is no key to file it under. The others keep their
  // order, which puts message 33 at index 1 of the result.
  changes.changes = {HistoryChange{{}, placed, 31, HistoryEdit{"fixed", {}, 700}},
                     HistoryChange{{}, std::nullopt, 32, HistoryDeletion{800, false}},
                     HistoryChange{{}, placed, 33, HistoryDeletion{900, true}}};
  auto applied = store_command(std::move(changes));
  ASSERT_TRUE(applied);
  const auto& apply = std::get<storage::ApplyChanges>(*applied);
  EXPECT_EQ(apply.session.generation, 4u);
  // The change the page could not place is left out.
  ASSERT_EQ(apply.changes.size(), 2u);
  EXPECT_EQ(apply.changes[0].key, (storage::MessageKey{"key-of-a", "12", 31}));
  EXPECT_EQ(apply.changes[0].body, "fixed");
  EXPECT_EQ(apply.changes[0].time_ms, 700);
  EXPECT_EQ(apply.changes[1].key, (storage::MessageKey{"key-of-a", "12", 33}));
  EXPECT_EQ(apply.changes[1].body, std::nullopt);
  EXPECT_EQ(apply.changes[1].time_ms, 900);
  StorageRequest unplaced = request_of(kApplyServerChanges);
  unplaced.changes = {HistoryChange{{}, std::nullopt, 32, HistoryDeletion{800, false}}};
  // With its only change unplaced, the request gives no command rather than one with an empty
  // list.
  EXPECT_FALSE(store_command(std::move(unplaced)));

  StorageRequest search;
  // The request has neither a kind nor an entry: the search it carries is enough for store_command
  // to recognise it.
  search.search = SearchRequest{{"key-of-a", "key-of-b"}, "12", "hello", 77};
  auto searched = store_command(std::move(search));
  ASSERT_TRUE(searched);
  const auto& query = std::get<storage::SearchHistory>(*searched);
  EXPECT_EQ(query.servers, (std::vector<std::string>{"key-of-a", "key-of-b"}));
  EXPECT_EQ(query.channel, "12");
  EXPECT_EQ(query.query, "hello");
  EXPECT_EQ(query.token, 77u);
  // The request has no cursor to pass on, so the command leaves it empty.
  EXPECT_FALSE(query.cursor);
}

}  // namespace
}  // namespace marvek::client::native
