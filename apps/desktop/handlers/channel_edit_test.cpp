#include "handlers/channel_edit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handlers/dialog_openers.hpp"
#include "session/connection/commands.hpp"
#include "session/connection/events.hpp"
#include "state/apply_events.hpp"
#include "view/dialog/layer_fixture.hpp"

namespace marvek::desktop::dialogs {
namespace {

namespace cmd = session::connection::command;
namespace ev = session::connection::event;
using Cx = ui::Context<state::Desktop>;

class ChannelEditDescription : public testing::LayerFixture {
 protected:
  void settle_frame() {
    window().refresh();
    settle();
  }
  void set(const ui::Entity<ui::kit::TextField>& input, std::string_view text) {
    input.update(h_.app(), [&](ui::kit::TextField& f, auto& fcx) { f.set_text(text, fcx); });
  }
  std::string text_of(const ui::Entity<ui::kit::TextField>& input) {
    return input.read(h_.app()).text();
  }
  state::dialog::ChannelEdit& edit() {
    return std::get<state::dialog::ChannelEdit>(desktop().dialog->kind);
  }
  void open() {
    run([&](state::Desktop& d, Cx& cx) { menus::open_channel_edit(d, 0, 4, cx.app()); });
    settle_frame();
  }
  cmd::EditChannel save() {
    const std::size_t before = taken<cmd::EditChannel>().size();
    EXPECT_TRUE(w().click("save-channel"));
    settle();
    EXPECT_FALSE(desktop().dialog);
    EXPECT_TRUE(taken_reach<cmd::EditChannel>(before + 1));
    const auto sent = taken<cmd::EditChannel>();
    return sent.empty() ? cmd::EditChannel{} : sent.back().second;
  }
  // The server's state of channel 4, through the Desktop's client-event pump.
  void channel_state(std::string description, std::optional<std::string> hash) {
    const auto& entry = desktop().client.servers[0];
    ev::ChannelUpdated update;
    update.channel.id = 4;
    update.channel.parent = 0;
    update.channel.name = "Lobby";
    update.channel.description = std::move(description);
    update.channel.description_hash = std::move(hash);
    client::native::ClientEvent event;
    event.kind = 2;
    event.server_id = entry.id;
    event.generation = entry.generation;
    event.event = session::connection::SessionEvent{std::move(update)};
    std::vector<client::native::ClientEvent> batch;
    batch.push_back(std::move(event));
    run([&](state::Desktop& d, Cx& cx) { d.calls.apply_client_events(d, std::move(batch), cx); });
    settle_frame();
  }
};

TEST_F(ChannelEditDescription, IsATextAreaThatKeepsTheLineBreaksAndTakesEnterAsOne) {
  auto& entry = add(uid('a'));
  channel(entry, 0, std::nullopt, "Root");
  channel(entry, 4, 0, "Lobby");
  entry.conversations.back().description = "First<br>Second";
  open();
  ASSERT_TRUE(edit().description_input.read(h_.app()).options().multi_line);
  EXPECT_EQ(text_of(edit().description_input), "First\nSecond");

  // Enter in the description breaks the line; it neither saves nor closes the dialog.
  edit().description_input.read(h_.app()).focus(window());
  settle();
  EXPECT_TRUE(w().key_down("enter"));
  settle();
  ASSERT_TRUE(desktop().dialog);
  EXPECT_EQ(text_of(edit().description_input), "First\nSecond\n");
  h_.run_until_parked();
  EXPECT_TRUE(taken<cmd::EditChannel>().empty());
  set(edit().description_input, "First\nSecond");

  // Saving for the position alone leaves the description to the server.
  set(edit().position_input, "7");
  cmd::EditChannel sent = save();
  EXPECT_FALSE(sent.description);
  EXPECT_EQ(sent.position, 7);

  // An edited one goes with its paragraphs.
  open();
  set(edit().description_input, "First\nSecond\nThird");
  sent = save();
  EXPECT_EQ(sent.description, "First\nSecond\nThird");
}

TEST_F(ChannelEditDescription, OnlyTheFieldsTheUserChangedAreSent) {
  auto& entry = add(uid('a'));
  channel(entry, 0, std::nullopt, "Root");
  channel(entry, 4, 0, "Lobby");
  auto& lobby = entry.conversations.back();
  lobby.max_users = 10;
  // Markup the plain-text input cannot hold: saved back, it would lose the address or the image.
  const std::vector<std::pair<std::string, std::string>> descriptions{
      {"<a href=\"https://x\">site</a>", "site"},
      {"<img src=\"data:image/png;base64,AAAA\">", ""},
  };
  for (const auto& [description, shown] : descriptions) {
    lobby.title = "Lobby";
    lobby.description = description;
    open();
    EXPECT_EQ(text_of(edit().description_input), shown);
    set(edit().position_input, "9");
    // Another admin renames the channel and changes its limit while the editor is open.
    lobby.title = "Hall";
    lobby.max_users = 20;
    const cmd::EditChannel sent = save();
    EXPECT_EQ(sent.position, 9) << description;
    EXPECT_FALSE(sent.description) << description;
    EXPECT_FALSE(sent.name) << description;
    EXPECT_FALSE(sent.max_users) << description;
  }

  // What the user changed goes, as typed.
  open();
  set(edit().name_input, " Hall 2 ");
  set(edit().description_input, "site and more");
  set(edit().max_users_input, "0");
  const cmd::EditChannel sent = save();
  EXPECT_EQ(sent.name, "Hall 2");
  EXPECT_EQ(sent.description, "site and more");
  EXPECT_EQ(sent.max_users, 0u);
  EXPECT_FALSE(sent.position);
}

TEST_F(ChannelEditDescription, TheSaveGoesOutBoundToTheEditedChannel) {
  auto& entry = add(uid('a'));
  channel(entry, 0, std::nullopt, "Root");
  channel(entry, 4, 0, "Lobby");
  entry.conversations.back().description_version = 504;
  open();
  set(edit().name_input, "Hall");
  EXPECT_EQ(save().name, "Hall");
  std::optional<session::connection::ScopeSnapshot> scope;
  {
    std::lock_guard lock(taken_->mutex);
    for (const auto& [id, command] : taken_->commands) {
      const auto* scoped = std::get_if<cmd::Scoped>(&command.value);
      if (scoped != nullptr && std::holds_alternative<cmd::EditChannel>(scoped->inner->value)) {
        scope = scoped->snapshot;
      }
    }
  }
  ASSERT_TRUE(scope) << "the edit went out unscoped";
  EXPECT_NE(std::ranges::find(scope->channels, std::pair<std::uint32_t, std::uint64_t>{4, 504}),
            scope->channels.end());
}

TEST_F(ChannelEditDescription, OnlyAHashIsFilledInWhenItComesAndIsNeverSentUnseen) {
  auto& entry = add(uid('a'));
  channel(entry, 0, std::nullopt, "Root");
  channel(entry, 4, 0, "Lobby");
  // A long description: the server sent its hash only.
  auto& cache = client().channel_cache[entry.id];
  cache.generation = entry.generation;
  cache.channels[4] = {std::string(40, 'a'), 0, false};
  auto batches = std::make_shared<int>(0);
  run([&](state::Desktop& d, Cx&) {
    d.calls.apply_client_events =
        [batches](state::Desktop& s, std::vector<client::native::ClientEvent>&& batch, Cx& cx) {
          ++*batches;
          state::apply_client_events(s, std::move(batch), cx);
        };
    install_channel_edit_intake(d.calls);
  });

  // Saved before it came: the description is left out, the rest goes.
  open();
  EXPECT_EQ(text_of(edit().description_input), "");
  ASSERT_TRUE(taken_reach<cmd::RequestBlobs>(1));
  set(edit().position_input, "7");
  cmd::EditChannel sent = save();
  EXPECT_FALSE(sent.description);
  EXPECT_EQ(sent.position, 7);

  // It comes while the editor is open: the untouched input shows it, and saved untouched it
  // stays the server's.
  open();
  channel_state("<b>Long</b> text", std::string(40, 'a'));
  EXPECT_EQ(*batches, 1);
  EXPECT_EQ(text_of(edit().description_input), "Long text");
  sent = save();
  EXPECT_FALSE(sent.description);

  // What the user typed stands when the description comes.
  channel_state("", std::string(40, 'b'));  // changed elsewhere: only the hash again
  open();
  EXPECT_EQ(text_of(edit().description_input), "");
  set(edit().description_input, "Mine");
  channel_state("<i>Theirs</i>", std::string(40, 'b'));
  EXPECT_EQ(text_of(edit().description_input), "Mine");
  sent = save();
  EXPECT_EQ(sent.description, "Mine");

  // A shown description that changes elsewhere to one only hashed is not written back.
  open();
  EXPECT_EQ(text_of(edit().description_input), "Theirs");
  channel_state("", std::string(40, 'c'));
  EXPECT_EQ(text_of(edit().description_input), "Theirs");
  sent = save();
  EXPECT_FALSE(sent.description);
  EXPECT_EQ(*batches, 4);
}

}  // namespace
}  // namespace marvek::desktop::dialogs
