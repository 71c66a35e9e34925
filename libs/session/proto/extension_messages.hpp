/*
 * Defines the records as plain values and, in the second half, a field table for each, from which
 * the codec in wire.hpp encodes and decodes them. A table ties a protobuf field number to a
 * member, and nested records are read through their own tables. The records check nothing
 * themselves: rules on lengths, counts and text are applied by `decode_extension_message` after
 * parsing, so a record read with `wire::decode` alone may break them. A new member is compared by
 * `==` at once but travels only when its table has an entry.
 */
#pragma once

// The records of marvek servers' additions to the Mumble protocol: the Hello inside Version, the
// channel data inside ChannelState, plug-in data, and the extension messages. Apart from plug-in
// data (a Mumble message), they follow proto3: a plain field with its default is not written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/bytes.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::proto {

// A page with more messages is refused; one more is read, so that the refusal still sees it.
inline constexpr std::size_t kMaxPageMessages = 100;
// How many directs of a list a read keeps.
inline constexpr std::size_t kMaxListedDirects = 1'024;

// the server's policy, inside its Hello
struct Policy {
  // Kept as the number received; nothing here limits it to known values.
  std::int32_t mode = 0;
  std::uint64_t minimum_client = 0;
  std::uint64_t recommended_client = 0;
  // 0 is also what an unsent field reads as, and a reader cannot tell the two apart. The same
  // holds for the other plain members.
  std::uint32_t retention_days = 0;
  std::int32_t guests = 0;
  std::uint32_t edit_limit = 0;
  bool moderators_delete = false;
  bool live_only = false;
  std::int64_t minimum_client_from = 0;

  friend bool operator==(const Policy&, const Policy&) = default;
};

// the same message in both directions, inside the Mumble Version
struct Hello {
  std::uint32_t protocol = 0;
  std::vector<std::string> capabilities;
  // Optional because a policy full of defaults is not the same as none: the first is an empty
  // submessage, 1A 00, the second writes nothing.
  std::optional<Policy> policy;
  Bytes kt_log;
  std::string client_version;
  bool relay_only = false;

  friend bool operator==(const Hello&, const Hello&) = default;
};

// field 7200 of a Mumble Version body
struct VersionExtension {
  // Can be read from a complete Version body, since decoding passes over unknown fields. Encoding
  // it gives the extension's bytes only, without the other Version fields.
  std::optional<Hello> hello;

  friend bool operator==(const VersionExtension&, const VersionExtension&) = default;
};

struct Rule {
  bool apply_here = false;
  bool apply_subs = false;
  // Optional because 0 is a real user id in Mumble (SuperUser) and has to differ from a rule that
  // names no user.
  std::optional<std::uint32_t> user_id;
  std::string group;
  std::uint32_t grant = 0;
  std::uint32_t deny = 0;

  friend bool operator==(const Rule&, const Rule&) = default;
};

// a marvek server's data of one channel
struct ChannelInfo {
  Bytes conversation;
  std::uint32_t visibility = 0;
  std::uint32_t retention_days = 0;
  bool live_only = false;
  bool own_retention = false;
  // Read without an element cap, unlike the messages of a `HistoryPage`.
  std::vector<Rule> rules;

  friend bool operator==(const ChannelInfo&, const ChannelInfo&) = default;
};

// field 7200 of a Mumble ChannelState body
struct ChannelStateExtension {
  std::optional<ChannelInfo> marvek;

  friend bool operator==(const ChannelStateExtension&, const ChannelStateExtension&) = default;
};

// Mumble type 26
struct PluginDataTransmission {
  // The optionals record whether a field was sent: an empty `data` differs from a missing one,
  // which a plain proto3 member could not express.
  std::optional<std::uint32_t> sender_session;
  std::vector<std::uint32_t> receiver_sessions;
  std::optional<Bytes> data;
  std::optional<std::string> data_id;

  friend bool operator==(const PluginDataTransmission&, const PluginDataTransmission&) = default;
};

// extension type 0x4E36, client to server
struct RelayOnlyRequest {
  // `false` encodes to an empty body and `true` to 08 01, so a body of length zero is a complete
  // request.
  bool relay_only = false;

  friend bool operator==(const RelayOnlyRequest&, const RelayOnlyRequest&) = default;
};

// 0x4E00: the failure reply to any request
struct Error {
  // The top two bits say who asked. 01, as in 0x4000000000000001, sends the error to the identity
  // service once the Hello is done and the service runs; with 00 or 10 it stays with the
  // connection.
  std::uint64_t request_id = 0;
  std::int32_t code = 0;
  // After `decode_extension_message` this has at most 256 bytes and spaces in place of control
  // characters. After a plain `wire::decode` it is the server's text unchanged.
  std::string detail;
  std::uint64_t retry_after_ms = 0;
  std::uint64_t epoch = 0;
  std::uint64_t head = 0;

  friend bool operator==(const Error&, const Error&) = default;
};

struct Author {
  // Checked when the author is part of a chat message: 15 bytes make the whole event invalid.
  Bytes account;
  std::uint32_t user_id = 0;
  std::string name;

  friend bool operator==(const Author&, const Author&) = default;
};

// one chat message, inside ChatEvent and HistoryPage
struct Message {
  std::uint64_t seq = 0;
  std::int32_t kind = 0;
  std::uint64_t target = 0;
  // Messages without an author are accepted, so test this before use.
  std::optional<Author> author;
  // Decides which rules `content` has to meet: 65,537 bytes are refused with format 0 and accepted
  // with format 2, and format 3 with the text "plain" is refused.
  std::int32_t format = 0;
  std::string content;
  // Zero here and in the times below is also what an unsent field gives, so it cannot carry a
  // meaning of its own.
  std::uint64_t reply_to = 0;
  std::uint64_t sent_ms = 0;
  std::uint64_t edited_ms = 0;
  std::uint64_t deleted_ms = 0;
  std::uint32_t delete_reason = 0;
  std::uint32_t edits = 0;
  Bytes mls;
  Bytes archive;

  friend bool operator==(const Message&, const Message&) = default;
};

// 0x4E03
struct ChatEvent {
  // An id of 16 bytes passes; one of 15 ends the connection.
  Bytes conversation;
  // Optional only because the wire can leave it out. `decode_extension_message` refuses an event
  // without a message, so one it hands on has a value.
  std::optional<Message> message;

  friend bool operator==(const ChatEvent&, const ChatEvent&) = default;
};

// 0x4E05
struct HistoryPage {
  std::uint64_t request_id = 0;
  // Can be empty even in a page that was accepted, unlike the id of a `ChatEvent`.
  Bytes conversation;
  // At most 100 after `decode_extension_message`. A plain `wire::decode` can return 101, which
  // means "too many" and not that the page had exactly 101.
  std::vector<Message> messages;
  bool more_before = false;
  bool more_after = false;
  bool restricted = false;
  std::uint64_t head = 0;

  friend bool operator==(const HistoryPage&, const HistoryPage&) = default;
};

// a direct conversation
struct Direct {
  Bytes conversation;
  std::uint32_t user_id = 0;
  // Cut to 512 bytes when it arrives in a `DirectList`; 600 bytes become 512.
  std::string name;
  Bytes account;
  std::uint64_t head = 0;
  std::uint64_t read = 0;

  friend bool operator==(const Direct&, const Direct&) = default;
};

// 0x4E0F
struct DirectOpened {
  std::uint64_t request_id = 0;
  // A reply without it is not refused, so a reader has to test it.
  std::optional<Direct> direct;

  friend bool operator==(const DirectOpened&, const DirectOpened&) = default;
};

// 0x4E11
struct DirectList {
  std::uint64_t request_id = 0;
  // Longer lists lose their surplus without any sign, so 1,024 entries may not be the whole list.
  std::vector<Direct> directs;

  friend bool operator==(const DirectList&, const DirectList&) = default;
};

// 0x4E13; also reads the request id of any reply
struct Done {
  // Fits any reply because the replies have `request_id` as field 1 and decoding skips fields a
  // table does not name: a body that starts with 08 05 gives id 5, whatever follows. It does not
  // fit a `ChatEvent`, whose field 1 is bytes.
  std::uint64_t request_id = 0;

  friend bool operator==(const Done&, const Done&) = default;
};

// 0x4E17
struct KtPublished {
  // The router gives this reply to the identity service whatever its id is, and `ExtensionMessage`
  // has no alternative for it.
  std::uint64_t request_id = 0;
  Bytes value;
  bool current = false;

  friend bool operator==(const KtPublished&, const KtPublished&) = default;
};

struct KtRecord {
  Bytes device_signing_certificate;
  // Neither this list nor the next has an element cap in the table, so the body limit is what
  // bounds them.
  std::vector<Bytes> devices;
  std::vector<Bytes> revocations;
  Bytes statement;

  friend bool operator==(const KtRecord&, const KtRecord&) = default;
};

// 0x4E19
struct KtLookupReply {
  std::uint64_t request_id = 0;
  Bytes account;
  Bytes response;
  // Tells a reply without a record from one whose record is empty.
  std::optional<KtRecord> record;
  Bytes witnessed;
  Bytes registration;
  Bytes name_lookup;
  std::string name;

  friend bool operator==(const KtLookupReply&, const KtLookupReply&) = default;
};

// 0x4E25
struct MlsAck {
  // The body 08 01 alone is a readable acknowledgement: id 1, the rest at defaults.
  std::uint64_t request_id = 0;
  Bytes conversation;
  std::uint64_t seq = 0;
  std::uint64_t epoch = 0;

  friend bool operator==(const MlsAck&, const MlsAck&) = default;
};

// an element of 0x4E27 and 0x4E29
struct MlsWelcome {
  // This is bytes and takes field 1, so an element of this kind has no request id for `Done` to
  // read.
  Bytes id;
  Bytes conversation;
  std::uint64_t seq = 0;
  std::uint64_t epoch = 0;
  Bytes welcome;

  friend bool operator==(const MlsWelcome&, const MlsWelcome&) = default;
};

// ---- field tables ----

template <>
struct wire::Schema<Policy> {
  // The numbers are the contract with the peer. Members may be renamed or moved in the struct, but
  // a changed or reused number makes the other side read the wrong value. The member's type picks
  // the wire form: numbers and bools become varints, while text, bytes and records carry a length.
  // So `mode` = 1 is 08 01.
  static constexpr std::string_view kName = "Policy";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "mode", &Policy::mode),
                 wire::field(2, "minimum_client", &Policy::minimum_client),
                 wire::field(3, "recommended_client", &Policy::recommended_client),
                 wire::field(4, "retention_days", &Policy::retention_days),
                 wire::field(5, "guests", &Policy::guests),
                 wire::field(6, "edit_limit", &Policy::edit_limit),
                 wire::field(7, "moderators_delete", &Policy::moderators_delete),
                 wire::field(8, "live_only", &Policy::live_only),
                 wire::field(9, "minimum_client_from", &Policy::minimum_client_from)};
};

// `capabilities` writes one field for each string: "kt/1" becomes 12 04 6B 74 2F 31.
template <>
struct wire::Schema<Hello> {
  static constexpr std::string_view kName = "Hello";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "protocol", &Hello::protocol),
                 wire::field(2, "capabilities", &Hello::capabilities),
                 wire::field(3, "policy", &Hello::policy),
                 wire::field(4, "kt_log", &Hello::kt_log),
                 wire::field(5, "client_version", &Hello::client_version),
                 wire::field(6, "relay_only", &Hello::relay_only)};
};

// The high number keeps the Hello apart from the fields of the Mumble message around it. Its tag
// is 7200 * 8 + 2 = 57,602, which takes three bytes: 82 C2 03.
template <>
struct wire::Schema<VersionExtension> {
  static constexpr std::string_view kName = "VersionExtension";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields = std::tuple{wire::field(7200, "hello", &VersionExtension::hello)};
};

// `user_id` is written whenever it is set, even as 0, which gives 18 00. The plain members are
// left out when they are zero, false or empty.
template <>
struct wire::Schema<Rule> {
  static constexpr std::string_view kName = "Rule";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields = std::tuple{wire::field(1, "apply_here", &Rule::apply_here),
                                             wire::field(2, "apply_subs", &Rule::apply_subs),
                                             wire::field(3, "user_id", &Rule::user_id),
                                             wire::field(4, "group", &Rule::group),
                                             wire::field(5, "grant", &Rule::grant),
                                             wire::field(6, "deny", &Rule::deny)};
};

// Each rule is an entry of its own, and one with only defaults still counts: it is written as 32
// 00.
template <>
struct wire::Schema<ChannelInfo> {
  static constexpr std::string_view kName = "ChannelInfo";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "conversation", &ChannelInfo::conversation),
                 wire::field(2, "visibility", &ChannelInfo::visibility),
                 wire::field(3, "retention_days", &ChannelInfo::retention_days),
                 wire::field(4, "live_only", &ChannelInfo::live_only),
                 wire::field(5, "own_retention", &ChannelInfo::own_retention),
                 wire::field(6, "rules", &ChannelInfo::rules)};
};

// Shares the number 7200 with `VersionExtension` without a clash, because the two sit in bodies of
// different Mumble messages.
template <>
struct wire::Schema<ChannelStateExtension> {
  static constexpr std::string_view kName = "ChannelStateExtension";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{wire::field(7200, "marvek", &ChannelStateExtension::marvek)};
};

// The syntax matters most for `receiver_sessions`, the one repeated number in these tables:
// protobuf writes it unpacked by default in proto2, with a tag before each value, and packed in
// proto3.
template <>
struct wire::Schema<PluginDataTransmission> {
  static constexpr std::string_view kName = "PluginDataTransmission";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "sender_session", &PluginDataTransmission::sender_session),
                 wire::field(2, "receiver_sessions", &PluginDataTransmission::receiver_sessions),
                 wire::field(3, "data", &PluginDataTransmission::data),
                 wire::field(4, "data_id", &PluginDataTransmission::data_id)};
};

template <>
struct wire::Schema<RelayOnlyRequest> {
  static constexpr std::string_view kName = "RelayOnlyRequest";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "relay_only", &RelayOnlyRequest::relay_only)};
};

// `code` is signed, and protobuf writes a negative int32 as a ten-byte varint, so a negative code
// makes the body longer, not shorter.
template <>
struct wire::Schema<Error> {
  static constexpr std::string_view kName = "Error";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "request_id", &Error::request_id),
                 wire::field(2, "code", &Error::code),
                 wire::field(3, "detail", &Error::detail),
                 wire::field(4, "retry_after_ms", &Error::retry_after_ms),
                 wire::field(5, "epoch", &Error::epoch),
                 wire::field(6, "head", &Error::head)};
};

// Used inside `Message`, so a change here alters both chat events and history pages.
template <>
struct wire::Schema<Author> {
  static constexpr std::string_view kName = "Author";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields = std::tuple{wire::field(1, "account", &Author::account),
                                             wire::field(2, "user_id", &Author::user_id),
                                             wire::field(3, "name", &Author::name)};
};

// The numbers up to 15 fit into a one-byte tag; from 16 on a field costs two bytes in every
// message that carries it.
template <>
struct wire::Schema<Message> {
  static constexpr std::string_view kName = "Message";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "seq", &Message::seq),
                 wire::field(2, "kind", &Message::kind),
                 wire::field(3, "target", &Message::target),
                 wire::field(4, "author", &Message::author),
                 wire::field(5, "format", &Message::format),
                 wire::field(6, "content", &Message::content),
                 wire::field(7, "reply_to", &Message::reply_to),
                 wire::field(8, "sent_ms", &Message::sent_ms),
                 wire::field(9, "edited_ms", &Message::edited_ms),
                 wire::field(10, "deleted_ms", &Message::deleted_ms),
                 wire::field(11, "delete_reason", &Message::delete_reason),
                 wire::field(12, "edits", &Message::edits),
                 wire::field(13, "mls", &Message::mls),
                 wire::field(14, "archive", &Message::archive)};
};

template <>
struct wire::Schema<ChatEvent> {
  static constexpr std::string_view kName = "ChatEvent";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "conversation", &ChatEvent::conversation),
                 wire::field(2, "message", &ChatEvent::message)};
};

// The cap is 101, not 100. With 100, a page of 101 messages would lose one during the read and
// then pass the check as complete.
template <>
struct wire::Schema<HistoryPage> {
  static constexpr std::string_view kName = "HistoryPage";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "request_id", &HistoryPage::request_id),
                 wire::field(2, "conversation", &HistoryPage::conversation),
                 wire::capped_field(3, "messages", &HistoryPage::messages, kMaxPageMessages + 1),
                 wire::field(4, "more_before", &HistoryPage::more_before),
                 wire::field(5, "more_after", &HistoryPage::more_after),
                 wire::field(6, "restricted", &HistoryPage::restricted),
                 wire::field(7, "head", &HistoryPage::head)};
};

// Serves both `DirectOpened` and `DirectList`, so a new number has to suit both replies.
template <>
struct wire::Schema<Direct> {
  static constexpr std::string_view kName = "Direct";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields = std::tuple{wire::field(1, "conversation", &Direct::conversation),
                                             wire::field(2, "user_id", &Direct::user_id),
                                             wire::field(3, "name", &Direct::name),
                                             wire::field(4, "account", &Direct::account),
                                             wire::field(5, "head", &Direct::head),
                                             wire::field(6, "read", &Direct::read)};
};

template <>
struct wire::Schema<DirectOpened> {
  static constexpr std::string_view kName = "DirectOpened";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "request_id", &DirectOpened::request_id),
                 wire::field(2, "direct", &DirectOpened::direct)};
};

// Here the cap is the limit itself, without the extra element, because a long list is cut rather
// than refused: 1,500 entries give 1,024.
template <>
struct wire::Schema<DirectList> {
  static constexpr std::string_view kName = "DirectList";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "request_id", &DirectList::request_id),
                 wire::capped_field(2, "directs", &DirectList::directs, kMaxListedDirects)};
};

// The number has to stay the same as that of `request_id` in the replies' tables, or ids can no
// longer be read without knowing the type.
template <>
struct wire::Schema<Done> {
  static constexpr std::string_view kName = "Done";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields = std::tuple{wire::field(1, "request_id", &Done::request_id)};
};

template <>
struct wire::Schema<KtPublished> {
  static constexpr std::string_view kName = "KtPublished";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields = std::tuple{wire::field(1, "request_id", &KtPublished::request_id),
                                             wire::field(2, "value", &KtPublished::value),
                                             wire::field(3, "current", &KtPublished::current)};
};

// Stands before `KtLookupReply`, which nests it: a specialization has to be declared before its
// first use.
template <>
struct wire::Schema<KtRecord> {
  static constexpr std::string_view kName = "KtRecord";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields = std::tuple{
      wire::field(1, "device_signing_certificate", &KtRecord::device_signing_certificate),
      wire::field(2, "devices", &KtRecord::devices),
      wire::field(3, "revocations", &KtRecord::revocations),
      wire::field(4, "statement", &KtRecord::statement)};
};

template <>
struct wire::Schema<KtLookupReply> {
  static constexpr std::string_view kName = "KtLookupReply";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "request_id", &KtLookupReply::request_id),
                 wire::field(2, "account", &KtLookupReply::account),
                 wire::field(3, "response", &KtLookupReply::response),
                 wire::field(4, "record", &KtLookupReply::record),
                 wire::field(5, "witnessed", &KtLookupReply::witnessed),
                 wire::field(6, "registration", &KtLookupReply::registration),
                 wire::field(7, "name_lookup", &KtLookupReply::name_lookup),
                 wire::field(8, "name", &KtLookupReply::name)};
};

// Fields 1 to 3 match those of `ChatAck`, and field 4 is a number in both, `epoch` here and
// `server_ms` there. Reading one as the other would succeed with a wrong value, so the frame type
// has to choose the record.
template <>
struct wire::Schema<MlsAck> {
  static constexpr std::string_view kName = "MlsAck";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "request_id", &MlsAck::request_id),
                 wire::field(2, "conversation", &MlsAck::conversation),
                 wire::field(3, "seq", &MlsAck::seq), wire::field(4, "epoch", &MlsAck::epoch)};
};

// `seq` and `epoch` have the same numbers as in `MlsAck`, but field 1 holds bytes instead of a
// number, so the two cannot stand in for each other.
template <>
struct wire::Schema<MlsWelcome> {
  static constexpr std::string_view kName = "MlsWelcome";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto3;
  static constexpr auto kFields = std::tuple{
      wire::field(1, "id", &MlsWelcome::id),
      wire::field(2, "conversation", &MlsWelcome::conversation),
      wire::field(3, "seq", &MlsWelcome::seq), wire::field(4, "epoch", &MlsWelcome::epoch),
      wire::field(5, "welcome", &MlsWelcome::welcome)};
};

}  // namespace marvek::session::proto
