/*
 * Defines the requests as plain structs held in one variant, CryptoRequest, whose alternative
 * index is the request number on the wire. Request 0 nests a second variant, CallAction, behind a
 * generation number. Each struct has a defaulted operator== that compares field by field, and a
 * BOOST_DESCRIBE_STRUCT line that names the fields again so that generic code can list them at
 * compile time. The structs check nothing themselves, so whatever values the field types allow can
 * be built.
 */
#pragma once

// The crypto worker's requests as the desktop writes them and the worker reads them, in the
// compact worker codec. Variant and field order are the wire format; the worker checks every
// field bound itself before any handler runs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "ipc/framing.hpp"
#include "ipc/records/crypto.hpp"

namespace marvek::ipc::records::crypto {

// ---- Call actions (request 0) ----
namespace call_action {
struct OpenLink {
  std::string link;
  std::string host;  // the host the link must name
  bool direct_disabled = false;
  friend bool operator==(const OpenLink&, const OpenLink&) = default;
};
// The list has to name the struct's fields in wire order. A field missing here still compiles but
// is invisible to code that works from the description. The macro has to stand in the struct's own
// namespace, because Boost.Describe finds the description by argument-dependent lookup.
BOOST_DESCRIBE_STRUCT(OpenLink, (), (link, host, direct_disabled))
struct Admit {
  // A fixed array is written raw, without a count. Under generation 1 the whole request is 0, 1, 1
  // and the 32 bytes, 35 in total.
  std::array<std::uint8_t, 32> nonce{};
  friend bool operator==(const Admit&, const Admit&) = default;
};
BOOST_DESCRIBE_STRUCT(Admit, (), (nonce))
struct Publish {
  // Publish, Subscribe and PeerLeft have the same body and differ by action number alone: for peer
  // 7 they are 2, 7 and 3, 7 and 4, 7. If their order in CallAction changed at one end, the bytes
  // would still decode, but as another action.
  std::uint64_t peer = 0;
  friend bool operator==(const Publish&, const Publish&) = default;
};
BOOST_DESCRIBE_STRUCT(Publish, (), (peer))
struct Subscribe {
  std::uint64_t peer = 0;
  friend bool operator==(const Subscribe&, const Subscribe&) = default;
};
BOOST_DESCRIBE_STRUCT(Subscribe, (), (peer))
struct PeerLeft {
  std::uint64_t peer = 0;
  friend bool operator==(const PeerLeft&, const PeerLeft&) = default;
};
BOOST_DESCRIBE_STRUCT(PeerLeft, (), (peer))
struct Tick {
  // There is nothing to compare, so two ticks are always equal; on the wire the action number 5 is
  // the entire action.
  friend bool operator==(const Tick&, const Tick&) = default;
};
BOOST_DESCRIBE_STRUCT(Tick, (), ())
struct KeyMessage {
  std::uint64_t peer = 0;
  // The length varies, so a count precedes the bytes: peer 7 with the single byte 9 is 6, 7, 1, 9.
  Bytes signal;
  friend bool operator==(const KeyMessage&, const KeyMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyMessage, (), (peer, signal))
struct SendDirect {
  std::uint64_t peer = 0;
  // Written between peer and signal: peer 7, true and the byte 1 give 7, 7, 1, 1, 1, where the
  // first 7 is the action number. The reply's DirectSignal has the same layout under number 4.
  bool to_subscriber = false;
  Bytes signal;
  friend bool operator==(const SendDirect&, const SendDirect&) = default;
};
BOOST_DESCRIBE_STRUCT(SendDirect, (), (peer, to_subscriber, signal))
// The RTC media endpoint's descriptor travels beside the frame, not in it.
struct AttachEndpoint {
  friend bool operator==(const AttachEndpoint&, const AttachEndpoint&) = default;
};
BOOST_DESCRIBE_STRUCT(AttachEndpoint, (), ())
struct EndCall {
  // The last action, number 9. A new action goes after it in CallAction so that the existing
  // numbers stay as they are.
  friend bool operator==(const EndCall&, const EndCall&) = default;
};
BOOST_DESCRIBE_STRUCT(EndCall, (), ())
}  // namespace call_action

using CallAction = std::variant<call_action::OpenLink, call_action::Admit, call_action::Publish,
                                call_action::Subscribe, call_action::PeerLeft, call_action::Tick,
                                call_action::KeyMessage, call_action::SendDirect,
                                call_action::AttachEndpoint, call_action::EndCall>;

// ---- Key-transparency settings (request 4) ----
struct WitnessSetting {
  std::string key;
  bool enabled = false;
  friend bool operator==(const WitnessSetting&, const WitnessSetting&) = default;
};
BOOST_DESCRIBE_STRUCT(WitnessSetting, (), (key, enabled))

struct KeyTransparencySettings {
  bool default_witnesses = false;
  std::vector<WitnessSetting> witnesses;
  // Absent is a single 0 and a present zero is 1, 0, so the two stay distinct on the wire.
  std::optional<std::uint32_t> required;
  // Written as a varint: 168 takes two bytes, 0xA8 0x01 (40 + 1 * 128). A zero is not left out but
  // written as one byte.
  std::uint32_t max_age_hours = 0;
  bool block_new_devices = false;
  friend bool operator==(const KeyTransparencySettings&, const KeyTransparencySettings&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyTransparencySettings, (),
                      (default_witnesses, witnesses, required, max_age_hours, block_new_devices))

// ---- The request kinds, in wire order ----
namespace request {
// 0: call action.
struct Call {
  // Comes before the action, so a reader has it before it knows which action follows. As a varint
  // it takes one byte up to 127 and ten at the 64-bit maximum.
  std::uint64_t generation = 0;
  // A default variant holds its first alternative, here an OpenLink with empty strings. A default
  // Call is therefore six zero bytes: kind, generation, action, two empty strings and the flag.
  CallAction action;
  friend bool operator==(const Call&, const Call&) = default;
};
BOOST_DESCRIBE_STRUCT(Call, (), (generation, action))
// 1: identity status.
struct IdentityStatus {
  friend bool operator==(const IdentityStatus&, const IdentityStatus&) = default;
};
BOOST_DESCRIBE_STRUCT(IdentityStatus, (), ())
// 2: create identity.
struct CreateIdentity {
  std::string device_name;
  friend bool operator==(const CreateIdentity&, const CreateIdentity&) = default;
};
BOOST_DESCRIBE_STRUCT(CreateIdentity, (), (device_name))
// 3: pending recovery key.
struct PendingRecoveryKey {
  friend bool operator==(const PendingRecoveryKey&, const PendingRecoveryKey&) = default;
};
BOOST_DESCRIBE_STRUCT(PendingRecoveryKey, (), ())
// 4: open server.
struct OpenServer {
  std::string server_key;
  std::string server_label;
  // descriptor, account_id and head are neighbours of one type. A positional initialiser that
  // swaps two of them compiles, and the bytes still decode, with the values in the wrong fields.
  Bytes descriptor;
  Bytes account_id;
  Bytes head;
  // Has three states on the wire: absent is 0, present but empty is 1, 0, and present with content
  // is 1, a length and the bytes.
  std::optional<Bytes> witnessed_checkpoint;
  // Written in place without a length of its own, so a field added to the settings shifts the
  // registration behind them. Default settings are five zero bytes, which makes a default
  // OpenServer a 4 followed by twelve zeros.
  KeyTransparencySettings settings;
  std::optional<Registration> registration;
  friend bool operator==(const OpenServer&, const OpenServer&) = default;
};
BOOST_DESCRIBE_STRUCT(OpenServer, (),
                      (server_key, server_label, descriptor, account_id, head, witnessed_checkpoint,
                       settings, registration))
// 5: audit.
struct Audit {
  std::string server_key;
  // Only position tells head and audit apart: {1} and {2} are written as 1, 1, 1, 2.
  Bytes head;
  Bytes audit;
  friend bool operator==(const Audit&, const Audit&) = default;
};
BOOST_DESCRIBE_STRUCT(Audit, (), (server_key, head, audit))
// 6: bind account.
struct BindAccount {
  std::string server_key;
  std::string device_name;
  friend bool operator==(const BindAccount&, const BindAccount&) = default;
};
BOOST_DESCRIBE_STRUCT(BindAccount, (), (server_key, device_name))
// 7: check publication.
struct CheckPublication {
  std::string server_key;
  Bytes value;
  bool flag = false;
  friend bool operator==(const CheckPublication&, const CheckPublication&) = default;
};
BOOST_DESCRIBE_STRUCT(CheckPublication, (), (server_key, value, flag))
// 8: monitor own account.
struct MonitorOwnAccount {
  std::string server_key;
  Bytes history;
  std::optional<Bytes> witnessed_checkpoint;
  friend bool operator==(const MonitorOwnAccount&, const MonitorOwnAccount&) = default;
};
BOOST_DESCRIBE_STRUCT(MonitorOwnAccount, (), (server_key, history, witnessed_checkpoint))
// 9: monitor own name or registration.
struct MonitorOwnName {
  std::string server_key;
  // When absent, a 0 still stands between the key and the history. Without it a reader would take
  // the history's length for the presence byte.
  std::optional<std::string> name;
  Bytes history;
  std::optional<Bytes> witnessed_checkpoint;
  friend bool operator==(const MonitorOwnName&, const MonitorOwnName&) = default;
};
BOOST_DESCRIBE_STRUCT(MonitorOwnName, (), (server_key, name, history, witnessed_checkpoint))
// 10: look up contact.
struct LookUpContact {
  std::string server_key;
  Bytes account_id;
  Bytes lookup;
  // A present record is a 1 and then the record's own fields with no total length, so the flag
  // behind it can be reached only by decoding the record to its end.
  std::optional<CertificateRecord> record;
  bool flag = false;
  // The number and the name are separate optionals here, unlike the single optional Registration
  // of OpenServer, so either may be present without the other.
  std::optional<std::uint32_t> registration_number;
  std::optional<Bytes> witnessed_checkpoint;
  // Neither this nor name_lookup is optional; an empty one is written as a 0 length. With all
  // fields at their defaults the request is 10 followed by ten zero bytes.
  Bytes registration_lookup;
  Bytes name_lookup;
  std::optional<std::string> name;
  friend bool operator==(const LookUpContact&, const LookUpContact&) = default;
};
BOOST_DESCRIBE_STRUCT(LookUpContact, (),
                      (server_key, account_id, lookup, record, flag, registration_number,
                       witnessed_checkpoint, registration_lookup, name_lookup, name))
// 11: check contact history.
struct CheckContactHistory {
  std::string server_key;
  Bytes account_id;
  Bytes history;
  std::optional<Bytes> witnessed_checkpoint;
  friend bool operator==(const CheckContactHistory&, const CheckContactHistory&) = default;
};
BOOST_DESCRIBE_STRUCT(CheckContactHistory, (),
                      (server_key, account_id, history, witnessed_checkpoint))
// 12: record absent contact.
struct RecordAbsentContact {
  std::string server_key;
  Bytes account_id;
  bool flag = false;
  // Follows the flag: {"s", {5}, true, "x"} is 12, 1, 's', 1, 5, 1, 1, 'x'.
  std::string reason;
  friend bool operator==(const RecordAbsentContact&, const RecordAbsentContact&) = default;
};
BOOST_DESCRIBE_STRUCT(RecordAbsentContact, (), (server_key, account_id, flag, reason))
// 13: show contact.
struct ShowContact {
  std::string server_key;
  // Requests 13 to 16 carry these same two fields, so the number alone separates them: {"s", {5}}
  // is 13, 1, 's', 1, 5 here and 15, 1, 's', 1, 5 for RemoveVerification. A different order in
  // CryptoRequest would turn one into another without a decoding error.
  Bytes account_id;
  friend bool operator==(const ShowContact&, const ShowContact&) = default;
};
BOOST_DESCRIBE_STRUCT(ShowContact, (), (server_key, account_id))
// 14: verify contact.
struct VerifyContact {
  std::string server_key;
  Bytes account_id;
  friend bool operator==(const VerifyContact&, const VerifyContact&) = default;
};
BOOST_DESCRIBE_STRUCT(VerifyContact, (), (server_key, account_id))
// 15: remove verification.
struct RemoveVerification {
  std::string server_key;
  Bytes account_id;
  friend bool operator==(const RemoveVerification&, const RemoveVerification&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoveVerification, (), (server_key, account_id))
// 16: accept contact identity.
struct AcceptContactIdentity {
  std::string server_key;
  Bytes account_id;
  friend bool operator==(const AcceptContactIdentity&, const AcceptContactIdentity&) = default;
};
BOOST_DESCRIBE_STRUCT(AcceptContactIdentity, (), (server_key, account_id))
// 17: due checks.
struct DueChecks {
  std::string server_key;
  bool force = false;
  friend bool operator==(const DueChecks&, const DueChecks&) = default;
};
BOOST_DESCRIBE_STRUCT(DueChecks, (), (server_key, force))
// 18: newest head.
struct NewestHead {
  std::string server_key;
  // time and epoch are independent, so either, both or neither can be sent. For key "s" with no
  // time and epoch 5 the bytes are 18, 1, 's', 0, 1, 5; the 0 keeps the epoch from being read as
  // the time.
  std::optional<std::uint64_t> time;
  std::optional<std::uint64_t> epoch;
  friend bool operator==(const NewestHead&, const NewestHead&) = default;
};
BOOST_DESCRIBE_STRUCT(NewestHead, (), (server_key, time, epoch))
// 19: gossiped head.
struct GossipedHead {
  std::string server_key;
  Bytes gossip;
  friend bool operator==(const GossipedHead&, const GossipedHead&) = default;
};
BOOST_DESCRIBE_STRUCT(GossipedHead, (), (server_key, gossip))
// 20: clear server alarm.
struct ClearServerAlarm {
  std::string server_key;
  // ForgetServer has the same body; 20 against 21 is the entire difference between the two
  // messages.
  friend bool operator==(const ClearServerAlarm&, const ClearServerAlarm&) = default;
};
BOOST_DESCRIBE_STRUCT(ClearServerAlarm, (), (server_key))
// 21: forget server.
struct ForgetServer {
  std::string server_key;
  friend bool operator==(const ForgetServer&, const ForgetServer&) = default;
};
BOOST_DESCRIBE_STRUCT(ForgetServer, (), (server_key))
// 22: key packages.
struct KeyPackages {
  std::string server_key;
  std::uint32_t count = 0;
  bool flag = false;
  friend bool operator==(const KeyPackages&, const KeyPackages&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyPackages, (), (server_key, count, flag))
// 23: conversation operation.
struct ConversationOperation23 {
  std::string server_key;
  // The number in the type's name is its index in CryptoRequest, so the two have to stay in step.
  // Requests 31 and 33 have the same two fields.
  Bytes conversation_id;
  friend bool operator==(const ConversationOperation23&, const ConversationOperation23&) = default;
};
BOOST_DESCRIBE_STRUCT(ConversationOperation23, (), (server_key, conversation_id))
// 24: direct group.
struct DirectGroup {
  std::string server_key;
  Bytes conversation_id;
  Bytes account_id;
  // The list count comes first, then a length before each package: {{1}, {}} is 2, 1, 1, 0. An
  // empty list is a single 0, and the type does not forbid it.
  std::vector<Bytes> key_packages;
  friend bool operator==(const DirectGroup&, const DirectGroup&) = default;
};
BOOST_DESCRIBE_STRUCT(DirectGroup, (), (server_key, conversation_id, account_id, key_packages))
// 25: add devices.
struct AddDevices {
  std::string server_key;
  Bytes conversation_id;
  // Follows conversation_id directly, since this request has no account_id as DirectGroup does.
  std::vector<Bytes> key_packages;
  friend bool operator==(const AddDevices&, const AddDevices&) = default;
};
BOOST_DESCRIBE_STRUCT(AddDevices, (), (server_key, conversation_id, key_packages))
// 26: conversation operation.
struct ConversationOperation26 {
  std::string server_key;
  Bytes conversation_id;
  bool flag = false;
  // Not optional, so a zero is sent as such. ConversationOperation34 has an optional 32-bit number
  // instead.
  std::uint64_t number = 0;
  friend bool operator==(const ConversationOperation26&, const ConversationOperation26&) = default;
};
BOOST_DESCRIBE_STRUCT(ConversationOperation26, (), (server_key, conversation_id, flag, number))
// 27: Welcome.
struct Welcome {
  std::string server_key;
  Bytes conversation_id;
  Bytes account_id;
  // Third of four byte strings in a row, from conversation_id to tree, where the compiler cannot
  // notice a swap.
  Bytes welcome;
  Bytes tree;
  // Comes last here, while IncomingMessage and ArchivedMessage have their number right after
  // conversation_id.
  std::uint64_t number = 0;
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
BOOST_DESCRIBE_STRUCT(Welcome, (), (server_key, conversation_id, account_id, welcome, tree, number))
// 28: incoming message; the account id may be empty.
struct IncomingMessage {
  std::string server_key;
  Bytes conversation_id;
  std::uint64_t number = 0;
  // An empty id is written as a 0 length and not left out, so the message keeps its place.
  Bytes account_id;
  Bytes message;
  Bytes archive;
  friend bool operator==(const IncomingMessage&, const IncomingMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(IncomingMessage, (),
                      (server_key, conversation_id, number, account_id, message, archive))
// 29: encrypt text.
struct EncryptText {
  std::string server_key;
  Bytes conversation_id;
  Bytes idempotency_key;
  // The length in front counts bytes, not characters: a single é in UTF-8 is written as 2, 0xC3,
  // 0xA9.
  std::string text;
  friend bool operator==(const EncryptText&, const EncryptText&) = default;
};
BOOST_DESCRIBE_STRUCT(EncryptText, (), (server_key, conversation_id, idempotency_key, text))
// 30: sent acknowledgement.
struct SentAcknowledgement {
  std::string server_key;
  Bytes conversation_id;
  // Has the same position as in EncryptText; the number then stands where EncryptText has its
  // text.
  Bytes idempotency_key;
  std::uint64_t number = 0;
  friend bool operator==(const SentAcknowledgement&, const SentAcknowledgement&) = default;
};
BOOST_DESCRIBE_STRUCT(SentAcknowledgement, (),
                      (server_key, conversation_id, idempotency_key, number))
// 31: channel group.
struct ChannelGroup {
  std::string server_key;
  Bytes conversation_id;
  friend bool operator==(const ChannelGroup&, const ChannelGroup&) = default;
};
BOOST_DESCRIBE_STRUCT(ChannelGroup, (), (server_key, conversation_id))
// 32: join by GroupInfo.
struct JoinByGroupInfo {
  std::string server_key;
  Bytes conversation_id;
  Bytes group_info;
  Bytes tree;
  friend bool operator==(const JoinByGroupInfo&, const JoinByGroupInfo&) = default;
};
BOOST_DESCRIBE_STRUCT(JoinByGroupInfo, (), (server_key, conversation_id, group_info, tree))
// 33: conversation operation.
struct ConversationOperation33 {
  std::string server_key;
  Bytes conversation_id;
  friend bool operator==(const ConversationOperation33&, const ConversationOperation33&) = default;
};
BOOST_DESCRIBE_STRUCT(ConversationOperation33, (), (server_key, conversation_id))
// 34: conversation operation.
struct ConversationOperation34 {
  std::string server_key;
  Bytes conversation_id;
  Bytes idempotency_key;
  bool flag = false;
  std::optional<std::uint32_t> number;
  friend bool operator==(const ConversationOperation34&, const ConversationOperation34&) = default;
};
BOOST_DESCRIBE_STRUCT(ConversationOperation34, (),
                      (server_key, conversation_id, idempotency_key, flag, number))
// 35: archived message.
struct ArchivedMessage {
  std::string server_key;
  Bytes conversation_id;
  std::uint64_t number = 0;
  Bytes account_id;
  // The fields before this one match those of IncomingMessage, but no message comes between the
  // account id and the archive.
  Bytes archive;
  friend bool operator==(const ArchivedMessage&, const ArchivedMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(ArchivedMessage, (),
                      (server_key, conversation_id, number, account_id, archive))
// 36: offer a device link.
struct LinkOffer {
  friend bool operator==(const LinkOffer&, const LinkOffer&) = default;
};
BOOST_DESCRIBE_STRUCT(LinkOffer, (), ())
// 37: device link step on the new device.
struct LinkJoin {
  std::string code;
  // Stands between two strings that are written the same way, a length and then the bytes, so an
  // empty message still needs its 0 to keep device_name in place.
  Bytes message;
  std::string device_name;
  friend bool operator==(const LinkJoin&, const LinkJoin&) = default;
};
BOOST_DESCRIBE_STRUCT(LinkJoin, (), (code, message, device_name))
// 38: complete the link on the existing device.
struct LinkComplete {
  Bytes message;
  Bytes device_keys;
  friend bool operator==(const LinkComplete&, const LinkComplete&) = default;
};
BOOST_DESCRIBE_STRUCT(LinkComplete, (), (message, device_keys))
// 39: accept the link bundle on the new device.
struct LinkAccept {
  // {4} is written as 39, 1, 4. The reply's LinkBundle has the same layout under kind 20.
  Bytes bundle;
  friend bool operator==(const LinkAccept&, const LinkAccept&) = default;
};
BOOST_DESCRIBE_STRUCT(LinkAccept, (), (bundle))
}  // namespace request

using CryptoRequest = std::variant<
    request::Call, request::IdentityStatus, request::CreateIdentity, request::PendingRecoveryKey,
    request::OpenServer, request::Audit, request::BindAccount, request::CheckPublication,
    request::MonitorOwnAccount, request::MonitorOwnName, request::LookUpContact,
    request::CheckContactHistory, request::RecordAbsentContact, request::ShowContact,
    request::VerifyContact, request::RemoveVerification, request::AcceptContactIdentity,
    request::DueChecks, request::NewestHead, request::GossipedHead, request::ClearServerAlarm,
    request::ForgetServer, request::KeyPackages, request::ConversationOperation23,
    request::DirectGroup, request::AddDevices, request::ConversationOperation26, request::Welcome,
    request::IncomingMessage, request::EncryptText, request::SentAcknowledgement,
    request::ChannelGroup, request::JoinByGroupInfo, request::ConversationOperation33,
    request::ConversationOperation34, request::ArchivedMessage, request::LinkOffer,
    request::LinkJoin, request::LinkComplete, request::LinkAccept>;
// The numbers run from 0 to 39. This catches a kind added or removed, but not a swap: with
// VerifyContact and RemoveVerification exchanged the size is still 40. A new kind belongs at the
// end, because one inserted earlier renumbers those behind it.
static_assert(std::variant_size_v<CryptoRequest> == 40);

}  // namespace marvek::ipc::records::crypto
