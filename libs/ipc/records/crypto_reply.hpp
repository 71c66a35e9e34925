/*
 * Defines what the crypto worker can answer as plain value types, gathered in the CryptoReply
 * variant. Every struct pairs its fields with a defaulted operator== and a BOOST_DESCRIBE_STRUCT
 * list, which lets generic code walk the members in order without a hand-written encoder per type.
 * Choices are nested variants, so one reply may carry several indices: the reply kind, then the
 * outcome inside it. The types hold values and check nothing, so the lengths noted beside some
 * fields are for the filling and reading code to keep.
 */
#pragma once

// The crypto worker's replies: one `CryptoReply` per request, in the compact worker codec. The
// order of every variant list and of every record's fields is the wire format. Fields whose
// meaning belongs to the handlers that fill them are named by their place.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "ipc/framing.hpp"
#include "ipc/records/crypto.hpp"

namespace marvek::ipc::records::crypto {

using Bytes16 = std::array<std::uint8_t, 16>;
using Bytes32 = std::array<std::uint8_t, 32>;

// ---- Call results (reply 0) ----
namespace call_result {
struct Opened {
  // A fixed-size array cannot hold a wrong length, unlike the Bytes fields further down. The {}
  // initialisers zero both arrays; without them a plain local Opened would hold indeterminate
  // bytes.
  Bytes16 room{};
  Bytes32 verifier{};
  friend bool operator==(const Opened&, const Opened&) = default;
};
// Lists the members for Boost.Describe. A field missing here would still be compared by operator==
// but would be invisible to code that walks the description, and a changed order here changes the
// order that code sees.
BOOST_DESCRIBE_STRUCT(Opened, (), (room, verifier))
struct CreateProof {
  // Not an alternative of CallResult: this record travels only inside Admission, so it has no
  // index, and Admission is index 1, right after Opened.
  Bytes32 first{};
  Bytes32 second{};
  friend bool operator==(const CreateProof&, const CreateProof&) = default;
};
BOOST_DESCRIBE_STRUCT(CreateProof, (), (first, second))
struct Admission {
  Bytes32 proof{};
  // The type allows either optional without the other, both or neither. When create is present,
  // both of its arrays are.
  std::optional<Bytes32> host_proof;
  std::optional<CreateProof> create;
  friend bool operator==(const Admission&, const Admission&) = default;
};
BOOST_DESCRIBE_STRUCT(Admission, (), (proof, host_proof, create))
struct Send {
  std::uint64_t peer = 0;
  Bytes data;
  bool confirmation = false;
  friend bool operator==(const Send&, const Send&) = default;
};
BOOST_DESCRIBE_STRUCT(Send, (), (peer, data, confirmation))
struct Confirmed {
  std::uint64_t peer = 0;
  friend bool operator==(const Confirmed&, const Confirmed&) = default;
};
BOOST_DESCRIBE_STRUCT(Confirmed, (), (peer))
struct DirectSignal {
  std::uint64_t peer = 0;
  bool from_subscriber = false;
  Bytes data;
  friend bool operator==(const DirectSignal&, const DirectSignal&) = default;
};
BOOST_DESCRIBE_STRUCT(DirectSignal, (), (peer, from_subscriber, data))
struct BatchItem {
  std::uint64_t peer = 0;
  Bytes data;
  friend bool operator==(const BatchItem&, const BatchItem&) = default;
};
BOOST_DESCRIBE_STRUCT(BatchItem, (), (peer, data))
struct Batch {
  std::vector<BatchItem> items;
  friend bool operator==(const Batch&, const Batch&) = default;
};
BOOST_DESCRIBE_STRUCT(Batch, (), (items))
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};
// An empty record still needs its description, so that code asking Boost.Describe for members
// finds an empty list. Its meaning lies in the variant index alone.
BOOST_DESCRIBE_STRUCT(Done, (), ())
}  // namespace call_result

using CallResult = std::variant<call_result::Opened, call_result::Admission, call_result::Send,
                                call_result::Confirmed, call_result::DirectSignal,
                                call_result::Batch, call_result::Done>;

// ---- Server alarms and checks ----
struct ServerAlarm {
  std::string server_key;
  std::string label;
  // One field serves two sources, so the record alone does not say which of them filled it.
  std::string alarm;  // the server's alarm when set, else its misbehaviour
  friend bool operator==(const ServerAlarm&, const ServerAlarm&) = default;
};
BOOST_DESCRIBE_STRUCT(ServerAlarm, (), (server_key, label, alarm))

namespace witness_status {
struct WitnessingOff {
  friend bool operator==(const WitnessingOff&, const WitnessingOff&) = default;
};
BOOST_DESCRIBE_STRUCT(WitnessingOff, (), ())
struct WitnessedUntil {
  std::uint64_t time_ms = 0;
  friend bool operator==(const WitnessedUntil&, const WitnessedUntil&) = default;
};
BOOST_DESCRIBE_STRUCT(WitnessedUntil, (), (time_ms))
struct WitnessOk {
  friend bool operator==(const WitnessOk&, const WitnessOk&) = default;
};
BOOST_DESCRIBE_STRUCT(WitnessOk, (), ())
struct WitnessNotice {
  std::string text;
  friend bool operator==(const WitnessNotice&, const WitnessNotice&) = default;
};
BOOST_DESCRIBE_STRUCT(WitnessNotice, (), (text))
}  // namespace witness_status

using WitnessStatus = std::variant<witness_status::WitnessingOff, witness_status::WitnessedUntil,
                                   witness_status::WitnessOk, witness_status::WitnessNotice>;

namespace server_check {
struct HeadVerified {
  std::uint64_t epoch = 0;
  // A choice inside a choice: epoch 9 with WitnessOk goes out as reply index 3, check index 0,
  // epoch 9, status index 2. Being the first alternative, HeadVerified is also what a
  // default-constructed ServerCheck holds, so the outcome has to be assigned on every path,
  // failures included.
  WitnessStatus witnesses;
  friend bool operator==(const HeadVerified&, const HeadVerified&) = default;
};
BOOST_DESCRIBE_STRUCT(HeadVerified, (), (epoch, witnesses))
struct AuditNeeded {
  // Same two fields as reply::AuditRange, yet a different type: this one is an outcome of a server
  // check (reply 3), that one a reply of its own (index 4).
  std::uint64_t from_epoch = 0;
  std::uint64_t to_epoch = 0;
  friend bool operator==(const AuditNeeded&, const AuditNeeded&) = default;
};
BOOST_DESCRIBE_STRUCT(AuditNeeded, (), (from_epoch, to_epoch))
struct VerificationFailed {
  // Has the same shape as MisbehaviourFound, so only the index separates them. Swapping the two in
  // ServerCheck would still compile and decode, but an end built with the other order would read
  // one as the other.
  std::string text;
  friend bool operator==(const VerificationFailed&, const VerificationFailed&) = default;
};
BOOST_DESCRIBE_STRUCT(VerificationFailed, (), (text))
struct MisbehaviourFound {
  std::string text;
  friend bool operator==(const MisbehaviourFound&, const MisbehaviourFound&) = default;
};
BOOST_DESCRIBE_STRUCT(MisbehaviourFound, (), (text))
}  // namespace server_check

using ServerCheck = std::variant<server_check::HeadVerified, server_check::AuditNeeded,
                                 server_check::VerificationFailed, server_check::MisbehaviourFound>;

namespace own_label_check {
struct OwnLabelConsistent {
  std::uint64_t version = 0;
  // Separate from the kind of outcome: OwnLabelConsistent can also carry false here, so a reader
  // must look at the flag as well as the alternative.
  bool matches = false;
  friend bool operator==(const OwnLabelConsistent&, const OwnLabelConsistent&) = default;
};
BOOST_DESCRIBE_STRUCT(OwnLabelConsistent, (), (version, matches))
struct OwnLabelAlarm {
  std::string text;
  friend bool operator==(const OwnLabelAlarm&, const OwnLabelAlarm&) = default;
};
BOOST_DESCRIBE_STRUCT(OwnLabelAlarm, (), (text))
struct OwnLabelUnverified {
  std::string text;
  friend bool operator==(const OwnLabelUnverified&, const OwnLabelUnverified&) = default;
};
BOOST_DESCRIBE_STRUCT(OwnLabelUnverified, (), (text))
struct OwnLabelMisbehaviour {
  std::string text;
  friend bool operator==(const OwnLabelMisbehaviour&, const OwnLabelMisbehaviour&) = default;
};
BOOST_DESCRIBE_STRUCT(OwnLabelMisbehaviour, (), (text))
}  // namespace own_label_check

using OwnLabelCheck =
    std::variant<own_label_check::OwnLabelConsistent, own_label_check::OwnLabelAlarm,
                 own_label_check::OwnLabelUnverified, own_label_check::OwnLabelMisbehaviour>;

struct BindingRecords {
  // The middle four fields repeat those of CertificateRecord in the same order, but as a separate
  // list between the public key and the flag. A field added to one record does not reach the
  // other.
  Bytes composite_public_key;
  Bytes device_signing_certificate;
  std::vector<Bytes> device_certificates;
  std::vector<Bytes> revocations;
  Bytes account_statement;
  bool created = false;
  friend bool operator==(const BindingRecords&, const BindingRecords&) = default;
};
BOOST_DESCRIBE_STRUCT(BindingRecords, (),
                      (composite_public_key, device_signing_certificate, device_certificates,
                       revocations, account_statement, created))

struct DueChecks {
  bool publication_unconfirmed = false;  // the log does not yet show the last published value
  bool own_monitoring_due = false;
  // Each entry can have any length as far as the type goes; whoever fills the list keeps it at 16.
  std::vector<Bytes> contacts;  // 16-byte account ids
  friend bool operator==(const DueChecks&, const DueChecks&) = default;
};
BOOST_DESCRIBE_STRUCT(DueChecks, (), (publication_unconfirmed, own_monitoring_due, contacts))

// ---- Contacts ----
namespace contact_trust {
struct First {
  // First, Second and Third are empty and differ only by their place in ContactTrust, so moving
  // one changes what its index means without any compile error.
  friend bool operator==(const First&, const First&) = default;
};
BOOST_DESCRIBE_STRUCT(First, (), ())
struct Second {
  friend bool operator==(const Second&, const Second&) = default;
};
BOOST_DESCRIBE_STRUCT(Second, (), ())
struct Third {
  friend bool operator==(const Third&, const Third&) = default;
};
BOOST_DESCRIBE_STRUCT(Third, (), ())
struct Fourth {
  std::optional<std::string> text;
  friend bool operator==(const Fourth&, const Fourth&) = default;
};
BOOST_DESCRIBE_STRUCT(Fourth, (), (text))
struct Fifth {
  bool flag = false;
  friend bool operator==(const Fifth&, const Fifth&) = default;
};
BOOST_DESCRIBE_STRUCT(Fifth, (), (flag))
struct Sixth {
  std::string text;
  bool flag = false;
  friend bool operator==(const Sixth&, const Sixth&) = default;
};
BOOST_DESCRIBE_STRUCT(Sixth, (), (text, flag))
struct Seventh {
  std::string text;
  friend bool operator==(const Seventh&, const Seventh&) = default;
};
BOOST_DESCRIBE_STRUCT(Seventh, (), (text))
}  // namespace contact_trust

using ContactTrust = std::variant<contact_trust::First, contact_trust::Second, contact_trust::Third,
                                  contact_trust::Fourth, contact_trust::Fifth, contact_trust::Sixth,
                                  contact_trust::Seventh>;

struct ContactView {
  std::string identifier;
  Bytes account_id;  // 16 bytes
  ContactTrust trust;
  // For each of the three notes, absent and empty are different values. The notes do not stand
  // together: key comes between the second and the third, and that position is part of the wire
  // order.
  std::optional<std::string> first_note;
  std::optional<std::string> second_note;
  Bytes key;
  std::optional<std::string> third_note;
  bool flag = false;
  friend bool operator==(const ContactView&, const ContactView&) = default;
};
BOOST_DESCRIBE_STRUCT(ContactView, (),
                      (identifier, account_id, trust, first_note, second_note, key, third_note,
                       flag))

// ---- Conversation events ----
namespace event_mark {
// The names First, Second and Third occur in several namespaces here and are unrelated types, so
// outside their namespace they need its name in front.
struct First {
  friend bool operator==(const First&, const First&) = default;
};
BOOST_DESCRIBE_STRUCT(First, (), ())
struct Second {
  std::uint64_t number = 0;
  friend bool operator==(const Second&, const Second&) = default;
};
BOOST_DESCRIBE_STRUCT(Second, (), (number))
struct Third {
  friend bool operator==(const Third&, const Third&) = default;
};
BOOST_DESCRIBE_STRUCT(Third, (), ())
}  // namespace event_mark

using EventMark = std::variant<event_mark::First, event_mark::Second, event_mark::Third>;

namespace conversation_event {
struct First {
  // Each event declares a number as its first field. Code that needs it without knowing the kind
  // can use std::visit, because the member name is the same in all eight alternatives.
  std::uint64_t number = 0;
  MemberView member;
  std::string text;
  std::uint64_t second_number = 0;
  Bytes bytes;
  // A default-constructed mark is event_mark::First. A Second with number 7 ends the event with
  // index 1 and then 7.
  EventMark mark;
  friend bool operator==(const First&, const First&) = default;
};
BOOST_DESCRIBE_STRUCT(First, (), (number, member, text, second_number, bytes, mark))
struct Second {
  std::uint64_t number = 0;
  std::string text;
  Bytes bytes;
  friend bool operator==(const Second&, const Second&) = default;
};
BOOST_DESCRIBE_STRUCT(Second, (), (number, text, bytes))
struct Third {
  std::uint64_t number = 0;
  ConversationView view;
  friend bool operator==(const Third&, const Third&) = default;
};
BOOST_DESCRIBE_STRUCT(Third, (), (number, view))
struct Fourth {
  std::uint64_t number = 0;
  std::uint32_t count = 0;
  friend bool operator==(const Fourth&, const Fourth&) = default;
};
BOOST_DESCRIBE_STRUCT(Fourth, (), (number, count))
struct Fifth {
  std::uint64_t number = 0;
  friend bool operator==(const Fifth&, const Fifth&) = default;
};
BOOST_DESCRIBE_STRUCT(Fifth, (), (number))
struct Sixth {
  std::uint64_t number = 0;
  friend bool operator==(const Sixth&, const Sixth&) = default;
};
BOOST_DESCRIBE_STRUCT(Sixth, (), (number))
struct Seventh {
  std::uint64_t number = 0;
  std::string text;
  friend bool operator==(const Seventh&, const Seventh&) = default;
};
BOOST_DESCRIBE_STRUCT(Seventh, (), (number, text))
struct Eighth {
  std::uint64_t number = 0;
  std::string text;
  ConversationView view;
  friend bool operator==(const Eighth&, const Eighth&) = default;
};
BOOST_DESCRIBE_STRUCT(Eighth, (), (number, text, view))
}  // namespace conversation_event

using ConversationEvent =
    std::variant<conversation_event::First, conversation_event::Second, conversation_event::Third,
                 conversation_event::Fourth, conversation_event::Fifth, conversation_event::Sixth,
                 conversation_event::Seventh, conversation_event::Eighth>;

// ---- The reply kinds, in wire order ----
namespace reply {
struct CallReply {
  // The generation comes before the result on the wire: a Done under generation 5 goes out as
  // reply index 0, then 5, then result index 6.
  std::uint64_t generation = 0;
  CallResult result;
  friend bool operator==(const CallReply&, const CallReply&) = default;
};
BOOST_DESCRIBE_STRUCT(CallReply, (), (generation, result))
struct Status {
  std::optional<std::string> identity;  // 64 lower-case hexadecimal characters
  std::string device_name;
  bool created = false;
  bool recovery_key_pending = false;
  bool keystore_flag = false;
  bool device_signing_key = false;
  std::vector<ServerAlarm> alarms;
  friend bool operator==(const Status&, const Status&) = default;
};
BOOST_DESCRIBE_STRUCT(Status, (),
                      (identity, device_name, created, recovery_key_pending, keystore_flag,
                       device_signing_key, alarms))
struct RecoveryKey {
  std::string key;
  friend bool operator==(const RecoveryKey&, const RecoveryKey&) = default;
};
BOOST_DESCRIBE_STRUCT(RecoveryKey, (), (key))
struct ServerCheckReply {
  // A failed verification can arrive in this reply instead of in Error, so a reader that checks
  // only the reply kind has not yet learned whether the check succeeded.
  ServerCheck outcome;
  friend bool operator==(const ServerCheckReply&, const ServerCheckReply&) = default;
};
BOOST_DESCRIBE_STRUCT(ServerCheckReply, (), (outcome))
struct AuditRange {
  std::uint64_t from_epoch = 0;
  std::uint64_t to_epoch = 0;
  friend bool operator==(const AuditRange&, const AuditRange&) = default;
};
BOOST_DESCRIBE_STRUCT(AuditRange, (), (from_epoch, to_epoch))
struct Binding {
  BindingRecords records;
  friend bool operator==(const Binding&, const Binding&) = default;
};
BOOST_DESCRIBE_STRUCT(Binding, (), (records))
struct OwnLabel {
  OwnLabelCheck outcome;
  friend bool operator==(const OwnLabel&, const OwnLabel&) = default;
};
BOOST_DESCRIBE_STRUCT(OwnLabel, (), (outcome))
struct Contact {
  ContactView view;
  friend bool operator==(const Contact&, const Contact&) = default;
};
BOOST_DESCRIBE_STRUCT(Contact, (), (view))
struct Due {
  DueChecks checks;
  friend bool operator==(const Due&, const Due&) = default;
};
BOOST_DESCRIBE_STRUCT(Due, (), (checks))
struct Head {
  // Emptiness stands for absence here instead of std::optional, so test for it before decoding the
  // bytes.
  Bytes head;  // an encoded signed head, or empty
  friend bool operator==(const Head&, const Head&) = default;
};
BOOST_DESCRIBE_STRUCT(Head, (), (head))
struct GossipResult {
  std::string result;
  friend bool operator==(const GossipResult&, const GossipResult&) = default;
};
BOOST_DESCRIBE_STRUCT(GossipResult, (), (result))
struct Done {
  // A type of its own, unrelated to call_result::Done: this is reply index 11, that one is result
  // index 6 inside reply 0.
  friend bool operator==(const Done&, const Done&) = default;
};
BOOST_DESCRIBE_STRUCT(Done, (), ())
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
BOOST_DESCRIBE_STRUCT(Error, (), (message))
struct KeyPackages {
  Bytes first;
  std::vector<Bytes> key_packages;
  Bytes last;
  friend bool operator==(const KeyPackages&, const KeyPackages&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyPackages, (), (first, key_packages, last))
struct Conversation {
  ConversationView view;
  friend bool operator==(const Conversation&, const Conversation&) = default;
};
BOOST_DESCRIBE_STRUCT(Conversation, (), (view))
struct GroupChange {
  Bytes first;
  Bytes second;
  Bytes third;
  Bytes fourth;
  Bytes fifth;
  // Both byte strings come together or not at all, which two separate optionals could not promise.
  // A pair is not a described struct, so the codec has to handle std::pair by itself.
  std::optional<std::pair<Bytes, Bytes>> pair;
  std::uint64_t number = 0;
  friend bool operator==(const GroupChange&, const GroupChange&) = default;
};
BOOST_DESCRIBE_STRUCT(GroupChange, (), (first, second, third, fourth, fifth, pair, number))
struct Event {
  // Adds another level of choice: an event First whose mark is Second carries three indices, 16
  // for the reply, 0 for the event and 1 for the mark.
  ConversationEvent event;
  friend bool operator==(const Event&, const Event&) = default;
};
BOOST_DESCRIBE_STRUCT(Event, (), (event))
struct OutgoingMessage {
  Bytes first;
  std::uint64_t number = 0;
  Bytes second;
  // Absent and present with 0 are different values; test has_value() and not the number.
  std::optional<std::uint32_t> optional_number;
  friend bool operator==(const OutgoingMessage&, const OutgoingMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(OutgoingMessage, (), (first, number, second, optional_number))
struct LinkCode {
  std::string code;
  Bytes message;
  friend bool operator==(const LinkCode&, const LinkCode&) = default;
};
BOOST_DESCRIBE_STRUCT(LinkCode, (), (code, message))
struct LinkMessage {
  Bytes message;
  Bytes device_keys;
  friend bool operator==(const LinkMessage&, const LinkMessage&) = default;
};
BOOST_DESCRIBE_STRUCT(LinkMessage, (), (message, device_keys))
struct LinkBundle {
  Bytes bundle;
  friend bool operator==(const LinkBundle&, const LinkBundle&) = default;
};
BOOST_DESCRIBE_STRUCT(LinkBundle, (), (bundle))
}  // namespace reply

using CryptoReply =
    std::variant<reply::CallReply, reply::Status, reply::RecoveryKey, reply::ServerCheckReply,
                 reply::AuditRange, reply::Binding, reply::OwnLabel, reply::Contact, reply::Due,
                 reply::Head, reply::GossipResult, reply::Done, reply::Error, reply::KeyPackages,
                 reply::Conversation, reply::GroupChange, reply::Event, reply::OutgoingMessage,
                 reply::LinkCode, reply::LinkMessage, reply::LinkBundle>;
// Catches an alternative added or dropped without thought for the indices, but not two that
// changed places, since the count then stays 21. A new kind belongs at the end, because inserting
// one earlier shifts each index after it.
static_assert(std::variant_size_v<CryptoReply> == 21);

// Takes the text by value and moves it on, so a temporary string is not copied. The Error then
// converts to the variant's alternative at index 12.
inline CryptoReply error_reply(std::string message) { return reply::Error{std::move(message)}; }

}  // namespace marvek::ipc::records::crypto
