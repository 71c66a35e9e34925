/*
 * Turns a GroupError into text, in a user-facing form and a diagnostic form. Both methods switch
 * on the kind: the five inner kinds delegate to the stored lower-family error, and the other kinds
 * use a row of one shared table plus the error's number. The table is reached by casting the kind
 * to an index, so its rows must stay in the order of the enum in the header.
 */
#include "mls/group/error.hpp"

#include <fmt/format.h>

namespace marvek::mls {

namespace {

// One row per Kind. A kind inserted in the middle of the enum needs its row at the same position,
// or later kinds take their neighbour's text.
struct KindText {
  const char* name;
  // Also a fmt format string: it may hold one {} for the number, and a literal brace would have to
  // be doubled.
  const char* text;
};

// Indexed by Kind; the inner kinds take their text from the inner error.
constexpr KindText kTexts[] = {
    {"Malformed", "malformed group data: "},
    {"Suite", ""},
    {"Tree", ""},
    {"Schedule", ""},
    {"Framing", ""},
    {"UnsupportedProposal", "proposal type {} is not supported"},
    {"UnknownProposal", "the commit names a proposal this epoch does not hold"},
    {"DuplicateAdd", "the commit adds a member twice or one already in the group"},
    {"InvalidRemove", "the commit removes leaf {}, which holds no member"},
    {"MissingRequiredCapability", "a member lacks type {}, which the group requires"},
    {"InvalidProposalList", "the commit's proposals break the rules (proposal type {})"},
    {"PathRequired", "the commit needs an update path"},
    {"InvalidPath", "the commit's update path does not fit the tree"},
    {"NoPathSecret", "no part of the update path is encrypted to this member"},
    {"BadConfirmationTag", "the commit's confirmation tag does not verify"},
    {"BadGroupInfoSignature", "the GroupInfo signature does not verify"},
    {"TreeHashMismatch", "the ratchet tree does not match the group"},
    {"NoMatchingKeyPackage", "the Welcome is not for this key package"},
    {"WrongSuite", "cipher suite {} is not the group's"},
    {"NoExternalPub", "the GroupInfo carries no external public key"},
    {"InvalidExtension", "extension type {} is not valid here"},
    {"UnexpectedMessage", "a message that is not expected here"},
    {"UnknownExternalSender", "external sender {} is not known to the group"},
    {"CommitPending", "a commit of this member is already pending"},
    {"NoPendingCommit", "no commit of this member is pending"},
    {"Inactive", "this member is no longer in the group"},
    {"ProposalsPending", "proposals wait to be committed"},
    {"NoSuchGroup", "no such group"},
    {"CorruptState", "the stored group state is corrupt"},
    {"GroupExists", "the group is already stored"},
};

}  // namespace

std::string GroupError::message() const {
  switch (kind_) {
    case Kind::Malformed:
      return std::string(kTexts[0].text) + (codec_ ? codec_->message() : std::string());
    case Kind::Suite:
      // The factories in the header fill the optional that belongs to the kind, so the empty
      // string is only a fallback that avoids reading an empty optional.
      return suite_ ? suite_->message() : std::string();
    case Kind::Tree:
      return tree_ ? tree_->message() : std::string();
    case Kind::Schedule:
      return schedule_ ? schedule_->message() : std::string();
    case Kind::Framing:
      return framing_ ? framing_->message() : std::string();
    default:
      // The table lookup is not a constant expression here, hence fmt::runtime. The number is
      // passed for each of these kinds, and fmt ignores it where the text has no {}. For example,
      // invalid_remove(5) selects row 8 and gives "the commit removes leaf 5, which holds no
      // member".
      return fmt::format(fmt::runtime(kTexts[static_cast<std::size_t>(kind_)].text), number_);
  }
}

std::string GroupError::debug() const {
  const char* name = kTexts[static_cast<std::size_t>(kind_)].name;
  switch (kind_) {
    case Kind::Malformed:
      return fmt::format("{}({})", name, codec_ ? codec_->debug() : std::string());
    case Kind::Suite:
      return fmt::format("{}({})", name, suite_ ? suite_->debug() : std::string());
    case Kind::Tree:
      return fmt::format("{}({})", name, tree_ ? tree_->debug() : std::string());
    case Kind::Schedule:
      return fmt::format("{}({})", name, schedule_ ? schedule_->debug() : std::string());
    case Kind::Framing:
      return fmt::format("{}({})", name, framing_ ? framing_->debug() : std::string());
    default:
      // Kinds without a number print their default, as in "PathRequired(0)", while wrong_suite(3)
      // gives "WrongSuite(3)".
      return fmt::format("{}({})", name, number_);
  }
}

}  // namespace marvek::mls
