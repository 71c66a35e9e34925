#pragma once

// The options of the permissions editor's two subject pickers, "Add a row" under the access
// table and "Check access for". An option's value is its subject key ("all", "group:{}",
// "person:{}").

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "acl_handlers/editor_view.hpp"
#include "client/client/model.hpp"
#include "core/access.hpp"
#include "core/admin.hpp"
#include "picker/picker.hpp"

namespace marvek::acl_editor {

// Everyone, registered users, the draft's groups, then the people the server knows (its
// registered accounts, then connected users with an account; by id, the first name of an id
// kept), each person "Online" while connected with that account, else "Account"; without the
// subjects in `shown`.
std::vector<desktop::picker::PickerOption> add_subject_options(
    const client::client::ServerEntry& server, const core::admin::AclDraft& draft,
    std::span<const core::access::AclSubject> shown);

// The same options, made again only when what they are made of changed: `memo` keeps the last
// ones with a digest of the accounts, the connected users' accounts and names, the draft's groups
// and `shown`. A server's account list can hold a hundred thousand people, and the editor draws
// both pickers on every frame.
std::shared_ptr<const std::vector<desktop::picker::PickerOption>> subject_options(
    SubjectOptionsMemo& memo, const client::client::ServerEntry& server,
    const core::admin::AclDraft& draft, std::span<const core::access::AclSubject> shown);

}  // namespace marvek::acl_editor
