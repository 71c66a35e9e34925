#include "view/acl_editor/subject_picker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "acl_handlers/operations.hpp"
#include "view/notices/buttons.hpp"

namespace marvek::acl_editor {

namespace {

using namespace ui;
using desktop::handlers::PickerOption;

const ThemedColor kOption{rgb(38, 45, 58), rgb(225, 228, 234)};
constexpr std::size_t kShownOptions = 8;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains(std::string_view text, std::string_view query) {
  if (query.empty()) return true;
  if (query.size() > text.size()) return false;
  for (std::size_t i = 0; i + query.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < query.size() && same; ++j) {
      same = lower(text[i + j]) == lower(query[j]);
    }
    if (same) return true;
  }
  return false;
}

std::string key_of(const core::access::AclSubject& subject) {
  if (std::holds_alternative<core::access::Everyone>(subject)) return "all";
  if (const auto* group = std::get_if<core::access::Group>(&subject)) {
    return "group:" + group->name;
  }
  return fmt::format("person:{}", std::get<core::access::Person>(subject).user_id);
}

}  // namespace

std::vector<PickerOption> add_subject_options(const client::client::ServerEntry& server,
                                              const core::admin::AclDraft& draft,
                                              std::span<const core::access::AclSubject> shown) {
  std::vector<PickerOption> options;
  const auto add = [&](const core::access::AclSubject& subject, std::string label) {
    if (std::find(shown.begin(), shown.end(), subject) != shown.end()) return;
    std::string key = key_of(subject);
    if (std::ranges::any_of(options, [&](const PickerOption& o) { return o.value == key; })) {
      return;
    }
    options.push_back({std::move(label), std::move(key)});
  };
  add(core::access::Everyone{}, "Everyone");
  add(core::access::Group{"auth"}, group_display_name("auth"));
  for (const core::admin::AclGroupRow& group : draft.groups) {
    add(core::access::Group{group.name}, "@" + group.name);
  }
  // The registered list first, so its name wins for an id also seen online.
  std::map<std::uint32_t, std::string> people;
  if (server.registered_users) {
    for (const auto& user : *server.registered_users) {
      people.emplace(user.user_id, user.name.value_or(""));
    }
  }
  for (const auto& [session, user] : server.users) {
    if (user.registered_id) people.emplace(*user.registered_id, user.name);
  }
  for (const auto& [id, name] : people) {
    add(core::access::Person{id},
        name.empty() ? fmt::format("#{}", id) : fmt::format("{} (#{})", name, id));
  }
  return options;
}

std::vector<PickerOption> matching_options(std::span<const PickerOption> options,
                                           std::string_view query, std::size_t limit) {
  std::vector<PickerOption> out;
  for (const PickerOption& option : options) {
    if (out.size() == limit) break;
    if (contains(option.label, query)) out.push_back(option);
  }
  return out;
}

AnyElement subject_picker(const std::string& id, std::string_view label,
                          std::span<const PickerOption> options,
                          const Entity<kit::TextField>& field, Window& window, App& app,
                          const WeakEntity<desktop::state::Desktop>& weak, PickAction pick) {
  Div picker = div(ElementId::named(id)).flex().flex_col().gap(px(4)).aria_label(label);
  if (!field) return AnyElement(std::move(picker));
  picker = std::move(picker).child(ui::view(field));
  const std::string& query = field.read(app).text();
  if (query.empty()) return AnyElement(std::move(picker));
  auto shared = std::make_shared<PickAction>(std::move(pick));
  const std::vector<PickerOption> shown = matching_options(options, query, kShownOptions);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::string option_id = fmt::format("{}-option-{}", id, i);
    const std::string value = shown[i].value;
    Div row = div(ElementId::named(option_id))
                  .role(Role::Button)
                  .aria_label(shown[i].label)
                  .cursor_pointer()
                  .padding_x(px(8))
                  .padding_y(px(4))
                  .text_color(kOption)
                  .child(div("button-label").child(shown[i].label));
    picker = std::move(picker).child(desktop::view::three_way(
        std::move(row), ElementId::named(option_id), window, weak,
        [shared, value](desktop::state::Desktop& d, Window&, Context<desktop::state::Desktop>& cx) {
          (*shared)(d, value, cx);
        }));
  }
  return AnyElement(std::move(picker));
}

}  // namespace marvek::acl_editor
