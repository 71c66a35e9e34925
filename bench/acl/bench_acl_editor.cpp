// One frame of the permissions editor's groups panel (elements, layout and paint of a headless
// window) with a group of 8,192 inherited members selected, on a server of 100,000 registered
// accounts, against indexing those accounts alone: the one piece of a frame's work that grows
// with the accounts.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "acl_handlers/cells.hpp"
#include "acl_handlers/editor_view.hpp"
#include "core/admin.hpp"
#include "state/desktop.hpp"
#include "ui/headless.hpp"
#include "view/acl_editor/panels.hpp"

namespace {

namespace ui = marvek::ui;
namespace admin = marvek::core::admin;
namespace acl_editor = marvek::acl_editor;
using marvek::client::client::ServerEntry;
using marvek::desktop::state::AclEditor;
using marvek::desktop::state::Desktop;

constexpr std::uint32_t kAccounts = 100'000;

// Every fourth account without a name; the members start at 95,000, so the last ones have no
// account at all.
ServerEntry accounts_server() {
  ServerEntry e;
  e.id = "bench";
  e.connection = ServerEntry::Connection::Connected;
  e.registered_users.emplace();
  e.registered_users->reserve(kAccounts);
  for (std::uint32_t id = 0; id < kAccounts; ++id) {
    e.registered_users->push_back(
        {id, id % 4 == 0 ? std::nullopt : std::optional("user" + std::to_string(id)), {}, {}});
  }
  return e;
}

std::unique_ptr<AclEditor> editor_with_group(std::int64_t members) {
  admin::AclSnapshot acl;
  acl.channel_id = 5;
  admin::AclGroup team;
  team.name = "team";
  for (std::int64_t i = 0; i < members; ++i) {
    team.inherited_members.push_back(95'000 + static_cast<std::uint32_t>(i));
  }
  acl.groups = {team};
  auto editor = std::make_unique<AclEditor>();
  editor->generation = 1;
  editor->model.channel_id = 5;
  editor->model.draft = admin::new_draft(acl);
  editor->selected_group = editor->model.draft->groups[0].row_id;
  return editor;
}

struct PanelView {
  ui::Entity<Desktop> desktop;
  const AclEditor* editor = nullptr;
  std::shared_ptr<acl_editor::EditorView> record;
  ui::AnyElement render(ui::Window& window, ui::Context<PanelView>& cx) {
    const Desktop& d = desktop.read(cx.app());
    // As the editor's body does: one index of the accounts for the whole frame.
    const acl_editor::AccountNames names(d.client.servers[0]);
    return acl_editor::render_groups_panel(names, *editor, *record, window, desktop.downgrade());
  }
};

void BM_GroupsPanelFrame(benchmark::State& state) {
  ui::HeadlessApp h;
  ui::Entity<Desktop> desktop = h.app().new_entity<Desktop>([&](ui::Context<Desktop>&) {
    Desktop d;
    d.client.servers.push_back(accounts_server());
    return d;
  });
  const std::unique_ptr<AclEditor> editor = editor_with_group(state.range(0));
  auto record = std::make_shared<acl_editor::EditorView>();
  record->editor = editor->generation;
  ui::HeadlessWindow w = h.open_window<PanelView>({1000, 1400}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<PanelView>([&](ui::Context<PanelView>&) {
      return PanelView{desktop, editor.get(), record};
    });
  });
  for (auto _ : state) {
    w.window().refresh();
    w.draw();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GroupsPanelFrame)->Arg(8'192)->Unit(benchmark::kMicrosecond);

void BM_IndexAccounts_Baseline(benchmark::State& state) {
  const ServerEntry e = accounts_server();
  for (auto _ : state) {
    const acl_editor::AccountNames names(e);
    benchmark::DoNotOptimize(names.find(95'001));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IndexAccounts_Baseline)->Arg(8'192)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
