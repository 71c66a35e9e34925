#pragma once

// The permissions editor's two subject pickers, "Add someone: a group or a person" under the
// access table and "Check access for": a query field over the options whose label holds the
// typed text. An option's value is its subject key ("all", "group:{}", "person:{}").

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/surfaces.hpp"
#include "state/desktop.hpp"
#include "ui/kit/text/text_field.hpp"
#include "ui/ui.hpp"

namespace marvek::acl_editor {

// Everyone, registered users, the draft's groups, then the people the server knows (its
// registered accounts, then connected users with an account; by id, the first name of an id
// kept), without the subjects in `shown`.
std::vector<desktop::handlers::PickerOption> add_subject_options(
    const client::client::ServerEntry& server, const core::admin::AclDraft& draft,
    std::span<const core::access::AclSubject> shown);

// The options matching `query` (case-insensitive, ASCII), at most `limit`.
std::vector<desktop::handlers::PickerOption> matching_options(
    std::span<const desktop::handlers::PickerOption> options, std::string_view query,
    std::size_t limit);

using PickAction = std::function<void(desktop::state::Desktop&, std::string_view key,
                                      ui::Context<desktop::state::Desktop>&)>;
// `id` with the field and, once something is typed, the rows "{id}-option-{i}".
ui::AnyElement subject_picker(const std::string& id, std::string_view label,
                              std::span<const desktop::handlers::PickerOption> options,
                              const ui::Entity<ui::kit::TextField>& field, ui::Window& window,
                              ui::App& app, const ui::WeakEntity<desktop::state::Desktop>& weak,
                              PickAction pick);

}  // namespace marvek::acl_editor
