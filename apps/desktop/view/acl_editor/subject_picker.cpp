#include "view/acl_editor/subject_picker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "acl_handlers/operations.hpp"

namespace marvek::acl_editor {

namespace {

using desktop::picker::PickerOption;

std::string key_of(const core::access::AclSubject& subject) {
  if (std::holds_alternative<core::access::Everyone>(subject)) return "all";
  if (const auto* group = std::get_if<core::access::Group>(&subject)) {
    return "group:" + group->name;
  }
  return fmt::format("person:{}", std::get<core::access::Person>(subject).user_id);
}

// A running digest of the options' inputs; each value is mixed in with its length or kind, so
// that neighbouring values cannot run into each other.
class Digest {
 public:
  void add(std::uint64_t v) { value_ = (std::rotl(value_, 23) ^ v) * 0x9E3779B97F4A7C15ull; }
  void add(std::string_view text) {
    add(text.size());
    add(std::hash<std::string_view>{}(text));
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xCBF29CE484222325ull;
};

std::uint64_t digest_of(const client::client::ServerEntry& server,
                        const core::admin::AclDraft& draft,
                        std::span<const core::access::AclSubject> shown) {
  Digest d;
  d.add(shown.size());
  for (const core::access::AclSubject& subject : shown) {
    d.add(subject.index());
    if (const auto* group = std::get_if<core::access::Group>(&subject)) d.add(group->name);
    if (const auto* person = std::get_if<core::access::Person>(&subject)) d.add(person->user_id);
  }
  d.add(draft.groups.size());
  for (const core::admin::AclGroupRow& group : draft.groups) d.add(group.name);
  d.add(server.registered_users ? server.registered_users->size() + 1 : 0);
  if (server.registered_users) {
    for (const auto& user : *server.registered_users) {
      d.add(user.user_id);
      d.add(user.name ? user.name->size() + 1 : 0);
      if (user.name) d.add(*user.name);
    }
  }
  for (const auto& [session, user] : server.users) {
    if (!user.registered_id) continue;
    d.add(*user.registered_id);
    d.add(user.name);
  }
  return d.value();
}

}  // namespace

std::vector<PickerOption> add_subject_options(const client::client::ServerEntry& server,
                                              const core::admin::AclDraft& draft,
                                              std::span<const core::access::AclSubject> shown) {
  std::vector<PickerOption> options;
  // A server's account list can hold a hundred thousand people and the table thousands of rows:
  // what is shown or offered already is found by its key, which names one subject.
  std::unordered_set<std::string> taken;
  for (const core::access::AclSubject& subject : shown) taken.insert(key_of(subject));
  const auto add = [&](const core::access::AclSubject& subject, std::string label,
                       std::string_view detail) {
    std::string key = key_of(subject);
    if (!taken.insert(key).second) return;
    options.push_back({std::move(key), std::move(label), {}, detail});
  };
  add(core::access::Everyone{}, "Everyone", "Without an account");
  add(core::access::Group{"auth"}, group_display_name("auth"), "Built-in group");
  for (const core::admin::AclGroupRow& group : draft.groups) {
    add(core::access::Group{group.name}, "@" + group.name, "Group");
  }
  // The registered list first, so its name wins for an id also seen online.
  std::map<std::uint32_t, std::string> people;
  if (server.registered_users) {
    for (const auto& user : *server.registered_users) {
      people.emplace(user.user_id, user.name.value_or(""));
    }
  }
  std::unordered_set<std::uint32_t> online_ids;
  for (const auto& [session, user] : server.users) {
    if (user.registered_id) {
      people.emplace(*user.registered_id, user.name);
      online_ids.insert(*user.registered_id);
    }
  }
  for (const auto& [id, name] : people) {
    const bool online = online_ids.contains(id);
    // An account without a name could not be typed for; its id stands in.
    add(core::access::Person{id}, name.empty() ? fmt::format("#{}", id) : name,
        online ? "Online" : "Account");
  }
  return options;
}

std::shared_ptr<const std::vector<PickerOption>> subject_options(
    SubjectOptionsMemo& memo, const client::client::ServerEntry& server,
    const core::admin::AclDraft& draft, std::span<const core::access::AclSubject> shown) {
  const std::uint64_t digest = digest_of(server, draft, shown);
  if (!memo.options || memo.digest != digest) {
    memo.options = std::make_shared<const std::vector<PickerOption>>(
        add_subject_options(server, draft, shown));
    memo.digest = digest;
  }
  return memo.options;
}

}  // namespace marvek::acl_editor
