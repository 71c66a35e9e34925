#pragma once

// The error of proposals, commits, Welcomes, GroupInfos, external joins and group storage: an
// inner error of the lower families, or a rule of the group that the input breaks.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/result.hpp"
#include "mls/codec/error.hpp"
#include "mls/framing/error.hpp"
#include "mls/schedule/error.hpp"
#include "mls/suite/error.hpp"
#include "mls/tree/error.hpp"

namespace marvek::mls {

class GroupError {
 public:
  enum class Kind : std::uint8_t {
    // Inner errors of the lower families.
    Malformed,
    Suite,
    Tree,
    Schedule,
    Framing,
    // A proposal type this engine does not take (pre-shared keys, reinitialisation).
    UnsupportedProposal,
    // A proposal reference that is not in this epoch's proposal store.
    UnknownProposal,
    // Two Adds for one signature key, or an Add for a key already in the group.
    DuplicateAdd,
    // A Remove of a blank leaf, of a leaf outside the tree, or of one leaf twice.
    InvalidRemove,
    // A leaf whose capabilities lack a type the group requires.
    MissingRequiredCapability,
    // A proposal list the rules refuse (its number is the proposal type).
    InvalidProposalList,
    // A commit without an update path that needs one.
    PathRequired,
    // An update path that does not fit the tree, or whose keys do not match its secrets.
    InvalidPath,
    // No node of the path is encrypted to a key this member holds.
    NoPathSecret,
    // The commit's confirmation tag does not verify.
    BadConfirmationTag,
    // The GroupInfo's signature does not verify.
    BadGroupInfoSignature,
    // A tree whose hash is not the one the group context names.
    TreeHashMismatch,
    // A Welcome that addresses none of the given key packages.
    NoMatchingKeyPackage,
    // A Welcome or GroupInfo of another suite than the group's.
    WrongSuite,
    // A GroupInfo without the external public key an external join needs.
    NoExternalPub,
    // An extension list or extension payload that breaks its rules.
    InvalidExtension,
    // A message of a kind or sender that is not expected here.
    UnexpectedMessage,
    // A proposal from an external sender the group does not list.
    UnknownExternalSender,
    // A commit of this member is already pending.
    CommitPending,
    // No commit of this member is pending.
    NoPendingCommit,
    // This member was removed from the group.
    Inactive,
    // Proposals wait to be committed, so no application message can be sent.
    ProposalsPending,
    // No group is stored under the id.
    NoSuchGroup,
    // A stored value that does not read back.
    CorruptState,
    // A Welcome for a group that is already stored.
    GroupExists,
  };

  static GroupError malformed(CodecError e) { return inner(Kind::Malformed, e); }
  static GroupError suite(SuiteError e) { return inner(Kind::Suite, e); }
  static GroupError tree(TreeError e) { return inner(Kind::Tree, e); }
  static GroupError schedule(ScheduleError e) { return inner(Kind::Schedule, e); }
  static GroupError framing(FramingError e) { return inner(Kind::Framing, e); }
  static GroupError unsupported_proposal(std::uint16_t type) {
    return numbered(Kind::UnsupportedProposal, type);
  }
  static GroupError unknown_proposal() { return GroupError(Kind::UnknownProposal); }
  static GroupError duplicate_add() { return GroupError(Kind::DuplicateAdd); }
  static GroupError invalid_remove(std::uint32_t leaf) {
    return numbered(Kind::InvalidRemove, leaf);
  }
  static GroupError missing_required_capability(std::uint16_t type) {
    return numbered(Kind::MissingRequiredCapability, type);
  }
  static GroupError invalid_proposal_list(std::uint16_t type) {
    return numbered(Kind::InvalidProposalList, type);
  }
  static GroupError path_required() { return GroupError(Kind::PathRequired); }
  static GroupError invalid_path() { return GroupError(Kind::InvalidPath); }
  static GroupError no_path_secret() { return GroupError(Kind::NoPathSecret); }
  static GroupError bad_confirmation_tag() { return GroupError(Kind::BadConfirmationTag); }
  static GroupError bad_group_info_signature() { return GroupError(Kind::BadGroupInfoSignature); }
  static GroupError tree_hash_mismatch() { return GroupError(Kind::TreeHashMismatch); }
  static GroupError no_matching_key_package() { return GroupError(Kind::NoMatchingKeyPackage); }
  static GroupError wrong_suite(std::uint16_t found) { return numbered(Kind::WrongSuite, found); }
  static GroupError no_external_pub() { return GroupError(Kind::NoExternalPub); }
  static GroupError invalid_extension(std::uint16_t type) {
    return numbered(Kind::InvalidExtension, type);
  }
  static GroupError unexpected_message() { return GroupError(Kind::UnexpectedMessage); }
  static GroupError unknown_external_sender(std::uint32_t index) {
    return numbered(Kind::UnknownExternalSender, index);
  }
  static GroupError commit_pending() { return GroupError(Kind::CommitPending); }
  static GroupError no_pending_commit() { return GroupError(Kind::NoPendingCommit); }
  static GroupError inactive() { return GroupError(Kind::Inactive); }
  static GroupError proposals_pending() { return GroupError(Kind::ProposalsPending); }
  static GroupError no_such_group() { return GroupError(Kind::NoSuchGroup); }
  static GroupError corrupt_state() { return GroupError(Kind::CorruptState); }
  static GroupError group_exists() { return GroupError(Kind::GroupExists); }

  Kind kind() const noexcept { return kind_; }
  // The proposal, extension or suite type, the leaf or the sender index.
  std::uint64_t number() const noexcept { return number_; }
  const std::optional<CodecError>& codec_error() const noexcept { return codec_; }
  const std::optional<SuiteError>& suite_error() const noexcept { return suite_; }
  const std::optional<TreeError>& tree_error() const noexcept { return tree_; }
  const std::optional<ScheduleError>& schedule_error() const noexcept { return schedule_; }
  const std::optional<FramingError>& framing_error() const noexcept { return framing_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const GroupError&, const GroupError&) = default;

 private:
  explicit GroupError(Kind kind) : kind_(kind) {}
  static GroupError numbered(Kind kind, std::uint64_t number) {
    GroupError e(kind);
    e.number_ = number;
    return e;
  }
  template <class E>
  static GroupError inner(Kind kind, E error) {
    GroupError e(kind);
    if constexpr (std::is_same_v<E, CodecError>) e.codec_ = error;
    if constexpr (std::is_same_v<E, SuiteError>) e.suite_ = error;
    if constexpr (std::is_same_v<E, TreeError>) e.tree_ = error;
    if constexpr (std::is_same_v<E, ScheduleError>) e.schedule_ = error;
    if constexpr (std::is_same_v<E, FramingError>) e.framing_ = error;
    return e;
  }

  Kind kind_;
  std::uint64_t number_ = 0;
  std::optional<CodecError> codec_;
  std::optional<SuiteError> suite_;
  std::optional<TreeError> tree_;
  std::optional<ScheduleError> schedule_;
  std::optional<FramingError> framing_;
};

// Lifting the lower families' results into group results.
template <class T, class E>
Result<T, GroupError> lift_group(Result<T, E> r) {
  if (!r) {
    if constexpr (std::is_same_v<E, CodecError>) return fail(GroupError::malformed(r.error()));
    if constexpr (std::is_same_v<E, SuiteError>) return fail(GroupError::suite(r.error()));
    if constexpr (std::is_same_v<E, TreeError>) return fail(GroupError::tree(r.error()));
    if constexpr (std::is_same_v<E, ScheduleError>) return fail(GroupError::schedule(r.error()));
    if constexpr (std::is_same_v<E, FramingError>) return fail(GroupError::framing(r.error()));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace marvek::mls
