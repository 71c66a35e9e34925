/*
 * Holds Mumble's control messages as plain structs and maps each one to the wire through a
 * wire::Schema specialization. The structs have no behaviour beyond memberwise equality; the
 * generic functions in wire, such as decode and encode, walk a type's kFields to fill or write its
 * members. A member and its table entry therefore belong together and have to change together.
 * Nested records are declared before the messages that hold them, and so are their tables. Caps
 * set in the tables bound how much of a long list is kept in memory.
 */
#pragma once

// The records of the Mumble control messages, one per message and nested message, with their
// field tables. Optional fields keep presence; plain fields (those the Mumble protocol calls
// required) read as their default when absent; repeated fields keep arrival order.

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

// How many entries of the server's lists a read keeps (see wire::capped_field).
inline constexpr std::size_t kMaxListedBans = 100'000;
// Used by the UserList table: of 100,001 accounts a read keeps 100,000.
inline constexpr std::size_t kMaxListedUsers = 100'000;
// The ACL editor's limits; one more is read, so that a longer list still breaks them.
inline constexpr std::size_t kMaxAclGroups = 1'024;
// The table passes this plus one, so 4,097 entries can survive a read and a later comparison with
// 4,096 still notices the excess.
inline constexpr std::size_t kMaxAclEntries = 4'096;
// The account names an answer's pairs can use: no more are shown, and a lookup asks for fewer.
inline constexpr std::size_t kMaxQueriedNames = 4'096;
// Lists the client reads nothing of (access tokens, listening volumes, certificates of a
// user's statistics) keep a few entries.
inline constexpr std::size_t kMaxUnreadEntries = 16;

// type 0; also nested in UserStats
struct Version {
  // The release number in a narrow packing, with 8 bits each for minor and patch: 1.5.0 is
  // 0x010500.
  std::optional<std::uint32_t> version_v1;
  std::optional<std::string> release;
  std::optional<std::string> os;
  // Set but empty differs from unset: an empty string is still written, as a tag and a zero
  // length.
  std::optional<std::string> os_version;
  // The same number with 16 bits for each part: 1.5.0 is 0x0001000500000000. Parts above 255 fit
  // only here.
  std::optional<std::uint64_t> version_v2;

  // Comparing optionals includes their presence, so an unset member is unequal to one set to 0 or
  // to an empty string. This holds for all the records below.
  friend bool operator==(const Version&, const Version&) = default;
};

// type 3
struct Ping {
  // Comes back unchanged in the answer, so the sender can measure a round trip against its own
  // clock and the two clocks need not agree.
  std::optional<std::uint64_t> timestamp;
  // This and the next three count the encrypted UDP packets as the sender of the Ping received
  // them.
  std::optional<std::uint32_t> good;
  std::optional<std::uint32_t> late;
  std::optional<std::uint32_t> lost;
  std::optional<std::uint32_t> resync;
  std::optional<std::uint32_t> udp_packets;
  std::optional<std::uint32_t> tcp_packets;
  // The averages and variances come in pairs, one for UDP and one for TCP.
  std::optional<float> udp_ping_avg;
  std::optional<float> udp_ping_var;
  std::optional<float> tcp_ping_avg;
  std::optional<float> tcp_ping_var;

  // The floats compare by value, so a record holding a NaN is not even equal to its own copy.
  friend bool operator==(const Ping&, const Ping&) = default;
};

// type 4
struct Reject {
  // An enum kept as its raw number, so a reason code without a name in this program still survives
  // a read.
  std::optional<std::int32_t> type;
  std::optional<std::string> reason;

  friend bool operator==(const Reject&, const Reject&) = default;
};

// type 5
struct ServerSync {
  // The session id the server gave to this client. Other messages name connected users by such
  // ids.
  std::optional<std::uint32_t> session;
  std::optional<std::uint32_t> max_bandwidth;
  std::optional<std::string> welcome_text;
  // 64 bits wide here, while PermissionQuery and ChanAcl carry their permission bits in 32.
  std::optional<std::uint64_t> permissions;

  friend bool operator==(const ServerSync&, const ServerSync&) = default;
};

// type 6
struct ChannelRemove {
  // Channel 0 is Mumble's root channel, so an absent id reads the same as the root.
  std::uint32_t channel_id = 0;

  friend bool operator==(const ChannelRemove&, const ChannelRemove&) = default;
};

// type 7
struct ChannelState {
  // The message serves for new channels and for changes to known ones. In a change an unset member
  // means "not mentioned", so only the members that are set may be applied.
  std::optional<std::uint32_t> channel_id;
  std::optional<std::uint32_t> parent;
  std::optional<std::string> name;
  // The complete set of links. A vector has no presence, so an empty one may mean no links or
  // simply not sent.
  std::vector<std::uint32_t> links;
  std::optional<std::string> description;
  // This and links_remove are changes to the current links, not a new set.
  std::vector<std::uint32_t> links_add;
  std::vector<std::uint32_t> links_remove;
  std::optional<bool> temporary;
  std::optional<std::int32_t> position;
  // Stands in for a long description. The text itself is then asked for with
  // RequestBlob::channel_description.
  std::optional<Bytes> description_hash;
  std::optional<std::uint32_t> max_users;
  // Says that the channel restricts entry for somebody; can_enter says whether the receiver of
  // this message may go in.
  std::optional<bool> is_enter_restricted;
  std::optional<bool> can_enter;

  friend bool operator==(const ChannelState&, const ChannelState&) = default;
};

// type 8
struct UserRemove {
  // The user who leaves; actor is the one who removed them and is unset when nobody did.
  std::uint32_t session = 0;
  std::optional<std::uint32_t> actor;
  std::optional<std::string> reason;
  // Tells a ban from a mere kick.
  std::optional<bool> ban;

  friend bool operator==(const UserRemove&, const UserRemove&) = default;
};

// One listening channel with its volume factor. UserState holds a list of these.
struct VolumeAdjustment {
  std::optional<std::uint32_t> listening_channel;
  std::optional<float> volume_adjustment;

  friend bool operator==(const VolumeAdjustment&, const VolumeAdjustment&) = default;
};

// type 9
struct UserState {
  // As with ChannelState, an unset member leaves the known value alone. session is the user
  // described, and actor the one who made the change.
  std::optional<std::uint32_t> session;
  std::optional<std::uint32_t> actor;
  std::optional<std::string> name;
  // The registered account, unset for a guest. It outlives the connection, unlike session, and the
  // two number ranges must not be mixed.
  std::optional<std::uint32_t> user_id;
  std::optional<std::uint32_t> channel_id;
  // mute and deaf are imposed by others, and self_mute and self_deaf are the user's own choice.
  // suppress is set by the server when the user may not speak in the channel.
  std::optional<bool> mute;
  std::optional<bool> deaf;
  std::optional<bool> suppress;
  std::optional<bool> self_mute;
  std::optional<bool> self_deaf;
  // The avatar image. A large one is announced through texture_hash and fetched with
  // RequestBlob::session_texture.
  std::optional<Bytes> texture;
  std::optional<Bytes> plugin_context;
  std::optional<std::string> plugin_identity;
  std::optional<std::string> comment;
  // The hash of the user's certificate, carried as text, whereas comment_hash and texture_hash are
  // raw bytes.
  std::optional<std::string> hash;
  // Stands in for a long comment, which RequestBlob::session_comment fetches.
  std::optional<Bytes> comment_hash;
  std::optional<Bytes> texture_hash;
  std::optional<bool> priority_speaker;
  std::optional<bool> recording;
  // A read keeps at most 16 of these, so the vector is no measure of how many were sent.
  std::vector<std::string> temporary_access_tokens;
  // Changes to the set of channels listened to, as links_add and links_remove are for links.
  std::vector<std::uint32_t> listening_channel_add;
  std::vector<std::uint32_t> listening_channel_remove;
  std::vector<VolumeAdjustment> listening_volume_adjustment;

  friend bool operator==(const UserState&, const UserState&) = default;
};

// One banned address range with the details of the user it was made for. The address and mask are
// plain, so they read as empty and 0 when absent.
struct BanEntry {
  Bytes address;
  // The number of leading address bits that have to match, not a bit pattern.
  std::uint32_t mask = 0;
  std::optional<std::string> name;
  std::optional<std::string> hash;
  std::optional<std::string> reason;
  // A date as text, while duration is a number of seconds; finding the end of a ban takes parsing
  // this first.
  std::optional<std::string> start;
  std::optional<std::uint32_t> duration;

  friend bool operator==(const BanEntry&, const BanEntry&) = default;
};

// type 10
struct BanList {
  // Meaningful together with query: from a client, query set to true asks for the list, and
  // otherwise these entries replace the one the server holds.
  std::vector<BanEntry> bans;
  std::optional<bool> query;

  friend bool operator==(const BanList&, const BanList&) = default;
};

// type 11
struct TextMessage {
  // The sender, unset when the text comes from the server itself.
  std::optional<std::uint32_t> actor;
  // The three target lists add up: single users here, then channels, then channels with everything
  // below them.
  std::vector<std::uint32_t> session;
  std::vector<std::uint32_t> channel_id;
  std::vector<std::uint32_t> tree_id;
  // Plain, so a missing text and an empty one look alike.
  std::string message;

  friend bool operator==(const TextMessage&, const TextMessage&) = default;
};

// type 12
struct PermissionDenied {
  // The permission that was lacking, as a bit. Which of the members are filled depends on type.
  std::optional<std::uint32_t> permission;
  std::optional<std::uint32_t> channel_id;
  std::optional<std::uint32_t> session;
  std::optional<std::string> reason;
  // A raw enum number; it selects the kind of refusal and so tells how to read the other members.
  std::optional<std::int32_t> type;
  std::optional<std::string> name;

  friend bool operator==(const PermissionDenied&, const PermissionDenied&) = default;
};

// A named group of accounts on one channel. The numbers in its lists are registered user ids, not
// sessions.
struct ChanGroup {
  std::string name;
  // The group comes from a parent channel. The next two are settings: inherit takes over the
  // parent's members, and inheritable lets channels below use this group.
  std::optional<bool> inherited;
  std::optional<bool> inherit;
  std::optional<bool> inheritable;
  // Changes made on this channel on top of what it inherits; inherited_members lists what came
  // from above.
  std::vector<std::uint32_t> add;
  std::vector<std::uint32_t> remove;
  std::vector<std::uint32_t> inherited_members;

  friend bool operator==(const ChanGroup&, const ChanGroup&) = default;
};

// One access rule. It names its subject by user_id or by group, and since both are optional,
// presence tells which of them applies.
struct ChanAcl {
  // Whether the rule holds on the channel itself; apply_subs extends it to the channels below. The
  // two are independent.
  std::optional<bool> apply_here;
  std::optional<bool> apply_subs;
  std::optional<bool> inherited;
  std::optional<std::uint32_t> user_id;
  std::optional<std::string> group;
  // grant and deny are permission bit masks, each bit one right.
  std::optional<std::uint32_t> grant;
  std::optional<std::uint32_t> deny;

  friend bool operator==(const ChanAcl&, const ChanAcl&) = default;
};

// type 13, the Mumble ACL message
struct Acl {
  // The channel whose groups and rules these are.
  std::uint32_t channel_id = 0;
  std::optional<bool> inherit_acls;
  std::vector<ChanGroup> groups;
  // Order carries meaning, because Mumble evaluates the rules in sequence and a later one can
  // override an earlier one. Sorting this list would change the rights.
  std::vector<ChanAcl> acls;
  // Set to true, it asks for the current state instead of supplying a new one.
  std::optional<bool> query;

  friend bool operator==(const Acl&, const Acl&) = default;
};

// type 14
struct QueryUsers {
  // In an answer ids[i] belongs to names[i]. Only names is capped on reading, at 4,096, so the two
  // vectors can differ in length and an index has to be valid in both.
  std::vector<std::uint32_t> ids;
  std::vector<std::string> names;

  friend bool operator==(const QueryUsers&, const QueryUsers&) = default;
};

// type 15
struct CryptSetup {
  // Which members are set gives the message its meaning: all three start the encryption, a single
  // nonce resynchronizes one direction, and an empty message asks the other side for its nonce.
  std::optional<Bytes> key;
  std::optional<Bytes> client_nonce;
  std::optional<Bytes> server_nonce;

  friend bool operator==(const CryptSetup&, const CryptSetup&) = default;
};

// type 16
struct ContextActionModify {
  // The identifier that a later ContextAction sends back; text is the label the user sees.
  std::string action;
  std::optional<std::string> text;
  // A bit mask of the places where the entry appears, so several can be set at once.
  std::optional<std::uint32_t> context;
  // A raw enum number that tells adding an entry from removing one.
  std::optional<std::int32_t> operation;

  friend bool operator==(const ContextActionModify&, const ContextActionModify&) = default;
};

// One registered account in a UserList.
struct User {
  std::uint32_t user_id = 0;
  // In a list sent to the server, an entry without a name asks to delete that account, so unset
  // and empty must stay distinct.
  std::optional<std::string> name;
  std::optional<std::string> last_seen;
  std::optional<std::uint32_t> last_channel;

  friend bool operator==(const User&, const User&) = default;
};

// type 18
struct UserList {
  // Holds whole entries when read from the server; a client sends only the accounts it changes.
  std::vector<User> users;

  friend bool operator==(const UserList&, const UserList&) = default;
};

// type 20
struct PermissionQuery {
  // The channel the permission bits belong to.
  std::optional<std::uint32_t> channel_id;
  std::optional<std::uint32_t> permissions;
  // Tells the client to drop the permissions it has remembered for all channels, not only for the
  // one named.
  std::optional<bool> flush;

  friend bool operator==(const PermissionQuery&, const PermissionQuery&) = default;
};

// type 21
struct CodecVersion {
  // alpha and beta are CELT bitstream versions. They are signed, since such version numbers can be
  // negative.
  std::int32_t alpha = 0;
  std::int32_t beta = 0;
  // The one plain member in these records whose default is not zero or empty: an absent field
  // reads as true.
  bool prefer_alpha = true;
  std::optional<bool> opus;

  friend bool operator==(const CodecVersion&, const CodecVersion&) = default;
};

// The same four packet counters that Ping carries, grouped so that UserStats can hold one set for
// each direction.
struct Stats {
  std::optional<std::uint32_t> good;
  std::optional<std::uint32_t> late;
  std::optional<std::uint32_t> lost;
  std::optional<std::uint32_t> resync;

  friend bool operator==(const Stats&, const Stats&) = default;
};

// type 22
struct UserStats {
  // The user the figures are about. In a request it is the user asked for.
  std::optional<std::uint32_t> session;
  // Limits the answer to the changing figures, so the certificates, version and address may be
  // missing from it.
  std::optional<bool> stats_only;
  std::vector<Bytes> certificates;
  // Packets the server received from the user; from_server counts those travelling the other way.
  std::optional<Stats> from_client;
  std::optional<Stats> from_server;
  std::optional<std::uint32_t> udp_packets;
  std::optional<std::uint32_t> tcp_packets;
  std::optional<float> udp_ping_avg;
  std::optional<float> udp_ping_var;
  std::optional<float> tcp_ping_avg;
  std::optional<float> tcp_ping_var;
  // A whole nested message with its own presence: unset differs from a Version with no members
  // set.
  std::optional<Version> version;
  std::vector<std::int32_t> celt_versions;
  std::optional<Bytes> address;
  std::optional<std::uint32_t> bandwidth;
  std::optional<std::uint32_t> onlinesecs;
  std::optional<std::uint32_t> idlesecs;
  std::optional<bool> strong_certificate;
  std::optional<bool> opus;

  friend bool operator==(const UserStats&, const UserStats&) = default;
};

// type 24
struct ServerConfig {
  // Each member is one setting, and an unset one says nothing, so a receiver must not reset it to
  // zero.
  std::optional<std::uint32_t> max_bandwidth;
  std::optional<std::string> welcome_text;
  std::optional<bool> allow_html;
  // The limit for ordinary text; image_message_length is the separate one for messages with
  // embedded images.
  std::optional<std::uint32_t> message_length;
  std::optional<std::uint32_t> image_message_length;
  std::optional<std::uint32_t> max_users;
  std::optional<bool> recording_allowed;

  friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

// type 25
struct SuggestConfig {
  // These are hints to the user, not requirements.
  std::optional<std::uint32_t> version_v1;
  // Three states matter here and in push_to_talk: unset gives no advice, true advises on, and
  // false advises off.
  std::optional<bool> positional;
  std::optional<bool> push_to_talk;
  std::optional<std::uint64_t> version_v2;

  friend bool operator==(const SuggestConfig&, const SuggestConfig&) = default;
};

// type 2, client to server
struct Authenticate {
  std::optional<std::string> username;
  std::optional<std::string> password;
  // Access tokens that can admit the user to groups on the server. This list has no cap in its
  // table, unlike the tokens in UserState.
  std::vector<std::string> tokens;
  std::vector<std::int32_t> celt_versions;
  std::optional<bool> opus;
  // A raw enum number that tells an ordinary client from a bot.
  std::optional<std::int32_t> client_type;

  friend bool operator==(const Authenticate&, const Authenticate&) = default;
};

// type 17, client to server
struct ContextAction {
  // What the entry was chosen on: a user, a channel, or neither of them for an action of the
  // server as a whole.
  std::optional<std::uint32_t> session;
  std::optional<std::uint32_t> channel_id;
  std::string action;

  friend bool operator==(const ContextAction&, const ContextAction&) = default;
};

// One group of listeners: either the sessions listed, or a channel that the remaining members
// widen or narrow.
struct Target {
  std::vector<std::uint32_t> session;
  std::optional<std::uint32_t> channel_id;
  // Narrows the channel to members of this group, while links and children widen it to linked
  // channels and to those below.
  std::optional<std::string> group;
  std::optional<bool> links;
  std::optional<bool> children;

  friend bool operator==(const Target&, const Target&) = default;
};

// type 19, client to server
struct VoiceTarget {
  // The number that later voice packets use to pick this set of targets. Mumble leaves 1 to 30 for
  // it, as 0 is normal talk and 31 the loopback.
  std::optional<std::uint32_t> id;
  std::vector<Target> targets;

  friend bool operator==(const VoiceTarget&, const VoiceTarget&) = default;
};

// type 23, client to server
struct RequestBlob {
  // Sessions whose full avatars are wanted, after a UserState gave only their hash. The content
  // comes back in ordinary UserState and ChannelState messages, not in a reply of its own.
  std::vector<std::uint32_t> session_texture;
  std::vector<std::uint32_t> session_comment;
  std::vector<std::uint32_t> channel_description;

  friend bool operator==(const RequestBlob&, const RequestBlob&) = default;
};

// ---- field tables ----

template <>
struct wire::Schema<Version> {
  static constexpr std::string_view kName = "Version";
  // Under proto2 rules presence is explicit, so a member that is set is written even when it holds
  // 0 or is empty.
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  // The number is what goes on the wire, so it must not change or repeat within a table. Each
  // entry has its own type, which is why the table is a tuple and not an array.
  static constexpr auto kFields =
      std::tuple{wire::field(1, "version_v1", &Version::version_v1),
                 wire::field(2, "release", &Version::release), wire::field(3, "os", &Version::os),
                 wire::field(4, "os_version", &Version::os_version),
                 wire::field(5, "version_v2", &Version::version_v2)};
};

template <>
struct wire::Schema<Ping> {
  static constexpr std::string_view kName = "Ping";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  // Members are bound by pointer, not by position: swapping two of the same type here would
  // compile and silently exchange their values.
  static constexpr auto kFields = std::tuple{wire::field(1, "timestamp", &Ping::timestamp),
                                             wire::field(2, "good", &Ping::good),
                                             wire::field(3, "late", &Ping::late),
                                             wire::field(4, "lost", &Ping::lost),
                                             wire::field(5, "resync", &Ping::resync),
                                             wire::field(6, "udp_packets", &Ping::udp_packets),
                                             wire::field(7, "tcp_packets", &Ping::tcp_packets),
                                             wire::field(8, "udp_ping_avg", &Ping::udp_ping_avg),
                                             wire::field(9, "udp_ping_var", &Ping::udp_ping_var),
                                             wire::field(10, "tcp_ping_avg", &Ping::tcp_ping_avg),
                                             wire::field(11, "tcp_ping_var", &Ping::tcp_ping_var)};
};

template <>
struct wire::Schema<Reject> {
  static constexpr std::string_view kName = "Reject";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "type", &Reject::type), wire::field(2, "reason", &Reject::reason)};
};

// Field 4 has the 64-bit member type, so the permission bits are read at full width.
template <>
struct wire::Schema<ServerSync> {
  static constexpr std::string_view kName = "ServerSync";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "session", &ServerSync::session),
                 wire::field(2, "max_bandwidth", &ServerSync::max_bandwidth),
                 wire::field(3, "welcome_text", &ServerSync::welcome_text),
                 wire::field(4, "permissions", &ServerSync::permissions)};
};

template <>
struct wire::Schema<ChannelRemove> {
  static constexpr std::string_view kName = "ChannelRemove";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "channel_id", &ChannelRemove::channel_id)};
};

// Field 7200 is left out on purpose of this plain Mumble table. The marvek part is read from the
// same body through ChannelStateExtension, so neither record depends on the other.
template <>
struct wire::Schema<ChannelState> {
  static constexpr std::string_view kName = "ChannelState";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "channel_id", &ChannelState::channel_id),
                 wire::field(2, "parent", &ChannelState::parent),
                 wire::field(3, "name", &ChannelState::name),
                 wire::field(4, "links", &ChannelState::links),
                 wire::field(5, "description", &ChannelState::description),
                 wire::field(6, "links_add", &ChannelState::links_add),
                 wire::field(7, "links_remove", &ChannelState::links_remove),
                 wire::field(8, "temporary", &ChannelState::temporary),
                 wire::field(9, "position", &ChannelState::position),
                 wire::field(10, "description_hash", &ChannelState::description_hash),
                 wire::field(11, "max_users", &ChannelState::max_users),
                 wire::field(12, "is_enter_restricted", &ChannelState::is_enter_restricted),
                 wire::field(13, "can_enter", &ChannelState::can_enter)};
};

template <>
struct wire::Schema<UserRemove> {
  static constexpr std::string_view kName = "UserRemove";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields = std::tuple{
      wire::field(1, "session", &UserRemove::session), wire::field(2, "actor", &UserRemove::actor),
      wire::field(3, "reason", &UserRemove::reason), wire::field(4, "ban", &UserRemove::ban)};
};

// Needed by field 23 of UserState, whose elements are read through this table.
template <>
struct wire::Schema<VolumeAdjustment> {
  static constexpr std::string_view kName = "VolumeAdjustment";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "listening_channel", &VolumeAdjustment::listening_channel),
                 wire::field(2, "volume_adjustment", &VolumeAdjustment::volume_adjustment)};
};

// Fields 20 and 23 keep at most 16 entries because the client does not use them. The channel lists
// in 21 and 22 have no cap here, as dropping entries would lose changes.
template <>
struct wire::Schema<UserState> {
  static constexpr std::string_view kName = "UserState";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "session", &UserState::session),
                 wire::field(2, "actor", &UserState::actor),
                 wire::field(3, "name", &UserState::name),
                 wire::field(4, "user_id", &UserState::user_id),
                 wire::field(5, "channel_id", &UserState::channel_id),
                 wire::field(6, "mute", &UserState::mute),
                 wire::field(7, "deaf", &UserState::deaf),
                 wire::field(8, "suppress", &UserState::suppress),
                 wire::field(9, "self_mute", &UserState::self_mute),
                 wire::field(10, "self_deaf", &UserState::self_deaf),
                 wire::field(11, "texture", &UserState::texture),
                 wire::field(12, "plugin_context", &UserState::plugin_context),
                 wire::field(13, "plugin_identity", &UserState::plugin_identity),
                 wire::field(14, "comment", &UserState::comment),
                 wire::field(15, "hash", &UserState::hash),
                 wire::field(16, "comment_hash", &UserState::comment_hash),
                 wire::field(17, "texture_hash", &UserState::texture_hash),
                 wire::field(18, "priority_speaker", &UserState::priority_speaker),
                 wire::field(19, "recording", &UserState::recording),
                 wire::capped_field(20, "temporary_access_tokens",
                                    &UserState::temporary_access_tokens, kMaxUnreadEntries),
                 wire::field(21, "listening_channel_add", &UserState::listening_channel_add),
                 wire::field(22, "listening_channel_remove", &UserState::listening_channel_remove),
                 wire::capped_field(23, "listening_volume_adjustment",
                                    &UserState::listening_volume_adjustment, kMaxUnreadEntries)};
};

template <>
struct wire::Schema<BanEntry> {
  static constexpr std::string_view kName = "BanEntry";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields = std::tuple{
      wire::field(1, "address", &BanEntry::address),  wire::field(2, "mask", &BanEntry::mask),
      wire::field(3, "name", &BanEntry::name),        wire::field(4, "hash", &BanEntry::hash),
      wire::field(5, "reason", &BanEntry::reason),    wire::field(6, "start", &BanEntry::start),
      wire::field(7, "duration", &BanEntry::duration)};
};

// The cap counts entries, not bytes, and each entry is a nested message read through the BanEntry
// table.
template <>
struct wire::Schema<BanList> {
  static constexpr std::string_view kName = "BanList";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::capped_field(1, "bans", &BanList::bans, kMaxListedBans),
                 wire::field(2, "query", &BanList::query)};
};

template <>
struct wire::Schema<TextMessage> {
  static constexpr std::string_view kName = "TextMessage";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields = std::tuple{wire::field(1, "actor", &TextMessage::actor),
                                             wire::field(2, "session", &TextMessage::session),
                                             wire::field(3, "channel_id", &TextMessage::channel_id),
                                             wire::field(4, "tree_id", &TextMessage::tree_id),
                                             wire::field(5, "message", &TextMessage::message)};
};

// type is field 5 and name field 6.
template <>
struct wire::Schema<PermissionDenied> {
  static constexpr std::string_view kName = "PermissionDenied";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "permission", &PermissionDenied::permission),
                 wire::field(2, "channel_id", &PermissionDenied::channel_id),
                 wire::field(3, "session", &PermissionDenied::session),
                 wire::field(4, "reason", &PermissionDenied::reason),
                 wire::field(5, "type", &PermissionDenied::type),
                 wire::field(6, "name", &PermissionDenied::name)};
};

template <>
struct wire::Schema<ChanGroup> {
  static constexpr std::string_view kName = "ChanGroup";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "name", &ChanGroup::name),
                 wire::field(2, "inherited", &ChanGroup::inherited),
                 wire::field(3, "inherit", &ChanGroup::inherit),
                 wire::field(4, "inheritable", &ChanGroup::inheritable),
                 wire::field(5, "add", &ChanGroup::add),
                 wire::field(6, "remove", &ChanGroup::remove),
                 wire::field(7, "inherited_members", &ChanGroup::inherited_members)};
};

template <>
struct wire::Schema<ChanAcl> {
  static constexpr std::string_view kName = "ChanAcl";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields = std::tuple{wire::field(1, "apply_here", &ChanAcl::apply_here),
                                             wire::field(2, "apply_subs", &ChanAcl::apply_subs),
                                             wire::field(3, "inherited", &ChanAcl::inherited),
                                             wire::field(4, "user_id", &ChanAcl::user_id),
                                             wire::field(5, "group", &ChanAcl::group),
                                             wire::field(6, "grant", &ChanAcl::grant),
                                             wire::field(7, "deny", &ChanAcl::deny)};
};

// Both lists keep one entry above their limit. With 5,000 groups sent, 1,025 remain, which still
// exceeds 1,024, so the list can be refused rather than pass as a shorter valid one.
template <>
struct wire::Schema<Acl> {
  static constexpr std::string_view kName = "Acl";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "channel_id", &Acl::channel_id),
                 wire::field(2, "inherit_acls", &Acl::inherit_acls),
                 wire::capped_field(3, "groups", &Acl::groups, kMaxAclGroups + 1),
                 wire::capped_field(4, "acls", &Acl::acls, kMaxAclEntries + 1),
                 wire::field(5, "query", &Acl::query)};
};

// Only names has a cap; see QueryUsers for what that means when pairing the two lists.
template <>
struct wire::Schema<QueryUsers> {
  static constexpr std::string_view kName = "QueryUsers";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "ids", &QueryUsers::ids),
                 wire::capped_field(2, "names", &QueryUsers::names, kMaxQueriedNames)};
};

template <>
struct wire::Schema<CryptSetup> {
  static constexpr std::string_view kName = "CryptSetup";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "key", &CryptSetup::key),
                 wire::field(2, "client_nonce", &CryptSetup::client_nonce),
                 wire::field(3, "server_nonce", &CryptSetup::server_nonce)};
};

template <>
struct wire::Schema<ContextActionModify> {
  static constexpr std::string_view kName = "ContextActionModify";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "action", &ContextActionModify::action),
                 wire::field(2, "text", &ContextActionModify::text),
                 wire::field(3, "context", &ContextActionModify::context),
                 wire::field(4, "operation", &ContextActionModify::operation)};
};

template <>
struct wire::Schema<User> {
  static constexpr std::string_view kName = "User";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "user_id", &User::user_id), wire::field(2, "name", &User::name),
                 wire::field(3, "last_seen", &User::last_seen),
                 wire::field(4, "last_channel", &User::last_channel)};
};

// Without the cap, the number of accounts held would depend on the server alone.
template <>
struct wire::Schema<UserList> {
  static constexpr std::string_view kName = "UserList";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::capped_field(1, "users", &UserList::users, kMaxListedUsers)};
};

template <>
struct wire::Schema<PermissionQuery> {
  static constexpr std::string_view kName = "PermissionQuery";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "channel_id", &PermissionQuery::channel_id),
                 wire::field(2, "permissions", &PermissionQuery::permissions),
                 wire::field(3, "flush", &PermissionQuery::flush)};
};

// An absent field 3 leaves the struct's own default in place, which is true.
template <>
struct wire::Schema<CodecVersion> {
  static constexpr std::string_view kName = "CodecVersion";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields = std::tuple{
      wire::field(1, "alpha", &CodecVersion::alpha), wire::field(2, "beta", &CodecVersion::beta),
      wire::field(3, "prefer_alpha", &CodecVersion::prefer_alpha),
      wire::field(4, "opus", &CodecVersion::opus)};
};

template <>
struct wire::Schema<Stats> {
  static constexpr std::string_view kName = "Stats";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "good", &Stats::good), wire::field(2, "late", &Stats::late),
                 wire::field(3, "lost", &Stats::lost), wire::field(4, "resync", &Stats::resync)};
};

// Fields 4, 5 and 12 are nested messages, read through the Stats and Version tables above.
// Certificates are cut at 16 entries.
template <>
struct wire::Schema<UserStats> {
  static constexpr std::string_view kName = "UserStats";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "session", &UserStats::session),
                 wire::field(2, "stats_only", &UserStats::stats_only),
                 wire::capped_field(3, "certificates", &UserStats::certificates, kMaxUnreadEntries),
                 wire::field(4, "from_client", &UserStats::from_client),
                 wire::field(5, "from_server", &UserStats::from_server),
                 wire::field(6, "udp_packets", &UserStats::udp_packets),
                 wire::field(7, "tcp_packets", &UserStats::tcp_packets),
                 wire::field(8, "udp_ping_avg", &UserStats::udp_ping_avg),
                 wire::field(9, "udp_ping_var", &UserStats::udp_ping_var),
                 wire::field(10, "tcp_ping_avg", &UserStats::tcp_ping_avg),
                 wire::field(11, "tcp_ping_var", &UserStats::tcp_ping_var),
                 wire::field(12, "version", &UserStats::version),
                 wire::field(13, "celt_versions", &UserStats::celt_versions),
                 wire::field(14, "address", &UserStats::address),
                 wire::field(15, "bandwidth", &UserStats::bandwidth),
                 wire::field(16, "onlinesecs", &UserStats::onlinesecs),
                 wire::field(17, "idlesecs", &UserStats::idlesecs),
                 wire::field(18, "strong_certificate", &UserStats::strong_certificate),
                 wire::field(19, "opus", &UserStats::opus)};
};

template <>
struct wire::Schema<ServerConfig> {
  static constexpr std::string_view kName = "ServerConfig";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "max_bandwidth", &ServerConfig::max_bandwidth),
                 wire::field(2, "welcome_text", &ServerConfig::welcome_text),
                 wire::field(3, "allow_html", &ServerConfig::allow_html),
                 wire::field(4, "message_length", &ServerConfig::message_length),
                 wire::field(5, "image_message_length", &ServerConfig::image_message_length),
                 wire::field(6, "max_users", &ServerConfig::max_users),
                 wire::field(7, "recording_allowed", &ServerConfig::recording_allowed)};
};

// version_v2 is field 4 here but field 5 in Version, so entries cannot be copied from one table to
// the other.
template <>
struct wire::Schema<SuggestConfig> {
  static constexpr std::string_view kName = "SuggestConfig";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "version_v1", &SuggestConfig::version_v1),
                 wire::field(2, "positional", &SuggestConfig::positional),
                 wire::field(3, "push_to_talk", &SuggestConfig::push_to_talk),
                 wire::field(4, "version_v2", &SuggestConfig::version_v2)};
};

template <>
struct wire::Schema<Authenticate> {
  static constexpr std::string_view kName = "Authenticate";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "username", &Authenticate::username),
                 wire::field(2, "password", &Authenticate::password),
                 wire::field(3, "tokens", &Authenticate::tokens),
                 wire::field(4, "celt_versions", &Authenticate::celt_versions),
                 wire::field(5, "opus", &Authenticate::opus),
                 wire::field(6, "client_type", &Authenticate::client_type)};
};

// All three numbers differ in meaning from ContextActionModify, where action is field 1; here it
// is field 3.
template <>
struct wire::Schema<ContextAction> {
  static constexpr std::string_view kName = "ContextAction";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "session", &ContextAction::session),
                 wire::field(2, "channel_id", &ContextAction::channel_id),
                 wire::field(3, "action", &ContextAction::action)};
};

template <>
struct wire::Schema<Target> {
  static constexpr std::string_view kName = "Target";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields = std::tuple{
      wire::field(1, "session", &Target::session),
      wire::field(2, "channel_id", &Target::channel_id), wire::field(3, "group", &Target::group),
      wire::field(4, "links", &Target::links), wire::field(5, "children", &Target::children)};
};

// targets is a repeated nested message without a cap, as the client writes this message itself.
template <>
struct wire::Schema<VoiceTarget> {
  static constexpr std::string_view kName = "VoiceTarget";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields = std::tuple{wire::field(1, "id", &VoiceTarget::id),
                                             wire::field(2, "targets", &VoiceTarget::targets)};
};

// Three lists of the same type, told apart by number alone: 1 and 2 hold sessions, 3 holds channel
// ids.
template <>
struct wire::Schema<RequestBlob> {
  static constexpr std::string_view kName = "RequestBlob";
  static constexpr wire::Syntax kSyntax = wire::Syntax::Proto2;
  static constexpr auto kFields =
      std::tuple{wire::field(1, "session_texture", &RequestBlob::session_texture),
                 wire::field(2, "session_comment", &RequestBlob::session_comment),
                 wire::field(3, "channel_description", &RequestBlob::channel_description)};
};

}  // namespace marvek::session::proto
