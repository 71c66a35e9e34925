/*
 * Answers what a subject may do in a channel and why, and sums up what a draft changes. Both
 * functions turn the subject into a `MembershipSubject`, build a permission tree from the
 * ancestors' lists or, without them, from the draft alone, and read granted bits from it.
 * `check_access` does this once and turns the source slot of each permission into a reason.
 * `effect_summary` does it for the list before and after the edit, compares the access kinds
 * channel by channel and merges the differences into a few sentences. Nothing is kept between
 * calls.
 */
#include "view/acl_editor/check_access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "acl/access_row.hpp"
#include "acl/membership.hpp"
#include "acl_handlers/cells.hpp"
#include "acl_handlers/operations.hpp"
#include "view/dialog/dialog_view.hpp"

namespace marvek::acl_editor {

namespace {

namespace access = core::access;
namespace admin = core::admin;

// Speak (0x8) and Whisper (0x100), the two permissions SuperUser does not get.
constexpr std::uint32_t kSpeakAndWhisper = 0x108;
// Bits 16 to 20, the five permissions that exist on the root channel alone. They are masked out or
// skipped for any other channel.
constexpr std::uint32_t kServerWide = 0x1F0000;

// Describes who is asking in the terms the rules are matched against. Everyone keeps the default
// account, a group is played by the probe account that the tree counts as its member, and a person
// brings the account id and, if online, a certificate hash.
MembershipSubject membership(const access::AclSubject& subject, std::uint32_t channel,
                             const client::client::ServerEntry& server) {
  MembershipSubject m;
  m.channel = channel;
  if (std::holds_alternative<access::Group>(subject)) m.account_id = kGroupProbe;
  if (const auto* person = std::get_if<access::Person>(&subject)) {
    m.account_id = person->user_id;
    // The hash is what `$` groups match on, and it is known only from a live session. The first
    // session of the account supplies it; for an offline person it stays unset and such groups do
    // not match.
    for (const auto& [session, user] : server.users) {  // in session order
      if (user.registered_id == person->user_id) {
        m.certificate_hash = user.hash;
        break;
      }
    }
  }
  return m;
}

}  // namespace

std::vector<CheckRow> check_access(const admin::AclDraft& draft, std::uint32_t channel,
                                   const client::client::ServerEntry& server,
                                   const AccountNames& names, const access::AclSubject& subject,
                                   const ParentLists* parents) {
  const bool root = channel == 0;
  std::vector<CheckRow> rows;
  const auto* person = std::get_if<access::Person>(&subject);
  // Account 0 is SuperUser. It is answered before any tree is built, so no rule or Traverse denial
  // can change its rows.
  if (person != nullptr && person->user_id == 0) {
    for (const std::uint32_t bit : kPermissionBits) {
      if (!root && (bit & kServerWide) != 0) continue;
      rows.push_back({bit, std::string(admin::permission_name(bit).value_or("")),
                      (bit & kSpeakAndWhisper) == 0, "SuperUser may do everything except talk"});
    }
    return rows;
  }

  const MembershipSubject who = membership(subject, channel, server);
  // The subject is handed to the tree as well, because a group subject needs its probe member
  // there. The rules come from the draft's current state, not its base, so unsaved edits count.
  const PermissionTree tree =
      parents != nullptr
          ? parents::permission_tree(*parents, admin::snapshot_rules(draft), nullptr, subject)
          : draft_tree(draft, channel, subject);
  PermissionSlots slots{};
  // `slots` runs parallel to `kPermissionBits`: entry b tells what decided bit b. The loop below
  // relies on this shared index.
  std::uint32_t granted = access_row(tree, who, channel, slots);
  if (!root) granted &= ~kServerWide;

  for (std::size_t b = 0; b < kPermissionBits.size(); ++b) {
    const std::uint32_t bit = kPermissionBits[b];
    if (!root && (bit & kServerWide) != 0) continue;
    const bool allowed = (granted & bit) != 0;
    std::string reason;
    const PermissionSlot& slot = slots[b];
    // The slot says where the decision came from, not which way it went, so `allowed` is taken
    // from the granted bits and a reason can belong to a grant or a denial.
    switch (slot.kind) {
      case SourceKind::Default:
        reason = allowed ? "Mumble's default" : "Not allowed by default";
        break;
      case SourceKind::Rule: {
        const auto node = tree.nodes.find(slot.channel);
        // The slot holds a channel id and a rule index, and both are checked before use. If either
        // does not resolve, the row falls back to a general reason.
        if (node == tree.nodes.end() || slot.rule >= node->second.rules.size()) {
          reason = "A rule";
          break;
        }
        const admin::AclRule& rule = node->second.rules[slot.rule];
        // A rule names either an account or a group, and the account wins if it is set.
        const std::string for_whom = rule.user_id ? account_text(*rule.user_id, names)
                                                  : group_display_name(rule.group.value_or(""));
        // Without the ancestors' lists an inherited rule's channel is not known: it stays empty.
        const std::string where = parents == nullptr && rule.inherited
                                      ? std::string()
                                      : desktop::dialogs::channel_label(server, slot.channel);
        reason = fmt::format("{} rule in {}", for_whom, where);
        break;
      }
      case SourceKind::WriteAcl:
        // For example, a rule granting only 0x1 also brings Move (0x20), and Move gets this reason
        // while Write ACL itself names the rule.
        reason = "Comes with Write ACL";
        break;
      case SourceKind::SuperUser:
        reason = "SuperUser may do everything except talk";
        break;
      // The slot's channel is the one that denies Traverse, which may be an ancestor: a denial in
      // Games reads "Cannot pass Games" in the Lobby below it.
      case SourceKind::TraverseDenied:
        reason =
            fmt::format("Cannot pass {}", desktop::dialogs::channel_label(server, slot.channel));
        break;
    }
    rows.push_back(
        {bit, std::string(admin::permission_name(bit).value_or("")), allowed, std::move(reason)});
  }
  return rows;
}

// Compares two evaluations instead of two rule lists, so an edit without effect gives no line, and
// one rule can give lines for subjects it does not name.
std::vector<std::string> effect_summary(const admin::AclDraft& draft, std::uint32_t channel,
                                        const client::client::ServerEntry& server,
                                        const ParentLists* parents,
                                        const SubchannelLists* subchannels) {
  if (!admin::is_modified(draft)) return {};
  // Indexed by access kind, so the order must match the kinds' masks.
  static constexpr std::array<std::string_view, kAccessKinds> kWords = {"join", "speak", "write",
                                                                        "moderate", "manage"};
  std::vector<access::AclSubject> subjects = {access::Everyone{}, access::Group{"auth"}};
  // The limit bounds the work, since two trees are built for each subject. The search keeps a
  // draft group named "auth" from being listed twice.
  for (std::size_t i = 0; i < draft.groups.size() && i < 32; ++i) {
    access::AclSubject group = access::Group{draft.groups[i].name};
    if (std::find(subjects.begin(), subjects.end(), group) == subjects.end()) {
      subjects.push_back(std::move(group));
    }
  }
  // The base goes through the same conversion as the draft, so the two lists differ only by the
  // edits.
  const admin::AclDraft loaded = admin::new_draft(draft.base);
  const admin::AclSnapshot old_list = admin::snapshot_rules(loaded);
  const admin::AclSnapshot new_list = admin::snapshot_rules(draft);
  // The edited channel, then each subchannel whose list arrived below a checked one.
  std::vector<std::uint32_t> checked = {channel};
  if (parents != nullptr && subchannels != nullptr) {
    // A subchannel counts only if its own list arrived and its parent is already in `checked`, so
    // a refused channel cuts off what lies below it. This single pass needs parents to come before
    // their children.
    for (const parents::SubchannelResult& sub : *subchannels) {
      if (sub.acl && std::find(checked.begin(), checked.end(), sub.parent) != checked.end()) {
        checked.push_back(sub.channel);
      }
    }
  }
  // Without the ancestors' lists the draft alone stands for the tree, evaluated here only.
  const auto tree = [&](bool after, const access::AclSubject& subject) {
    if (parents == nullptr) return draft_tree(after ? draft : loaded, channel, subject);
    return parents::permission_tree(*parents, after ? new_list : old_list, subchannels, subject);
  };
  const auto bits = [&](const PermissionTree& t, const access::AclSubject& subject,
                        std::uint32_t at) {
    // Membership is built anew for each channel, because it carries the channel it is evaluated
    // in.
    const std::uint32_t granted = row_bits(t, membership(subject, at, server), at);
    return at == 0 ? granted : granted & ~kServerWide;
  };
  // One access kind that one subject gains or loses. `here` is the edited channel and `count` the
  // subchannels affected, kept apart for the wording.
  struct Change {
    std::size_t subject = 0;
    std::size_t kind = 0;
    bool now_allowed = false;
    bool here = false;
    std::uint64_t count = 0;
  };
  std::vector<Change> changes;
  for (std::size_t s = 0; s < subjects.size(); ++s) {
    const PermissionTree old_tree = tree(false, subjects[s]);
    const PermissionTree new_tree = tree(true, subjects[s]);
    for (const std::uint32_t at : checked) {
      const std::uint32_t before = bits(old_tree, subjects[s], at);
      const std::uint32_t after = bits(new_tree, subjects[s], at);
      for (std::size_t k = 0; k < kAccessKinds; ++k) {
        const std::uint32_t mask = held_access_mask(k, draft.base.held_permissions);
        // A kind counts as allowed only with its whole mask: Speak without Whisper is not "speak".
        // An empty mask is met both before and after, so it reports no change.
        const bool was = (before & mask) == mask;
        const bool is = (after & mask) == mask;
        if (was == is) continue;
        // The direction is part of the key, so a kind gained in one channel and lost in another
        // gives two entries.
        auto change = std::find_if(changes.begin(), changes.end(), [&](const Change& c) {
          return c.subject == s && c.kind == k && c.now_allowed == is;
        });
        if (change == changes.end()) change = changes.insert(changes.end(), Change{s, k, is});
        if (at == channel) {
          change->here = true;
        } else {
          ++change->count;
        }
      }
    }
  }
  // Changes of one subject in one direction and reach share a line, its words in column order.
  struct Phrase {
    Change first;
    std::vector<std::string_view> words;
  };
  std::vector<Phrase> phrases;
  for (const Change& c : changes) {
    // Reach is compared as `here` plus the number of subchannels. Speak lost here and in one
    // subchannel and write lost in two therefore stay separate lines.
    auto phrase = std::find_if(phrases.begin(), phrases.end(), [&](const Phrase& p) {
      return p.first.subject == c.subject && p.first.now_allowed == c.now_allowed &&
             p.first.here == c.here && p.first.count == c.count;
    });
    if (phrase == phrases.end()) phrase = phrases.insert(phrases.end(), Phrase{c, {}});
    phrase->words.push_back(kWords[c.kind]);
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < phrases.size() && i < 3; ++i) {
    const Phrase& p = phrases[i];
    const access::AclSubject& subject = subjects[p.first.subject];
    // `subjects` holds only Everyone and groups, so the `get` below cannot throw.
    const std::string who = std::holds_alternative<access::Everyone>(subject)
                                ? std::string("Everyone")
                                : group_display_name(std::get<access::Group>(subject).name);
    // Safe to read: a phrase gets its first word right after it is inserted.
    std::string what(p.words.back());
    if (p.words.size() > 1) {
      std::string head;
      // Joins all words but the last with commas; "and" precedes the last, as in "join, speak and
      // write".
      for (std::size_t w = 0; w + 1 < p.words.size(); ++w) {
        head += (head.empty() ? "" : ", ") + std::string(p.words[w]);
      }
      what = fmt::format("{} and {}", head, p.words.back());
    }
    const std::string subs = p.first.count == 1 ? std::string("1 subchannel")
                                                : fmt::format("{} subchannels", p.first.count);
    // A change is recorded with `here` set or a count of at least one, so a zero count can only
    // mean the edited channel.
    const std::string where = p.first.count == 0 ? std::string("here")
                              : p.first.here     ? fmt::format("here and in {}", subs)
                                                 : fmt::format("in {}", subs);
    lines.push_back(fmt::format("{} {} {} {}", who,
                                p.first.now_allowed ? "may now" : "may no longer", what, where));
  }
  if (phrases.size() > 3) lines.push_back(fmt::format("and {} more", phrases.size() - 3));
  return lines;
}

}  // namespace marvek::acl_editor
