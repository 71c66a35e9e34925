/*
 * Builds the whole environment in SetUp, in an order that matters: profile directories, recording
 * hooks, client runtime, then the window with its Desktop. Tests change the Desktop through run or
 * desktop() and read what reached the runtime through taken and starts. Those records are filled
 * asynchronously, so they are read under a lock and the *_reach helpers wait for them. TearDown
 * releases the Desktop's handles before the runtime itself.
 */
#pragma once

// Tests of the Desktop's own operations: a Desktop as a headless window's root, with a composer,
// a temporary profile (the real savers write there) and a real client runtime whose server tasks
// record the commands and passwords they take.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/actions/test_fixture.hpp"
#include "client/order/order.hpp"
#include "client/tree/tree.hpp"
#include "session/config/servers.hpp"
#include "state/desktop.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::testing {

namespace model = client::client;
namespace native = client::native;
using Connection = model::ServerEntry::Connection;
using model::testing::user;

class DesktopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = session::layout::profile_paths(session::layout::profile_dir_layout(root_.path()));
    std::filesystem::create_directories(profile_.dirs.config);
    std::filesystem::create_directories(profile_.policy_dir);
    auto hooks = native::testing::recording_hooks(observed_);
    // The lambda holds its own share of the record, so a server task can go on writing to it
    // whatever happens to the fixture's pointer.
    hooks.server_task = [taken = taken_](std::unique_ptr<native::ServerTaskInputs> in) {
      return model::testing::taking_task(taken, std::move(in));
    };
    // Called after the default hooks are in place, so what a subclass sets here wins.
    adjust_hooks(hooks);
    auto [rt, receiver] =
        native::start_native_client(rt_, profile_, native::Settings{}, std::move(hooks));
    runtime_ = std::move(rt);
    events_.emplace(std::move(receiver));
    // The builder both keeps the entity in `desktop_` and returns it as the window's root, so
    // tests and window work on the same Desktop.
    w_.emplace(h_.open_window<state::Desktop>({800, 600}, [this](ui::Window&, ui::App& app) {
      desktop_ = app.new_entity<state::Desktop>([this](ui::Context<state::Desktop>& cx) {
        state::Desktop d;
        d.profile = profile_;
        d.client_handle.emplace(runtime_);
        // The Desktop and its client model each hold a handle; TearDown has to release both.
        d.client.handle = d.client_handle;
        d.composer = cx.app().new_entity<ui::kit::TextField>([](auto& fcx) {
          ui::kit::TextFieldOptions options;
          options.id = "composer";
          options.multi_line = true;
          return ui::kit::TextField(fcx, std::move(options));
        });
        // These calls are replaced by recorders: a test sees the request in identity_checks_ or
        // icon_refreshes_, and nothing else happens.
        d.calls.request_identity_check = [this](state::Desktop&, std::size_t row,
                                                std::uint32_t session, bool force) {
          identity_checks_.push_back({row, session, force});
        };
        d.calls.refresh_server_icons = [this](state::Desktop&, ui::Context<state::Desktop>&) {
          ++icon_refreshes_;
        };
        return d;
      });
      return desktop_;
    }));
  }
  // A subclass changes the runtime's task bodies before the runtime starts.
  virtual void adjust_hooks(native::NativeHooks&) {}
  // The handles go first, then the fixture's hold on the entity, then the runtime, so the Desktop
  // no longer has a handle when the fixture gives the runtime up. A subclass that overrides this
  // must still call it.
  void TearDown() override {
    run([](state::Desktop& d, auto&) {
      d.client.handle.reset();
      d.client_handle.reset();
    });
    desktop_ = {};
    runtime_.reset();
  }

  // Gives `f` the Desktop together with its context, which operations need in order to notify or
  // to create entities.
  template <class F>
  void run(F&& f) {
    desktop_.update(h_.app(),
                    [&](state::Desktop& d, ui::Context<state::Desktop>& cx) { f(d, cx); });
  }
  // Reading an entity gives a const reference; the cast lets tests set fields directly. Such a
  // change notifies nobody, so use run where observers matter.
  state::Desktop& desktop() { return const_cast<state::Desktop&>(desktop_.read(h_.app())); }
  model::Client& client() { return desktop().client; }
  ui::Window& window() { return w_->window(); }

  // A saved-server id the servers file accepts, ending in the hexadecimal digit `c`.
  static std::string uid(char c) { return std::string("0f8fad5b-d9cb-469f-a165-70867728950") + c; }

  // The host comes from the last character of the id, so uid('1') gives "1.example" and servers
  // with different endings get different hosts.
  static core::servers::ServerBookmark bookmark(const std::string& id) {
    core::servers::ServerBookmark b;
    b.id = id;
    b.name = "Server " + id;
    b.host = id.substr(id.size() - 1) + ".example";
    b.port = 64738;
    b.username = "tester";
    return b;
  }

  // Appends a saved server; a connecting or connected one has a live connection in the runtime,
  // and a connected one knows the own user "me" (session 1, channel 0).
  model::ServerEntry& add(const core::servers::ServerBookmark& b,
                          Connection state = Connection::Connected) {
    auto& servers = client().servers;
    // The entry is built from the bookmark as a saved server would be. The returned reference
    // points into the client's list, so look the entry up again after adding another server.
    servers.push_back(model::conversations_from_saved(b));
    auto& e = servers.back();
    e.connection = state;
    if (state != Connection::Disconnected) {
      auto generation =
          native::connect_server(*runtime_, native::testing::server(b.id), std::nullopt, false);
      // A failed connect marks the test as failed but does not stop it; the entry then goes on
      // with generation 0.
      EXPECT_TRUE(generation);
      e.generation = generation.value_or(0);
    }
    if (state == Connection::Connected) {
      e.own_session = 1;
      e.users[1] = user(1, "me");
    }
    client::order::normalize_saved_order(client());
    // try_emplace leaves extras alone that a test has already set for this id.
    desktop().server_extras.try_emplace(b.id);
    return e;
  }
  model::ServerEntry& add(const std::string& id, Connection state = Connection::Connected) {
    return add(bookmark(id), state);
  }
  // A channel conversation under `parent`.
  static void channel(model::ServerEntry& e, std::uint32_t id, std::optional<std::uint32_t> parent,
                      std::string title) {
    // One number serves as conversation id, channel id and position: channel 7 becomes
    // conversation 7 at position 7. Ids must therefore differ within a server.
    model::ConversationRecord c;
    c.id = static_cast<std::int32_t>(id);
    c.target = model::ConversationTarget::channel(id);
    c.parent = parent;
    c.title = std::move(title);
    c.position = static_cast<std::int32_t>(id);
    e.conversations.push_back(std::move(c));
    e.channel_ids.insert(id);
  }

  std::string composer_text() { return desktop().composer.read(h_.app()).text(); }
  void type_in_composer(std::string_view text) {
    desktop().composer.update(h_.app(),
                              [&](ui::kit::TextField& f, auto& fcx) { f.set_text(text, fcx); });
  }

  template <class C>
  std::vector<std::pair<std::string, C>> taken() {
    // The server tasks append to the record while tests read it, so the matching commands are
    // copied out under the lock, each with the id of its server.
    std::lock_guard lock(taken_->mutex);
    std::vector<std::pair<std::string, C>> out;
    for (const auto& [id, command] : taken_->commands) {
      if (const auto* c = std::get_if<C>(&command.effective().value)) out.emplace_back(id, *c);
    }
    return out;
  }
  template <class C>
  bool taken_reach(std::size_t n) {
    // Waits for at least `n`, so further commands do not make it fail; check the size of taken()
    // where the exact number matters.
    return native::testing::eventually([&] { return taken<C>().size() >= n; });
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> starts() {
    std::lock_guard lock(taken_->mutex);
    return taken_->starts;
  }
  bool starts_reach(std::size_t n) {
    return native::testing::eventually([&] { return starts().size() >= n; });
  }
  // Reads the list back from disk, not from the client's memory. A read error fails the test with
  // its message and yields an empty list, so the caller can go on.
  std::vector<core::servers::ServerBookmark> saved_file() {
    auto read = session::config::read_servers(profile_);
    EXPECT_TRUE(read) << (read ? "" : read.error().message());
    return read ? *read : std::vector<core::servers::ServerBookmark>{};
  }
  std::filesystem::path servers_file() const {
    return profile_.config / session::config::kServersFile;
  }

  // The arguments of one recorded request_identity_check call; the comparison lets tests match
  // whole lists of them.
  struct IdentityCheck {
    std::size_t row;
    std::uint32_t session;
    bool force;
    friend bool operator==(const IdentityCheck&, const IdentityCheck&) = default;
  };

  // Declared first and so destroyed last: the temporary directory outlives the runtime and the
  // Desktop, which may still use files in it.
  marvek::testing::TempDir root_;
  session::layout::Profile profile_;
  runtime::Runtime rt_;
  std::shared_ptr<native::testing::Observed> observed_ =
      std::make_shared<native::testing::Observed>();
  std::shared_ptr<model::testing::Taken> taken_ = std::make_shared<model::testing::Taken>();
  std::shared_ptr<native::ClientRuntime> runtime_;
  std::optional<native::EventReceiver> events_;
  // Declared before the window and the entity, because both belong to this application and must be
  // destroyed before it.
  ui::HeadlessApp h_;
  std::optional<ui::HeadlessWindow> w_;
  ui::Entity<state::Desktop> desktop_;
  std::vector<IdentityCheck> identity_checks_;
  int icon_refreshes_ = 0;
};

}  // namespace marvek::desktop::testing
