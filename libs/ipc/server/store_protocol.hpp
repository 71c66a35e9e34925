/*
 * Defines the messages of the server-store channel as plain structs gathered into two variants,
 * one for requests and one for replies. Records declared first are the building blocks that both
 * sides nest in their messages. Boost.Describe lists the fields of each record, and the functions
 * at the end convert between the variants and framed bytes. A request is read together with its
 * id, and the reply is written with an id so that the two can be paired. Both ends must be built
 * from the same declarations, because a payload carries nothing that describes its own layout.
 */
#pragma once

// The storage worker's server-store protocol: the requests `marvekd` sends and the replies the
// worker sends back, one per worker frame. There are no tags or field names on the wire: the
// order of variants, fields and enumeration values below is the format, on both ends.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "ipc/framing.hpp"

namespace marvek::ipc::server {

// Frame limit of the server-store channel, both directions.
inline constexpr std::size_t kStoreFrameLimit = 12'582'912;

// Travels as its position: Members is 0 and SinceAccess is 1. A 2 is refused while decoding, so a
// value outside the enumeration does not reach the caller.
enum class HistoryVisibility : std::uint8_t { Members, SinceAccess };
BOOST_DESCRIBE_ENUM(HistoryVisibility, Members, SinceAccess)

// Kinds 1 and 2 are the daemon's own; the store keeps them alike.
enum class HistoryRowKind : std::uint8_t { Ordinary, Daemon1, Daemon2, Void };
// Positions 0 to 3 are valid and 4 is refused as a decode error. A new kind placed before Void
// would change the number that Void has on the wire.
BOOST_DESCRIBE_ENUM(HistoryRowKind, Ordinary, Daemon1, Daemon2, Void)

namespace retention {
// Has no fields, so as a RetentionPolicy it is just the variant index 0. Days is index 1 and Off
// is index 2.
struct Forever {
  friend bool operator==(const Forever&, const Forever&) = default;
};
BOOST_DESCRIBE_STRUCT(Forever, (), ())
struct Days {
  // Follows the variant index as a varint: Days{30} is the two bytes 1, 30. The type itself sets
  // no range, and 0 is representable.
  std::uint32_t days = 0;
  friend bool operator==(const Days&, const Days&) = default;
};
// Boost.Describe exposes just the members named here, so a new field has to be added to this list
// as well as to the struct. The defaulted comparison would pick it up without that. The empty
// first list is for base classes.
BOOST_DESCRIBE_STRUCT(Days, (), (days))
struct Off {
  friend bool operator==(const Off&, const Off&) = default;
};
BOOST_DESCRIBE_STRUCT(Off, (), ())
}  // namespace retention
using RetentionPolicy = std::variant<retention::Forever, retention::Days, retention::Off>;

namespace anchor {
// Index 0 of PageAnchor and, being first, what a default-constructed anchor holds. Before, After
// and Around are 1, 2 and 3 with a seq behind the index, so Around{5} is the bytes 3, 5. Index 4
// is refused.
struct Latest {
  friend bool operator==(const Latest&, const Latest&) = default;
};
BOOST_DESCRIBE_STRUCT(Latest, (), ())
struct Before {
  std::uint64_t seq = 0;
  friend bool operator==(const Before&, const Before&) = default;
};
BOOST_DESCRIBE_STRUCT(Before, (), (seq))
struct After {
  std::uint64_t seq = 0;
  friend bool operator==(const After&, const After&) = default;
};
BOOST_DESCRIBE_STRUCT(After, (), (seq))
struct Around {
  std::uint64_t seq = 0;
  friend bool operator==(const Around&, const Around&) = default;
};
BOOST_DESCRIBE_STRUCT(Around, (), (seq))
}  // namespace anchor
using PageAnchor = std::variant<anchor::Latest, anchor::Before, anchor::After, anchor::Around>;

// One access rule. user_id and group_name are independent optionals, so the type allows both or
// neither to be set; choosing a valid combination is up to the code that fills it.
struct AclEntry {
  bool apply_here = false;
  bool apply_subs = false;
  std::optional<std::uint32_t> user_id;
  std::optional<std::string> group_name;
  // Written as a varint, seven bits per byte with the low group first: 0x300 is 768, or 6 * 128,
  // and becomes 0x80, 0x06.
  std::uint32_t grant_flags = 0;
  std::uint32_t deny_flags = 0;
  friend bool operator==(const AclEntry&, const AclEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(AclEntry, (),
                      (apply_here, apply_subs, user_id, group_name, grant_flags, deny_flags))

struct GroupRecord {
  std::string name;
  bool inherit = false;
  bool inheritable = false;
  // A list is its element count followed by the elements. With add = {1} and remove empty the
  // bytes are 1, 1, 0.
  std::vector<std::uint32_t> add;
  std::vector<std::uint32_t> remove;
  friend bool operator==(const GroupRecord&, const GroupRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(GroupRecord, (), (name, inherit, inheritable, add, remove))

struct ChannelRecord {
  std::uint32_t id = 0;
  // An absent parent is the single byte 0, while a parent of 3 is the bytes 1, 3. Having no parent
  // is therefore distinct from having channel 0 as parent. A tag of 2 is refused.
  std::optional<std::uint32_t> parent;
  std::string name;
  std::string description;
  // Signed values are zigzag-encoded, which keeps small negative numbers short: -1 is written as
  // 1, and 2 as 4.
  std::int32_t position = 0;
  std::uint32_t max_users = 0;
  // One byte that must be 0 or 1; decoding refuses a 2 instead of reading it as true.
  bool inherit_acl = false;
  std::string conversation_id;
  HistoryVisibility history_visibility = HistoryVisibility::Members;
  // Order is kept on the wire and counts in comparisons, so two channels with the same rules in a
  // different order are not equal.
  std::vector<AclEntry> acls;
  std::vector<GroupRecord> groups;
  friend bool operator==(const ChannelRecord&, const ChannelRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(ChannelRecord, (),
                      (id, parent, name, description, position, max_users, inherit_acl,
                       conversation_id, history_visibility, acls, groups))

struct ChannelLink {
  // The pair is compared and sent as given: {1, 2} and {2, 1} are different values here. Code that
  // treats them as the same link has to normalise them itself.
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  friend bool operator==(const ChannelLink&, const ChannelLink&) = default;
};
BOOST_DESCRIBE_STRUCT(ChannelLink, (), (a, b))

struct RegisteredUser {
  std::uint32_t id = 0;
  std::optional<std::string> account;
  std::string name;
  // Absent and empty are different: no hash is the byte 0, an empty string is the bytes 1, 0.
  std::optional<std::string> password_hash;
  std::optional<std::string> certificate_hash;
  std::optional<std::uint32_t> last_channel;
  // Optional and signed at once: the tag comes first, then the zigzag value, so -5 is sent as 1,
  // 9.
  std::optional<std::int64_t> last_active;
  friend bool operator==(const RegisteredUser&, const RegisteredUser&) = default;
};
BOOST_DESCRIBE_STRUCT(RegisteredUser, (),
                      (id, account, name, password_hash, certificate_hash, last_channel,
                       last_active))

struct BanRecord {
  // Sent separately from private_address, and neither implies the other in this type: a record may
  // have the flag set and no address at all.
  std::optional<std::string> address;
  bool private_address = false;
  std::uint8_t mask = 0;
  std::string name;
  std::string hash;
  std::string reason;
  // Signed, unlike duration next to it: -2 is written as 3, while a duration of 60 is written as
  // 60.
  std::int64_t start = 0;
  std::uint32_t duration = 0;
  friend bool operator==(const BanRecord&, const BanRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(BanRecord, (),
                      (address, private_address, mask, name, hash, reason, start, duration))

// One row of `history_messages`, its 17 columns in the table's order.
struct HistoryRow {
  std::string conversation;
  // The full 64-bit range is usable. The largest value takes ten varint bytes, small ones a single
  // byte.
  std::uint64_t seq = 0;
  HistoryRowKind kind = HistoryRowKind::Ordinary;
  std::optional<std::uint64_t> target;
  std::optional<std::string> author_account;
  std::optional<std::uint32_t> author_user_id;
  std::string author_name;
  std::uint8_t format = 0;
  std::string content;
  // Optional, so that not being a reply is distinct from replying to seq 0. The same holds for
  // target.
  std::optional<std::uint64_t> reply_to;
  std::int64_t sent_ms = 0;
  std::optional<std::int64_t> edited_ms;
  std::uint32_t edits = 0;
  std::optional<std::int64_t> deleted_ms;
  std::optional<std::uint32_t> delete_reason;
  std::optional<std::string> idempotency_key;
  // Last field of the row. A row without idempotency_key and body_hash ends in two zero bytes,
  // since absent optionals still take up their place.
  std::optional<std::string> body_hash;
  friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};
BOOST_DESCRIBE_STRUCT(HistoryRow, (),
                      (conversation, seq, kind, target, author_account, author_user_id, author_name,
                       format, content, reply_to, sent_ms, edited_ms, edits, deleted_ms,
                       delete_reason, idempotency_key, body_hash))

struct AccessRange {
  std::uint64_t start_seq = 0;
  // A range without an end differs from one that ends at 0: {1, none} is the bytes 1, 0 and {3, 4}
  // is 3, 1, 4.
  std::optional<std::uint64_t> end_seq;
  friend bool operator==(const AccessRange&, const AccessRange&) = default;
};
BOOST_DESCRIBE_STRUCT(AccessRange, (), (start_seq, end_seq))

struct AccessCursor {
  // Holds the first three fields of AccessGrant, so a cursor for ListAccess can be copied from a
  // grant already received. end_seq is not part of the position.
  std::string conversation;
  std::string account;
  std::uint64_t start_seq = 0;
  friend bool operator==(const AccessCursor&, const AccessCursor&) = default;
};
BOOST_DESCRIBE_STRUCT(AccessCursor, (), (conversation, account, start_seq))

struct SeqRange {
  // Both bounds are required here, in contrast to AccessRange, whose end may be missing.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const SeqRange&, const SeqRange&) = default;
};
BOOST_DESCRIBE_STRUCT(SeqRange, (), (start, end))

// Both fields are base64 text.
struct KtEntry {
  // Decoding does not check that the text is base64; a lone "k" passes through unchanged. Whoever
  // converts the text to bytes has to handle malformed input.
  std::string key;
  std::string value;
  friend bool operator==(const KtEntry&, const KtEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(KtEntry, (), (key, value))

struct ListenerEntry {
  std::uint32_t channel = 0;
  // Sent as four raw bytes, lowest first, and not as a varint. The codec passes any bit pattern
  // on, including NaN.
  float volume = 0;
  friend bool operator==(const ListenerEntry&, const ListenerEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(ListenerEntry, (), (channel, volume))

struct ConversationSeq {
  // Shared by the Heads and ReadMarkers replies, so what seq refers to depends on which reply
  // carries it.
  std::string conversation;
  std::uint64_t seq = 0;
  friend bool operator==(const ConversationSeq&, const ConversationSeq&) = default;
};
BOOST_DESCRIBE_STRUCT(ConversationSeq, (), (conversation, seq))

struct DirectRecord {
  std::string conversation;
  std::string account_a;
  std::string account_b;
  friend bool operator==(const DirectRecord&, const DirectRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(DirectRecord, (), (conversation, account_a, account_b))

struct AccessGrant {
  std::string conversation;
  std::string account;
  // Each grant holds one range and repeats the conversation and account. SetAccess instead names
  // the pair once and lists several ranges.
  std::uint64_t start_seq = 0;
  std::optional<std::uint64_t> end_seq;
  friend bool operator==(const AccessGrant&, const AccessGrant&) = default;
};
BOOST_DESCRIBE_STRUCT(AccessGrant, (), (conversation, account, start_seq, end_seq))

struct RetentionEntry {
  std::string conversation;
  // Not optional, and Forever when default-constructed, because that is the variant's first
  // alternative.
  RetentionPolicy policy;
  friend bool operator==(const RetentionEntry&, const RetentionEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(RetentionEntry, (), (conversation, policy))

struct StateSnapshot {
  // The whole snapshot travels in one frame, so channels, links and bans together must encode
  // within kStoreFrameLimit. Registered users are not included; ListUsers and the Users reply
  // carry those.
  std::vector<ChannelRecord> channels;
  std::vector<ChannelLink> links;
  std::vector<BanRecord> bans;
  std::uint32_t next_user_id = 0;
  friend bool operator==(const StateSnapshot&, const StateSnapshot&) = default;
};
BOOST_DESCRIBE_STRUCT(StateSnapshot, (), (channels, links, bans, next_user_id))

// A record with no fields, for the variants that carry none.
#define MARVEK_EMPTY_VARIANT(Name)                              \
  struct Name {                                                 \
    friend bool operator==(const Name&, const Name&) = default; \
  };                                                            \
  BOOST_DESCRIBE_STRUCT(Name, (), ())

namespace request {

// The macro defines the struct and its description together, and its expansion needs no semicolon
// after it. On the wire the message is its variant index alone, here the byte 0.
MARVEK_EMPTY_VARIANT(LoadState)
struct ListUsers {
  // Being optional, it separates having no cursor from a cursor at user id 0.
  std::optional<std::uint32_t> after;
  friend bool operator==(const ListUsers&, const ListUsers&) = default;
};
BOOST_DESCRIBE_STRUCT(ListUsers, (), (after))
struct SaveChannel {
  // Carries the complete record with its rules and groups, not just the fields that changed, so
  // the sender must fill in all of it.
  ChannelRecord channel;
  friend bool operator==(const SaveChannel&, const SaveChannel&) = default;
};
BOOST_DESCRIBE_STRUCT(SaveChannel, (), (channel))
struct RemoveChannel {
  std::uint32_t id = 0;
  friend bool operator==(const RemoveChannel&, const RemoveChannel&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoveChannel, (), (id))
struct LinkChannels {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  friend bool operator==(const LinkChannels&, const LinkChannels&) = default;
};
BOOST_DESCRIBE_STRUCT(LinkChannels, (), (a, b))
struct UnlinkChannels {
  // Has the same layout as LinkChannels. Just the variant index, 5 here against 4 there, tells the
  // two apart.
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  friend bool operator==(const UnlinkChannels&, const UnlinkChannels&) = default;
};
BOOST_DESCRIBE_STRUCT(UnlinkChannels, (), (a, b))
struct SaveUser {
  // RegisteredUser has no comment or texture. Those go through SetUserComment and SetUserTexture,
  // so this request cannot carry them.
  RegisteredUser user;
  friend bool operator==(const SaveUser&, const SaveUser&) = default;
};
BOOST_DESCRIBE_STRUCT(SaveUser, (), (user))
struct RemoveUser {
  std::uint32_t id = 0;
  friend bool operator==(const RemoveUser&, const RemoveUser&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoveUser, (), (id))
struct SetUserComment {
  std::uint32_t id = 0;
  std::string comment;
  friend bool operator==(const SetUserComment&, const SetUserComment&) = default;
};
BOOST_DESCRIBE_STRUCT(SetUserComment, (), (id, comment))
struct SetUserTexture {
  std::uint32_t id = 0;
  // Strings must be valid UTF-8 to decode, and a lone 0xFF is refused. Binary data therefore has
  // to be put into a text form before it is stored here.
  std::string texture;
  friend bool operator==(const SetUserTexture&, const SetUserTexture&) = default;
};
BOOST_DESCRIBE_STRUCT(SetUserTexture, (), (id, texture))
struct GetUserProfile {
  std::uint32_t id = 0;
  friend bool operator==(const GetUserProfile&, const GetUserProfile&) = default;
};
BOOST_DESCRIBE_STRUCT(GetUserProfile, (), (id))
struct ReplaceBans {
  // An empty list is a valid message, the bytes 11, 0 after the request id, and is how a list with
  // no bans is expressed.
  std::vector<BanRecord> bans;
  friend bool operator==(const ReplaceBans&, const ReplaceBans&) = default;
};
BOOST_DESCRIBE_STRUCT(ReplaceBans, (), (bans))
struct RaiseNextUserId {
  std::uint32_t value = 0;
  friend bool operator==(const RaiseNextUserId&, const RaiseNextUserId&) = default;
};
BOOST_DESCRIBE_STRUCT(RaiseNextUserId, (), (value))
struct SaveListener {
  std::uint32_t user_id = 0;
  std::uint32_t channel = 0;
  // A NaN survives decoding, so a range check belongs to the receiver. Such a request does not
  // even compare equal to itself.
  float volume = 0;
  friend bool operator==(const SaveListener&, const SaveListener&) = default;
};
BOOST_DESCRIBE_STRUCT(SaveListener, (), (user_id, channel, volume))
struct RemoveListener {
  std::uint32_t user_id = 0;
  std::uint32_t channel = 0;
  friend bool operator==(const RemoveListener&, const RemoveListener&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoveListener, (), (user_id, channel))
struct ListListeners {
  std::uint32_t user_id = 0;
  friend bool operator==(const ListListeners&, const ListListeners&) = default;
};
BOOST_DESCRIBE_STRUCT(ListListeners, (), (user_id))
struct AppendHistory {
  HistoryRow row;
  friend bool operator==(const AppendHistory&, const AppendHistory&) = default;
};
BOOST_DESCRIBE_STRUCT(AppendHistory, (), (row))
struct EditHistory {
  // No conversation field stands beside this seq; the one conversation the request carries is the
  // one inside event.
  std::uint64_t seq = 0;
  std::string author_account;
  std::uint8_t format = 0;
  std::string content;
  std::uint32_t max_edits = 0;
  // A full HistoryRow nested in place, all 17 fields, with its own seq, format and content apart
  // from those above.
  HistoryRow event;
  friend bool operator==(const EditHistory&, const EditHistory&) = default;
};
BOOST_DESCRIBE_STRUCT(EditHistory, (), (seq, author_account, format, content, max_edits, event))
struct DeleteHistory {
  std::uint64_t seq = 0;
  // Optional here but required in EditHistory, so a deletion can be sent without naming an author.
  std::optional<std::string> author_account;
  // A plain number in the request, whereas the matching field of HistoryRow is optional.
  std::uint32_t delete_reason = 0;
  HistoryRow event;
  friend bool operator==(const DeleteHistory&, const DeleteHistory&) = default;
};
BOOST_DESCRIBE_STRUCT(DeleteHistory, (), (seq, author_account, delete_reason, event))
struct RemoveConversation {
  std::string conversation;
  friend bool operator==(const RemoveConversation&, const RemoveConversation&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoveConversation, (), (conversation))
struct AddDirect {
  std::string conversation;
  std::string account_a;
  std::string account_b;
  friend bool operator==(const AddDirect&, const AddDirect&) = default;
};
BOOST_DESCRIBE_STRUCT(AddDirect, (), (conversation, account_a, account_b))
struct SetAccess {
  std::string conversation;
  std::string account;
  // Several ranges go in one message. {1, none} and {3, 4} are sent as 2, 1, 0, 3, 1, 4: the count
  // first, then each range.
  std::vector<AccessRange> ranges;
  friend bool operator==(const SetAccess&, const SetAccess&) = default;
};
BOOST_DESCRIBE_STRUCT(SetAccess, (), (conversation, account, ranges))
struct PurgeAccount {
  std::string account;
  friend bool operator==(const PurgeAccount&, const PurgeAccount&) = default;
};
BOOST_DESCRIBE_STRUCT(PurgeAccount, (), (account))
struct SetReadMarker {
  // Account comes before conversation here, the reverse of SetAccess. Both are strings, so
  // swapping them in an initialiser still compiles.
  std::string account;
  std::string conversation;
  std::uint64_t seq = 0;
  friend bool operator==(const SetReadMarker&, const SetReadMarker&) = default;
};
BOOST_DESCRIBE_STRUCT(SetReadMarker, (), (account, conversation, seq))
struct TombstoneAuthor {
  std::string account;
  // The time comes from the sender as part of the request, as it also does in ExpireHistory.
  std::int64_t deleted_ms = 0;
  friend bool operator==(const TombstoneAuthor&, const TombstoneAuthor&) = default;
};
BOOST_DESCRIBE_STRUCT(TombstoneAuthor, (), (account, deleted_ms))
struct ExpireHistory {
  std::string conversation;
  // Sits next to deleted_ms with the same type, so the order of values in an initialiser matters.
  // CountExpired takes the same conversation and before_ms but neither deleted_ms nor a limit.
  std::int64_t before_ms = 0;
  std::int64_t deleted_ms = 0;
  std::uint32_t limit = 0;
  friend bool operator==(const ExpireHistory&, const ExpireHistory&) = default;
};
BOOST_DESCRIBE_STRUCT(ExpireHistory, (), (conversation, before_ms, deleted_ms, limit))
struct CountExpired {
  std::string conversation;
  std::int64_t before_ms = 0;
  friend bool operator==(const CountExpired&, const CountExpired&) = default;
};
BOOST_DESCRIBE_STRUCT(CountExpired, (), (conversation, before_ms))
struct SetRetention {
  std::string conversation;
  // Two layers: the optional's tag, then the policy's index. No policy is the byte 0, while
  // Forever is 1, 0, so clearing a setting and choosing Forever are different requests.
  std::optional<RetentionPolicy> policy;
  friend bool operator==(const SetRetention&, const SetRetention&) = default;
};
BOOST_DESCRIBE_STRUCT(SetRetention, (), (conversation, policy))
struct ListRetention {
  std::optional<std::string> after;
  friend bool operator==(const ListRetention&, const ListRetention&) = default;
};
BOOST_DESCRIBE_STRUCT(ListRetention, (), (after))
struct RaiseHead {
  std::string conversation;
  std::uint64_t head = 0;
  friend bool operator==(const RaiseHead&, const RaiseHead&) = default;
};
BOOST_DESCRIBE_STRUCT(RaiseHead, (), (conversation, head))
struct ListHeads {
  std::optional<std::string> after;
  friend bool operator==(const ListHeads&, const ListHeads&) = default;
};
BOOST_DESCRIBE_STRUCT(ListHeads, (), (after))
struct ListDirects {
  std::optional<std::string> after;
  friend bool operator==(const ListDirects&, const ListDirects&) = default;
};
BOOST_DESCRIBE_STRUCT(ListDirects, (), (after))
struct ListAccess {
  // The cursor needs three fields, where the other listings get by with one id or one
  // conversation.
  std::optional<AccessCursor> after;
  friend bool operator==(const ListAccess&, const ListAccess&) = default;
};
BOOST_DESCRIBE_STRUCT(ListAccess, (), (after))
struct ListReadMarkers {
  // There is no cursor, so the request cannot ask for a later portion of the markers.
  std::string account;
  friend bool operator==(const ListReadMarkers&, const ListReadMarkers&) = default;
};
BOOST_DESCRIBE_STRUCT(ListReadMarkers, (), (account))
struct ReadPage {
  std::string conversation;
  // For "c", Around{5}, limit 50, range {1, 9} and max_bytes 4096, the fields are 1, 'c', 3, 5,
  // 50, 1, 1, 9, 0x80, 0x20.
  PageAnchor anchor;
  std::uint32_t limit = 0;
  std::vector<SeqRange> ranges;
  // Separate from the frame limit. Whatever is asked for here, a Page that encodes to more than
  // kStoreFrameLimit cannot be written.
  std::uint32_t max_bytes = 0;
  friend bool operator==(const ReadPage&, const ReadPage&) = default;
};
BOOST_DESCRIBE_STRUCT(ReadPage, (), (conversation, anchor, limit, ranges, max_bytes))
MARVEK_EMPTY_VARIANT(CheckOperatorLock)
struct KtGet {
  // The KtValues reply holds no keys, so the sender must keep this list, in order, to match values
  // to keys.
  std::vector<std::string> keys;
  friend bool operator==(const KtGet&, const KtGet&) = default;
};
BOOST_DESCRIBE_STRUCT(KtGet, (), (keys))
struct KtScan {
  std::string prefix;
  friend bool operator==(const KtScan&, const KtScan&) = default;
};
BOOST_DESCRIBE_STRUCT(KtScan, (), (prefix))
struct KtWrite {
  // The value of an entry is not optional, so a write can express an empty value but not the
  // removal of a key.
  std::vector<KtEntry> entries;
  friend bool operator==(const KtWrite&, const KtWrite&) = default;
};
BOOST_DESCRIBE_STRUCT(KtWrite, (), (entries))

}  // namespace request

using ServerStoreRequest = std::variant<
    request::LoadState, request::ListUsers, request::SaveChannel, request::RemoveChannel,
    request::LinkChannels, request::UnlinkChannels, request::SaveUser, request::RemoveUser,
    request::SetUserComment, request::SetUserTexture, request::GetUserProfile, request::ReplaceBans,
    request::RaiseNextUserId, request::SaveListener, request::RemoveListener,
    request::ListListeners, request::AppendHistory, request::EditHistory, request::DeleteHistory,
    request::RemoveConversation, request::AddDirect, request::SetAccess, request::PurgeAccount,
    request::SetReadMarker, request::TombstoneAuthor, request::ExpireHistory, request::CountExpired,
    request::SetRetention, request::ListRetention, request::RaiseHead, request::ListHeads,
    request::ListDirects, request::ListAccess, request::ListReadMarkers, request::ReadPage,
    request::CheckOperatorLock, request::KtGet, request::KtScan, request::KtWrite>;
// Indices run from 0 to 38. Appending a request leaves the existing ones alone, while inserting
// one shifts all that follow. The count does not notice two alternatives trading places, which
// changes the format just as much.
static_assert(std::variant_size_v<ServerStoreRequest> == 39);

namespace reply {

struct StateSnapshot {
  // The qualification is needed: inside this struct the plain name StateSnapshot means the reply
  // itself, not the record it wraps.
  server::StateSnapshot snapshot;
  friend bool operator==(const StateSnapshot&, const StateSnapshot&) = default;
};
BOOST_DESCRIBE_STRUCT(StateSnapshot, (), (snapshot))
struct Users {
  // Absent optionals and zero values still take a byte each, so a default-constructed user is
  // seven zero bytes.
  std::vector<RegisteredUser> users;
  friend bool operator==(const Users&, const Users&) = default;
};
BOOST_DESCRIBE_STRUCT(Users, (), (users))
struct UserProfile {
  // Shares the frame limit with texture. Two strings of half the limit each already go over it
  // once their lengths and the header are added.
  std::string comment;
  std::string texture;
  friend bool operator==(const UserProfile&, const UserProfile&) = default;
};
BOOST_DESCRIBE_STRUCT(UserProfile, (), (comment, texture))
MARVEK_EMPTY_VARIANT(Done)
struct Failed {
  // Text alone, with no code to branch on. Outcomes such as NotFound and EditLimit are
  // alternatives of their own, so callers can tell them apart by type.
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
BOOST_DESCRIBE_STRUCT(Failed, (), (message))
struct Appended {
  std::uint64_t seq = 0;
  // Appended{5, true} is sent as 5, 5, 1: the variant index, the seq and the flag. AppendConflict
  // is a separate reply and carries no seq.
  bool duplicate = false;
  friend bool operator==(const Appended&, const Appended&) = default;
};
BOOST_DESCRIBE_STRUCT(Appended, (), (seq, duplicate))
MARVEK_EMPTY_VARIANT(AppendConflict)
MARVEK_EMPTY_VARIANT(NotFound)
MARVEK_EMPTY_VARIANT(EditLimit)
struct Count {
  std::uint64_t count = 0;
  friend bool operator==(const Count&, const Count&) = default;
};
BOOST_DESCRIBE_STRUCT(Count, (), (count))
struct Listeners {
  std::vector<ListenerEntry> listeners;
  friend bool operator==(const Listeners&, const Listeners&) = default;
};
BOOST_DESCRIBE_STRUCT(Listeners, (), (listeners))
struct Heads {
  std::vector<ConversationSeq> heads;
  friend bool operator==(const Heads&, const Heads&) = default;
};
BOOST_DESCRIBE_STRUCT(Heads, (), (heads))
struct Directs {
  std::vector<DirectRecord> directs;
  friend bool operator==(const Directs&, const Directs&) = default;
};
BOOST_DESCRIBE_STRUCT(Directs, (), (directs))
struct AccessGrants {
  std::vector<AccessGrant> grants;
  friend bool operator==(const AccessGrants&, const AccessGrants&) = default;
};
BOOST_DESCRIBE_STRUCT(AccessGrants, (), (grants))
struct ReadMarkers {
  std::vector<ConversationSeq> markers;
  friend bool operator==(const ReadMarkers&, const ReadMarkers&) = default;
};
BOOST_DESCRIBE_STRUCT(ReadMarkers, (), (markers))
struct Retentions {
  std::vector<RetentionEntry> entries;
  friend bool operator==(const Retentions&, const Retentions&) = default;
};
BOOST_DESCRIBE_STRUCT(Retentions, (), (entries))
MARVEK_EMPTY_VARIANT(Held)
struct Page {
  std::vector<HistoryRow> rows;
  // Stated outright because the number of rows does not show it: ReadPage carries a byte bound
  // beside its row limit, so a short page need not be the last.
  bool has_older = false;
  bool has_newer = false;
  friend bool operator==(const Page&, const Page&) = default;
};
BOOST_DESCRIBE_STRUCT(Page, (), (rows, has_older, has_newer))
// One per requested key, in request order.
struct KtValues {
  // An empty slot keeps its position, so later values still line up with their keys. "v" followed
  // by nothing is 2, 1, 1, 'v', 0.
  std::vector<std::optional<std::string>> values;
  friend bool operator==(const KtValues&, const KtValues&) = default;
};
BOOST_DESCRIBE_STRUCT(KtValues, (), (values))
struct KtEntries {
  std::vector<KtEntry> entries;
  friend bool operator==(const KtEntries&, const KtEntries&) = default;
};
BOOST_DESCRIBE_STRUCT(KtEntries, (), (entries))

}  // namespace reply

#undef MARVEK_EMPTY_VARIANT

using ServerStoreReply =
    std::variant<reply::StateSnapshot, reply::Users, reply::UserProfile, reply::Done, reply::Failed,
                 reply::Appended, reply::AppendConflict, reply::NotFound, reply::EditLimit,
                 reply::Count, reply::Listeners, reply::Heads, reply::Directs, reply::AccessGrants,
                 reply::ReadMarkers, reply::Retentions, reply::Held, reply::Page, reply::KtValues,
                 reply::KtEntries>;
// Indices run from 0 to 19, under the same rule as requests: append, or the replies that follow
// change their number.
static_assert(std::variant_size_v<ServerStoreReply> == 20);

// A request as read from the daemon.
struct StoreRequestFrame {
  // Pass this to write_store_reply as request_id. The struct is a local pairing and not a wire
  // record, so it has no Boost description.
  std::uint64_t id = 0;
  ServerStoreRequest request;
};

// Reads exactly one request frame from the descriptor: nothing when the input ends before the
// first byte of a frame; a length over the limit is refused before any payload byte is read.
Result<std::optional<StoreRequestFrame>, WorkerFrameError> read_store_request(int input_fd);

// Writes one reply frame and returns once it is written. A payload over the limit is TooLarge
// and nothing is written.
Result<void, WorkerFrameError> write_store_reply(int output_fd, std::uint64_t request_id,
                                                 const ServerStoreReply& reply);

// The payload codec alone, for the daemon's side, tests and the fuzzer.
Result<framing::DecodedFrame<ServerStoreRequest>, WorkerFrameError> decode_store_request(
    ByteView payload);
// Returns a complete frame, with the 4-byte length in front, while the decoders take the payload
// alone. Skip the first four bytes before decoding what this returns.
Result<Bytes, WorkerFrameError> encode_store_request(std::uint64_t request_id,
                                                     const ServerStoreRequest& request);
Result<Bytes, WorkerFrameError> encode_store_reply(std::uint64_t request_id,
                                                   const ServerStoreReply& reply);
Result<framing::DecodedFrame<ServerStoreReply>, WorkerFrameError> decode_store_reply(
    ByteView payload);

}  // namespace marvek::ipc::server
