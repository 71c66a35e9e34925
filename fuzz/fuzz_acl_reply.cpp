// A server's ACL reply as the editor takes it: the body decodes as the Mumble ACL message, turns
// into a snapshot and goes through the editor's checks into a draft. Whatever loads must keep the
// model's promises: a loaded ACL is the draft's base and unmodified, normalising is stable and
// agrees with plain sorting, the comparisons agree with equality of the sorted forms (for the
// same ACL reordered and for one changed id), the save check against the same ACL passes, and a
// table that collects writes back to rules that collect again.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "core/access.hpp"
#include "core/admin.hpp"
#include "session/connection/acl.hpp"
#include "session/proto/control.hpp"

namespace {

using namespace marvek;
using core::admin::AclSnapshot;

void require(bool ok) {
  if (!ok) std::abort();
}

// The comparisons' meaning, written plainly: sorted sets and groups in stable name order.
AclSnapshot reference_normal(AclSnapshot s) {
  for (auto& g : s.groups) {
    for (auto* ids : {&g.add, &g.remove, &g.inherited_members}) {
      std::sort(ids->begin(), ids->end());
      ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    }
  }
  std::stable_sort(s.groups.begin(), s.groups.end(),
                   [](const auto& x, const auto& y) { return x.name < y.name; });
  return s;
}

// The same ACL with groups and lists in reverse order and repeats added; with `change`, the
// first listed id of the first group with members becomes the next id.
AclSnapshot reordered(AclSnapshot s, bool change) {
  std::reverse(s.groups.begin(), s.groups.end());
  bool changed = !change;
  for (auto& g : s.groups) {
    for (auto* ids : {&g.add, &g.remove, &g.inherited_members}) {
      if (ids->empty()) continue;
      if (!changed) {
        const std::uint32_t old = ids->front();
        std::replace(ids->begin(), ids->end(), old, old + 1);
        changed = true;
      }
      std::reverse(ids->begin(), ids->end());
      ids->push_back(ids->back());
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = session::proto::decode_control<session::proto::Acl>(ByteView(data, size));
  if (!decoded) return 0;
  const AclSnapshot acl = session::connection::acl_snapshot(*decoded);

  core::admin::AclEditorModel model;
  model.channel_id = acl.channel_id;
  require(core::admin::begin_request(model, 1, core::admin::AclRequestMode::Load));
  require(!core::admin::accept_reply(model, {1, acl}));
  if (!core::admin::check_server_acl(acl)) {
    require(!model.draft && model.status_is_error);
    return 0;
  }
  require(model.draft && model.draft->base == acl && !core::admin::is_modified(*model.draft));

  const AclSnapshot normal = core::admin::normalize_acl(acl);
  require(core::admin::normalize_acl(normal) == normal);
  require(core::admin::same_server_acl(acl, normal));
  require(core::admin::same_local_settings(acl, normal));
  require(core::admin::local_settings(acl) == core::admin::local_settings(normal));
  require(normal == reference_normal(acl));
  for (const bool change : {false, true}) {
    const AclSnapshot other = reordered(acl, change);
    require(core::admin::same_server_acl(acl, other) ==
            (reference_normal(acl) == reference_normal(other)));
    require(core::admin::same_local_settings(acl, other) ==
            (core::admin::local_settings(acl) == core::admin::local_settings(other)));
  }

  (void)core::access::access_model(acl);
  (void)core::access::channel_node(acl, true, 0);
  (void)core::access::inherited_table(acl.acls);
  for (const auto& rule : acl.acls) {
    if (rule.group) (void)core::access::describe_group(*rule.group);
  }
  if (auto table = core::admin::collect_rules(*model.draft)) {
    const auto rules = core::access::table_rules(*table);
    require(core::access::collect_table(std::span<const core::admin::AclRule>(rules)).has_value());
  }
  (void)core::admin::current_access_mode(*model.draft);

  // Saving what was loaded: the check passes and the editor sends exactly the draft.
  require(core::admin::begin_request(model, 2, core::admin::AclRequestMode::SaveCheck));
  const auto outgoing = core::admin::accept_reply(model, {2, acl});
  require(outgoing && *outgoing == acl);
  (void)session::connection::acl_message(*outgoing);

  // A simple mode that was set is the mode recognised afterwards, whatever password rules the
  // server's ACL held.
  using core::admin::AccessMode;
  for (const AccessMode mode : {AccessMode::Open, AccessMode::MembersOnly, AccessMode::Password,
                                AccessMode::Announcements, AccessMode::Private}) {
    for (const std::string_view password : {std::string_view(), std::string_view("new")}) {
      core::admin::AclDraft draft = *model.draft;
      if (!core::admin::set_access_mode(draft, mode, password)) continue;
      require(draft.rules.size() <= core::admin::kMaxRules);
      require(core::admin::current_access_mode(draft) == mode);
      require(core::admin::has_password_rule(draft) == (mode == AccessMode::Password));
    }
  }
  return 0;
}
