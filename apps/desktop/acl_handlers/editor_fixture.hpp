#pragma once

// The permissions editor's test Desktop: a connected server "alpha" and the editor of generation
// 3 on channel 5, loaded with three rules and two groups unless a test asks otherwise.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "acl_handlers/handlers.hpp"
#include "testing/origins.hpp"
#include "ui/headless.hpp"

namespace marvek::acl_editor::fixture {

namespace admin = core::admin;
inline constexpr std::uint64_t kGen = 3;

inline admin::AclSnapshot three_rules() {
  admin::AclSnapshot acl;
  acl.channel_id = 5;
  acl.acls = {admin::group_rule("all", 0x4, 0), admin::group_rule("team", 0x8, 0),
              admin::user_rule(9, 0x200, 0)};
  admin::AclGroup team;
  team.name = "team";
  team.add = {1, 2};
  team.inherited_members = {10, 11, 12, 13, 14, 15, 16};
  admin::AclGroup staff;
  staff.name = "staff";
  acl.groups = {staff, team};
  return acl;
}

// A Desktop with a connected server "alpha" and the permissions editor of generation 3 on
// channel 5, loaded with `acl` when given.
class AclHandlers : public ::testing::Test {
 protected:
  void open(std::optional<admin::AclSnapshot> acl = three_rules()) {
    desktop_ = h_.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
      state::Desktop d;
      client::client::ServerEntry entry;
      entry.id = "alpha";
      entry.generation = 7;
      entry.connection = client::client::ServerEntry::Connection::Connected;
      entry.own_session = 1;
      entry.users[1].session = 1;
      entry.users[1].stamp = 101;
      d.client.servers.push_back(std::move(entry));
      auto editor = std::make_unique<state::AclEditor>();
      editor->generation = kGen;
      editor->model.channel_id = 5;
      if (acl) editor->model.draft = admin::new_draft(*acl);
      d.dialog = state::Dialog{desktop::testing::origin_for(d, "alpha"),
                               state::dialog::ChannelPermissions{5, std::move(editor)}};
      return d;
    });
  }
  void SetUp() override { open(); }
  template <class F>
  auto with(F f) {
    using R = decltype(f(std::declval<state::Desktop&>(), std::declval<Cx&>()));
    // The helpers below read the Desktop being updated through `live_`.
    if constexpr (std::is_void_v<R>) {
      desktop_.update(h_.app(), [&](state::Desktop& d, Cx& cx) {
        live_ = &d;
        f(d, cx);
        live_ = nullptr;
      });
    } else {
      R r{};
      desktop_.update(h_.app(), [&](state::Desktop& d, Cx& cx) {
        live_ = &d;
        r = f(d, cx);
        live_ = nullptr;
      });
      return r;
    }
  }
  state::Desktop& d() {
    return live_ ? *live_ : const_cast<state::Desktop&>(desktop_.read(h_.app()));
  }
  state::AclEditor& ed() {
    return *std::get<state::dialog::ChannelPermissions>(d().dialog->kind).editor;
  }
  admin::AclDraft& draft() { return *ed().model.draft; }
  std::uint64_t rule_row(std::size_t i) { return draft().rules[i].row_id; }
  std::uint64_t group_row(std::size_t i) { return draft().groups[i].row_id; }
  bool rule_key(std::string_view key) {
    return with([&](auto& d, auto& cx) { return rule_list_key(d, kGen, key, cx); });
  }

  ui::HeadlessApp h_;
  ui::Entity<state::Desktop> desktop_;
  state::Desktop* live_ = nullptr;
};

// The text of the tooltip that resting on `id` shows in a view harness, with the pointer gone
// again afterwards.
template <class Harness>
std::string tooltip_of(Harness& view, std::string_view id) {
  EXPECT_TRUE(view.w().hover(id)) << id;
  view.h().advance_clock(ui::kTooltipDelay + std::chrono::milliseconds(10));
  view.settle();
  auto tip = view.w().find("tooltip");
  std::string text = tip ? tip->text : std::string();
  view.w().mouse_exit();
  view.settle();
  return text;
}

}  // namespace marvek::acl_editor::fixture
