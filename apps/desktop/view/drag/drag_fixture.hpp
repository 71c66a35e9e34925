#pragma once

// Tests of the rail tiles, the sidebar rows and the two drags: the Desktop of DesktopFixture
// (real savers, a runtime whose server tasks record the commands they take) drawn by a host
// view in a second headless window, which lays the tiles out as a 72 px rail and the rows in a
// 240 px column, with the rail list and the channel tree as drop targets.

#include <functional>
#include <optional>
#include <vector>

#include "client/tree/tree.hpp"
#include "selection/desktop_fixture.hpp"
#include "ui/ui.hpp"
#include "view/drag/drop_targets.hpp"
#include "view/rows/direct_rows.hpp"
#include "view/rows/user_row.hpp"
#include "view/tile/server_tile.hpp"

namespace marvek::desktop::testing {

struct RowHost {
  ui::Entity<state::Desktop> desktop;
  // The user whose row holds the sidebar's keyboard focus.
  std::uint32_t focused_session = 2;
  ui::AnyElement render(ui::Window& window, ui::Context<RowHost>&) {
    const state::Desktop& d = desktop.read(window.app());
    const ui::WeakEntity<state::Desktop> weak = desktop.downgrade();
    std::optional<std::size_t> selected;
    for (std::size_t i = 0; i < d.client.servers.size(); ++i) {
      if (d.client.servers[i].id == d.client.selected_server) selected = i;
    }
    auto rail = ui::div("server-list")
                    .w(ui::px(72))
                    .h_full()
                    .flex()
                    .flex_col()
                    .overflow_y_scroll()
                    .track_scroll(d.rail_list_state);
    for (const std::size_t row : d.client.order_index) {
      if (row < d.client.servers.size()) {
        rail.child(view::server_tile(d, selected, row, window, weak));
      }
    }
    // The channel tree as the sidebar lays it out: channel rows 32 px, user rows 30 px,
    // listener rows 26 px, 2 px apart, scrolled by the sidebar's list state.
    auto tree = ui::div("channel-tree")
                    .w(ui::px(240))
                    .h_full()
                    .flex()
                    .flex_col()
                    .gap(ui::px(2))
                    .overflow_y_scroll()
                    .track_scroll(d.sidebar_list_state);
    auto direct = ui::div("direct-list").w(ui::px(200)).flex().flex_col();
    if (selected) {
      const auto& entry = d.client.servers[*selected];
      std::optional<client::tree::MovePreview> preview;
      if (d.user_drag && d.user_drag->has_target && d.user_drag->server_id == entry.id) {
        preview = client::tree::MovePreview{d.user_drag->session, d.user_drag->target_channel};
      }
      for (const auto& row : client::tree::build_channel_tree(entry, preview)) {
        if (const auto* c = std::get_if<client::tree::ChannelRow>(&row)) {
          const auto& conversation = entry.conversations[c->conversation_index];
          tree.child(ui::div(ui::ElementId("channel-row", conversation.target.id))
                         .h(ui::px(32))
                         .flex_shrink_0()
                         .child(ui::text(conversation.title)));
        } else if (const auto* u = std::get_if<client::tree::UserRow>(&row)) {
          tree.child(view::user_row(d, *selected, entry.users.at(u->session), u->depth,
                                    u->session == focused_session, window, weak));
        } else {
          tree.child(ui::div().h(ui::px(26)).flex_shrink_0());
        }
      }
      for (auto& row :
           view::direct_rows(d, *selected, d.client.selected_conversation, window, weak)) {
        direct.child(std::move(row));
      }
    }
    return ui::div("host")
        .size_full()
        .flex()
        .flex_row()
        .child(view::rail_list_drop_target(std::move(rail), weak))
        .child(view::tree_drop_target(std::move(tree), weak))
        .child(std::move(direct))
        .child(ui::div("content").flex_1().h_full());
  }
};

class RowsFixture : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    desktop().sidebar_focus_handle = h_.app().focus_handle();
    host_.emplace(h_.open_window<RowHost>({600, 500}, [this](ui::Window&, ui::App& app) {
      return app.new_entity<RowHost>([this](ui::Context<RowHost>&) { return RowHost{desktop_}; });
    }));
  }
  void TearDown() override {
    host_.reset();
    DesktopFixture::TearDown();
  }
  ui::HeadlessWindow& host() { return *host_; }
  ui::Instant now() { return h_.app().now(); }

  std::optional<ui::HeadlessWindow> host_;
};

}  // namespace marvek::desktop::testing
