#include "servers/server_dialog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "client/actions/server.hpp"
#include "client/conversation/conversation.hpp"
#include "compose/completions.hpp"
#include "selection/desktop_fixture.hpp"
#include "selection/links.hpp"
#include "selection/selection.hpp"
#include "session/policy/store.hpp"
#include "transfer/offers.hpp"

namespace marvek::desktop {
namespace {

namespace fs = std::filesystem;
using testing::Connection;
using testing::DesktopFixture;
using Field = ui::Entity<ui::kit::TextField>;

class ServerDialog : public DesktopFixture {
 protected:
  void open(std::optional<std::size_t> row) {
    run([&](auto& d, auto& cx) { state::open_server_dialog(d, row, window(), cx); });
  }
  void save() {
    run([](auto& d, auto& cx) { state::save_server_dialog(d, cx); });
  }
  servers::ServerDialog& dialog() { return *desktop().server_dialog; }
  // As the user types: the field reports the change.
  void type(const Field& field, std::string_view text) {
    field.update(h_.app(), [&](ui::kit::TextField& f, auto& fcx) {
      f.select_all(fcx);
      if (text.empty()) {
        f.edit(fcx, [](ui::TextModel& m) { m.set_text(""); });
      } else {
        f.replace_selection(text, fcx);
      }
    });
  }
  std::string text(const Field& field) { return field.read(h_.app()).text(); }
  void fill(std::string_view address, std::string_view port, std::string_view name = "",
            std::string_view username = "tester") {
    type(dialog().address_input, address);
    type(dialog().port_input, port);
    type(dialog().name_input, name);
    type(dialog().username_input, username);
  }
  bool focused(const Field& field) {
    return window().focused() == field.read(h_.app()).focus_handle().id();
  }
  // A message queued for the conversation of server 'a', and a file offered there whose later
  // codes would be posted; the offers' entries.
  std::shared_ptr<compose::TransferEntries> queue_and_offer(std::int32_t conversation) {
    compose::PendingSend queued;
    queued.server_key = uid('a');
    queued.conversation = conversation;
    desktop().outgoing_queue.push_back(std::move(queued));
    auto entries = std::make_shared<compose::TransferEntries>();
    run([&](auto& d, auto&) {
      d.calls.offer_files = transfer::OfferFilesCall{entries, nullptr};
      transfer::install_transfers(d.calls);
    });
    compose::OfferEntry offer;
    offer.id = 1;
    offer.conversation = {uid('a'), conversation};
    offer.code = "1-alpha-beta";
    offer.announced = true;
    entries->offers.push_back(std::move(offer));
    return entries;
  }
};

TEST_F(ServerDialog, PortAndAddressRules) {
  const char* bad_ports[] = {"64738 ", "-1", "+", "", "65536", "1+2", "0x10"};
  for (const char* port : bad_ports) {
    open(std::nullopt);
    fill("voice.example", port);
    save();
    ASSERT_TRUE(desktop().server_dialog) << port;
    EXPECT_EQ(dialog().error, "Enter a port from 1 to 65535.") << '"' << port << '"';
  }
  open(std::nullopt);
  fill("voice.example", "0");
  save();
  EXPECT_EQ(dialog().error, "Enter a hostname or IP address and a port from 1 to 65535.");
  EXPECT_TRUE(client().servers.empty());
  EXPECT_FALSE(fs::exists(servers_file()));

  fill("[FE80::1]", "+123", "   ");
  save();
  EXPECT_FALSE(desktop().server_dialog);
  const auto saved = saved_file();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].host, "fe80::1");
  EXPECT_EQ(saved[0].port, 123);
  EXPECT_EQ(saved[0].name, "FE80::1");  // a blank name takes the address as typed
  ASSERT_EQ(client().servers.size(), 1u);
  EXPECT_EQ(client().selected_server, saved[0].id);
  EXPECT_EQ(client().servers[0].connection, Connection::Connecting);
  EXPECT_TRUE(desktop().server_extras.contains(saved[0].id));
  ASSERT_TRUE(starts_reach(1));
  EXPECT_EQ(starts()[0], (std::pair<std::string, std::optional<std::string>>{saved[0].id, {}}));
}

TEST(ServerPortText, LeadingZerosDoNotCountAgainstTheRange) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"064738", 64738},
      {"+00080", 80},
      {"000000000000000000000000000001", 1},
      {"000000000000000000000000065536", std::nullopt},
      {"999999999999999999999999999999", std::nullopt},  // never wraps into range
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(state::parse_port(text), port) << text;
}

TEST_F(ServerDialog, TheNameFollowsTheAddressUntilTheUserNamesIt) {
  open(std::nullopt);
  EXPECT_TRUE(focused(dialog().address_input));
  EXPECT_EQ(text(dialog().port_input), "64738");
  type(dialog().address_input, "voice");
  EXPECT_EQ(text(dialog().name_input), "voice");
  type(dialog().address_input, "voice.example");
  EXPECT_EQ(text(dialog().name_input), "voice.example");
  type(dialog().name_input, "Friends");
  type(dialog().address_input, "other.example");
  EXPECT_EQ(text(dialog().name_input), "Friends");
  type(dialog().name_input, " ");
  type(dialog().address_input, "third.example");
  EXPECT_EQ(text(dialog().name_input), "third.example");
}

TEST_F(ServerDialog, TheEditMatrix) {
  auto pinned = bookmark(uid('a'));
  pinned.certificate_sha256 = std::string(64, 'a');
  pinned.cached_channels = {{5, 0, "Five", 0}};
  pinned.icon = core::servers::ServerIcon{1, 1, "AAAAAA=="};
  pinned.icon_checked_ms = 77;
  add(pinned, Connection::Connected);
  add(uid('b'), Connection::Disconnected);
  const std::uint64_t generation = client().servers[0].generation;
  ASSERT_TRUE(starts_reach(1));

  // A new name on a connected server: in place, no reconnection.
  open(0);
  type(dialog().name_input, "Renamed");
  save();
  EXPECT_FALSE(desktop().server_dialog);
  EXPECT_EQ(client().servers[0].name, "Renamed");
  EXPECT_EQ(client().servers[0].generation, generation);
  EXPECT_EQ(saved_file().at(0).name, "Renamed");
  EXPECT_EQ(saved_file().at(0).certificate_sha256, pinned.certificate_sha256);

  // A password on the same connected server reconnects with it; the file never holds it.
  open(0);
  type(dialog().password_input, "s3cret-pass");
  save();
  ASSERT_TRUE(starts_reach(2));
  EXPECT_EQ(starts()[1].second, "s3cret-pass");
  EXPECT_NE(client().servers[0].generation, generation);
  std::ifstream in(servers_file());
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file.find("s3cret-pass"), std::string::npos);

  // Another username at the same address, as after "Username already in use", connects with the
  // password kept for the server: it was typed seconds before, and the dialog shows none.
  open(0);
  type(dialog().username_input, "tester2");
  save();
  ASSERT_TRUE(starts_reach(3));
  EXPECT_EQ(starts()[2],
            (std::pair<std::string, std::optional<std::string>>{uid('a'), "s3cret-pass"}));

  // A disconnected server reconnects on any edit.
  open(1);
  type(dialog().name_input, "Bee");
  save();
  ASSERT_TRUE(starts_reach(4));
  EXPECT_EQ(starts()[3].first, uid('b'));

  // A new port drops the pin, the icon and the caches; with no password typed it connects
  // without one, never with the one given for the old address.
  open(0);
  type(dialog().port_input, "64739");
  save();
  ASSERT_TRUE(starts_reach(5));
  EXPECT_EQ(starts()[4], (std::pair<std::string, std::optional<std::string>>{uid('a'), {}}));
  const auto changed = saved_file().at(0);
  EXPECT_EQ(changed.id, uid('a'));
  EXPECT_EQ(changed.port, 64739);
  EXPECT_FALSE(changed.certificate_sha256);
  EXPECT_FALSE(changed.icon);
  EXPECT_TRUE(changed.cached_channels.empty());

  // An edit whose server went away meanwhile is kept as a new server and not connected.
  open(1);
  run([](auto& d, auto&) {
    client::client::remove_server(d.client, uid('b'));
    client::order::normalize_saved_order(d.client);
  });
  type(dialog().name_input, "Orphan");
  save();
  ASSERT_EQ(client().servers.size(), 2u);
  EXPECT_NE(client().servers[1].id, uid('b'));
  EXPECT_EQ(client().servers[1].name, "Orphan");
  EXPECT_EQ(client().servers[1].connection, Connection::Disconnected);
}

// Direct conversation ids are handed out again from -1 after an edit rebuilt the entry: what the
// desktop kept for the old one must not turn up in the next person's conversation.
TEST_F(ServerDialog, AnEditThatRebuildsTheEntryLeavesNoDirectDraftForTheNextPerson) {
  add(uid('a'), Connection::Connected);
  const auto direct = [this](std::string name, std::uint32_t session) {
    run([&](auto& d, auto& cx) {
      auto& e = d.client.servers[0];
      const std::int32_t id = client::conversation::free_direct_id(e.conversations);
      e.conversations.push_back(client::conversation::new_direct(
          name, client::client::ConversationTarget::user(session), "direct:" + name, id));
      state::open_conversation(d, 0, id, cx);
    });
  };
  run([](auto& d, auto& cx) { state::open_conversation(d, 0, 0, cx); });
  type_in_composer("for the channel");
  direct("alice", 9);
  ASSERT_EQ(client().selected_conversation, -1);
  type_in_composer("for alice");
  desktop().composer_attachments[{uid('a'), -1}].push_back({});
  desktop().composer_notice = compose::ComposerNotice{uid('a'), -1, "not sent"};
  // A message queued for alice, and a file offered to her.
  const auto entries = queue_and_offer(-1);

  open(0);
  type(dialog().username_input, "someone-else");
  save();
  EXPECT_TRUE(desktop().outgoing_queue.empty());
  EXPECT_TRUE(entries->offers.at(0).ended);
  EXPECT_TRUE(entries->notice_queue.empty()) << "no withdrawal goes to the number's next owner";
  ASSERT_FALSE(desktop().server_dialog);
  EXPECT_EQ(composer_text(), "for the channel");  // a channel keeps its draft

  direct("bob", 10);
  ASSERT_EQ(client().selected_conversation, -1);
  EXPECT_EQ(composer_text(), "");
  EXPECT_FALSE(desktop().composer_attachments.contains({uid('a'), -1}));
  EXPECT_FALSE(desktop().composer_notice);
}

// Another address is another server: a message queued for the old one's channel and a file
// offered there end with the edit, or they would reach the channel of that number over there.
TEST_F(ServerDialog, AnEditToAnotherAddressEndsWhatWaitedInItsChannels) {
  add(uid('a'), Connection::Disconnected);
  const auto entries = queue_and_offer(0);
  // The old address's downgrade banner and version policy.
  desktop().notices.servers[uid('a')].downgrade_notice = "This server offers less security.";
  desktop().notices.servers[uid('a')].client_update.emplace();

  open(0);
  type(dialog().port_input, "64739");
  save();
  ASSERT_FALSE(desktop().server_dialog);
  EXPECT_FALSE(desktop().notices.servers.contains(uid('a')));
  EXPECT_TRUE(desktop().outgoing_queue.empty());
  EXPECT_TRUE(entries->offers.at(0).ended);
  EXPECT_TRUE(entries->notice_queue.empty());
}

// A removed server leaves nothing that waits for it: an edit of one of its messages, queued
// messages (their staged copies deleted) and the send awaiting its echo, which held back others.
TEST_F(ServerDialog, RemovingAServerEndsWhatWaitedForIt) {
  add(uid('a'), Connection::Connected);
  add(uid('b'), Connection::Connected);
  run([](auto& d, auto& cx) { state::open_conversation(d, 0, 0, cx); });
  desktop().editing = selection::EditingDraft{std::string("draft"), uid('a'), 5, 0, 0, {}};
  const fs::path staged = desktop().profile.dirs.state / "offers" / "1-2";
  fs::create_directories(staged.parent_path());
  std::ofstream(staged) << "image";
  compose::PendingSend queued;
  queued.server_key = uid('a');
  queued.attachments.push_back({1, attachments::FileAttachment{"a.png", staged, 5, true}});
  desktop().outgoing_queue.push_back(std::move(queued));
  compose::PendingSend other;
  other.server_key = uid('b');
  desktop().outgoing_queue.push_back(std::move(other));
  using Awaiting = client::client::PendingSend;
  client().pending_send = Awaiting{Awaiting::AwaitingAck{1}, uid('a'), {}, {}, 0};

  open(0);
  run([](auto& d, auto& cx) { state::remove_server(d, cx); });
  ASSERT_EQ(client().servers.size(), 1u);
  EXPECT_EQ(client().selected_server, uid('b'));
  EXPECT_FALSE(desktop().editing);
  ASSERT_EQ(desktop().outgoing_queue.size(), 1u);
  EXPECT_EQ(desktop().outgoing_queue.front().server_key, uid('b'));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(client().pending_send);
}

TEST_F(ServerDialog, AManagedServerTakesOnlyAPassword) {
  auto managed = bookmark(uid('d'));
  managed.managed = true;
  add(managed, Connection::Connected);
  ASSERT_TRUE(starts_reach(1));
  open(0);
  EXPECT_TRUE(focused(dialog().password_input));
  type(dialog().name_input, "Mine now");
  type(dialog().address_input, "elsewhere.example");
  save();
  EXPECT_EQ(client().servers[0].bookmark, managed);
  EXPECT_EQ(starts().size(), 1u);
  open(0);
  type(dialog().password_input, "pw");
  save();
  ASSERT_TRUE(starts_reach(2));
  EXPECT_EQ(client().servers[0].bookmark.host, managed.host);
  // Managed servers cannot be removed.
  open(0);
  run([](auto& d, auto& cx) { state::remove_server(d, cx); });
  EXPECT_EQ(client().servers.size(), 1u);
}

TEST_F(ServerDialog, AFailedWriteKeepsTheDialogAndTheModel) {
  add(uid('a'), Connection::Disconnected);
  fs::create_directories(servers_file() / "blocker");
  open(std::nullopt);
  fill("new.example", "64738");
  save();
  ASSERT_TRUE(desktop().server_dialog);
  ASSERT_TRUE(dialog().error);
  EXPECT_FALSE(dialog().error->empty());
  EXPECT_EQ(client().servers.size(), 1u);

  open(0);
  run([](auto& d, auto& cx) { state::remove_server(d, cx); });
  EXPECT_EQ(client().servers.size(), 1u);
  ASSERT_TRUE(desktop().status_message);

  fs::remove_all(servers_file());
  add(uid('b'), Connection::Disconnected);
  open(0);
  run([](auto& d, auto& cx) { state::remove_server(d, cx); });
  ASSERT_EQ(client().servers.size(), 1u);
  EXPECT_EQ(client().selected_server, uid('b'));
  EXPECT_FALSE(desktop().server_extras.contains(uid('a')));
  open(0);
  run([](auto& d, auto& cx) { state::remove_server(d, cx); });
  EXPECT_TRUE(client().servers.empty());
  EXPECT_FALSE(client().selected_server);
  EXPECT_TRUE(saved_file().empty());
}

// A connected server keeps its connection through a rename, and its old name through a rename
// that cannot be saved: a later save of the list would otherwise write it all the same.
TEST_F(ServerDialog, ARenameThatCannotBeSavedChangesNothing) {
  add(uid('a'), Connection::Connected);
  fs::create_directories(servers_file() / "blocker");
  open(0);
  type(dialog().name_input, "Renamed");
  save();
  ASSERT_TRUE(desktop().server_dialog);
  ASSERT_TRUE(dialog().error);
  EXPECT_EQ(client().servers[0].name, "Server " + uid('a'));
  EXPECT_EQ(client().servers[0].bookmark.name, "Server " + uid('a'));

  fs::remove_all(servers_file());
  save();
  EXPECT_FALSE(desktop().server_dialog);
  EXPECT_EQ(client().servers[0].name, "Renamed");
  EXPECT_EQ(client().servers[0].connection, Connection::Connected);
}

TEST_F(ServerDialog, AnUnknownLinkOpensTheAddDialogAndSavingItPinsTheLinksCertificate) {
  core::connect::ConnectTarget link;
  link.host = "invite.example";
  link.port = 0;
  link.certificate_sha256 = std::string(64, 'b');
  link.password = "link-pass";
  run([&](auto& d, auto& cx) { state::open_server_link(d, link, window(), cx); });
  ASSERT_TRUE(desktop().server_dialog);
  EXPECT_EQ(text(dialog().address_input), "invite.example");
  EXPECT_EQ(text(dialog().port_input), "0");
  EXPECT_TRUE(focused(dialog().username_input));
  // Its layer shows with it; a saved dialog takes the layer along, which would otherwise hold
  // the window's modal gate shut.
  EXPECT_TRUE(desktop().root_view.layers.server_dialog);
  ASSERT_TRUE(dialog().link_target);
  EXPECT_FALSE(dialog().link_target->target.password);  // kept apart, as a secret

  type(dialog().port_input, "64738");
  type(dialog().username_input, "me");
  save();
  EXPECT_FALSE(desktop().server_dialog);
  EXPECT_FALSE(desktop().root_view.layers.server_dialog);
  // The dialog changed the port: the link's pin is not for this server.
  EXPECT_FALSE(saved_file().at(0).certificate_sha256);

  link.port = 64738;
  run([&](auto& d, auto& cx) { state::open_server_link(d, link, window(), cx); });
  // The saved server matches now: it is opened, not the dialog.
  EXPECT_FALSE(desktop().server_dialog);
  link.host = "second.example";
  run([&](auto& d, auto& cx) { state::open_server_link(d, link, window(), cx); });
  type(dialog().username_input, "me");
  save();
  const auto saved = saved_file();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].certificate_sha256, std::string(64, 'b'));
  ASSERT_TRUE(starts_reach(3));
  // Both went with the link's password: the matching saved server, through the link, and the
  // one just added. Server tasks record their starts in any order.
  const auto all = starts();
  const auto with_link_password = [&](const std::string& id) {
    return std::count(all.begin(), all.end(),
                      std::pair<std::string, std::optional<std::string>>{id, "link-pass"});
  };
  EXPECT_GE(with_link_password(saved[0].id), 1);
  EXPECT_EQ(with_link_password(saved[1].id), 1);
}

TEST_F(ServerDialog, AClickedLinkNeverPinsNorAddsAServerByItself) {
  auto saved = bookmark(uid('a'));
  saved.certificate_sha256 = std::string(64, 'a');
  add(saved, Connection::Disconnected);
  core::connect::ConnectTarget link;
  link.host = saved.host;
  link.port = saved.port;
  link.username = "tester";
  link.certificate_sha256 = std::string(64, 'c');
  run([&](auto& d, auto& cx) { state::open_clicked_server_link(d, link, window(), cx); });
  EXPECT_EQ(client().servers[0].bookmark.certificate_sha256, saved.certificate_sha256);
  EXPECT_EQ(client().selected_server, uid('a'));

  // A new server with a user name: the add dialog, pre-filled, nothing added or connected.
  link.host = "stranger.example";
  const auto before = starts().size();
  run([&](auto& d, auto& cx) { state::open_clicked_server_link(d, link, window(), cx); });
  ASSERT_TRUE(desktop().server_dialog);
  EXPECT_EQ(client().servers.size(), 1u);
  EXPECT_EQ(text(dialog().username_input), "tester");
  save();
  ASSERT_EQ(client().servers.size(), 2u);
  EXPECT_FALSE(client().servers[1].bookmark.certificate_sha256);
  ASSERT_TRUE(starts_reach(before + 1));
}

TEST_F(ServerDialog, AClickedLinkRecordsAProtocolDemandOnlyForAServerTheUserAdds) {
  const auto demand = [&](const std::string& host) {
    auto store = session::policy::load(desktop().profile.policy_dir);
    EXPECT_TRUE(store);
    return store && session::policy::lookup(*store, host, 64738).marvek;
  };
  const auto saved = bookmark(uid('a'));
  add(saved, Connection::Disconnected);
  core::connect::ConnectTarget link;
  link.host = saved.host;
  link.port = saved.port;
  link.requires_policy = true;
  run([&](auto& d, auto& cx) { state::open_clicked_server_link(d, link, window(), cx); });
  EXPECT_EQ(client().servers[0].connection, Connection::Connecting);
  EXPECT_FALSE(demand(saved.host));

  // A server the link adds: the demand is the user's once they save it.
  link.host = "stranger.example";
  link.username = "tester";
  run([&](auto& d, auto& cx) { state::open_clicked_server_link(d, link, window(), cx); });
  ASSERT_TRUE(desktop().server_dialog);
  EXPECT_FALSE(demand(link.host));
  save();
  ASSERT_EQ(client().servers.size(), 2u);
  EXPECT_TRUE(demand(link.host));
}

TEST_F(ServerDialog, AClickedLinkWithAPasswordFillsTheDialogAndNeverShowsThePassword) {
  const std::string fp = "?fp=sha256:" + std::string(64, 'c');
  run([&](auto& d, auto& cx) {
    state::open_link(d, "mumble://me:s3cret@stranger.example:1234/Lobby" + fp, window(), cx);
  });
  ASSERT_TRUE(desktop().server_dialog);
  EXPECT_EQ(text(dialog().address_input), "stranger.example");
  EXPECT_EQ(text(dialog().port_input), "1234");
  EXPECT_EQ(text(dialog().username_input), "me");
  EXPECT_EQ(text(dialog().password_input), "");
  EXPECT_TRUE(focused(dialog().username_input));
  ASSERT_TRUE(dialog().link_target);
  const auto& link = *dialog().link_target;
  EXPECT_FALSE(link.target.password);
  EXPECT_FALSE(link.target.certificate_sha256);
  ASSERT_TRUE(link.password);
  EXPECT_EQ(std::string(link.password->view().begin(), link.password->view().end()), "s3cret");
  EXPECT_TRUE(client().servers.empty());
  EXPECT_TRUE(starts().empty());

  // The user confirms: added without a pin, connected with the link's password.
  save();
  ASSERT_EQ(saved_file().size(), 1u);
  EXPECT_FALSE(saved_file().at(0).certificate_sha256);
  ASSERT_TRUE(starts_reach(1));
  EXPECT_EQ(starts()[0].second, "s3cret");
  // The link's channel waits for the connection, also through a password typed after a
  // refusal; a new address drops it.
  const std::vector<std::string> lobby = {"Lobby"};
  EXPECT_EQ(client().servers.at(0).pending_channel_path, lobby);
  open(0);
  type(dialog().password_input, "other-pass");
  save();
  ASSERT_TRUE(starts_reach(2));
  EXPECT_EQ(client().servers.at(0).pending_channel_path, lobby);
  open(0);
  type(dialog().port_input, "1235");
  save();
  ASSERT_TRUE(starts_reach(3));
  EXPECT_TRUE(client().servers.at(0).pending_channel_path.empty());

  // A link that does not parse is named in the status line without its password; a web link
  // does not reach the servers.
  run([&](auto& d, auto& cx) {
    state::open_link(d, "https://stranger.example/", window(), cx);
    state::open_link(d, "mumble://me:s3cret@voice.example?fp=sha256:zz", window(), cx);
  });
  EXPECT_FALSE(desktop().server_dialog);
  ASSERT_TRUE(desktop().status_message);
  EXPECT_THAT(desktop().status_message->text,
              ::testing::StartsWith("Cannot open mumble://me@voice.example?fp=sha256:zz: "));
  EXPECT_THAT(desktop().status_message->text, ::testing::Not(::testing::HasSubstr("s3cret")));
}

TEST(ServerLinkText, IsShownWithoutThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"mumble://me:s3cret@voice.example:64738/Lobby", "mumble://me@voice.example:64738/Lobby"},
      {"MUMBLE://:s3cret@voice.example", "MUMBLE://@voice.example"},
      // The user part ends at the last '@' of the address, as the parser reads it.
      {"mumble://me:a:b@c@voice.example/x", "mumble://me@voice.example/x"},
      {"mumble://me@voice.example/a:b@c", "mumble://me@voice.example/a:b@c"},
      {"mumble://voice.example?fp=x:y@z", "mumble://voice.example?fp=x:y@z"},
      {"https://me:pw@web.example/", "https://me:pw@web.example/"},
  };
  for (const auto& [link, shown] : cases) EXPECT_EQ(state::link_without_password(link), shown);
}

TEST_F(ServerDialog, AnAcceptedCertificateIsPinnedOnlyWhenSaved) {
  add(uid('a'), Connection::Connected);
  client().servers[0].certificate_confirmation = client::client::CertificateConfirmation{};
  client().servers[0].certificate_confirmation->fingerprint = std::string(64, 'D');
  fs::create_directories(servers_file() / "blocker");
  run([](auto& d, auto& cx) { state::update_server_bookmark(0, d, cx); });
  ASSERT_TRUE(desktop().status_message);
  EXPECT_TRUE(client().servers[0].certificate_confirmation);
  EXPECT_FALSE(client().servers[0].bookmark.certificate_sha256);

  fs::remove_all(servers_file());
  run([](auto& d, auto& cx) { state::update_server_bookmark(0, d, cx); });
  EXPECT_EQ(saved_file().at(0).certificate_sha256, std::string(64, 'd'));
  EXPECT_EQ(client().servers[0].bookmark.certificate_sha256, std::string(64, 'd'));
  EXPECT_FALSE(client().servers[0].certificate_confirmation);
}

}  // namespace
}  // namespace marvek::desktop
