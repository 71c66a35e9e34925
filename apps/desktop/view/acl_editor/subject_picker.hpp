#pragma once

// The options of the permissions editor's two subject pickers, "Add a row" under the access
// table and "Check access for". An option's value is its subject key ("all", "group:{}",
// "person:{}").

#include <span>
#include <vector>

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

}  // namespace marvek::acl_editor
