// The composer's "Attach" picker through the real portal-backed platform: the fake FileChooser
// answers with two files and a folder made at test time, and the checked answer lands in the
// conversation the picker was opened for, with the folder named in its note.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "attachments/attach.hpp"
#include "bus_fixture.hpp"
#include "compose/completions.hpp"
#include "portal_fixture.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AttachProcess, TwoFilesAndAFolderThenAFailingChooser) {
  bus::test::PrivateBus bus;
  runtime::Runtime rt;
  marvek::testing::TempDir root;
  std::ofstream(root.path() / "one.txt") << "one";
  std::ofstream(root.path() / "two words.txt") << "two!";
  fs::create_directory(root.path() / "photos");

  ui::HeadlessApp h;
  bus::test::use_portal_platform(h, rt);
  auto desktop = h.app().new_entity<state::Desktop>([](ui::Context<state::Desktop>&) {
    state::Desktop d;
    d.client.servers.emplace_back().id = "alpha";
    d.client.selected_server = "alpha";
    d.client.selected_conversation = 3;
    return d;
  });
  // Opens the picker as the composer's "Attach" does and waits for the attach note.
  ui::Task<void> waiting;
  auto pick = [&] {
    desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      d.composer_notice.reset();
      ui::PathsReceiver answer = cx.app().prompt_for_paths(
          ui::OpenPickerOptions{std::string(attachments::kPickerPrompt), true, false, true});
      waiting = cx.spawn([answer = std::move(answer)](ui::WeakEntity<state::Desktop> weak,
                                                      ui::AsyncApp app) mutable {
        return attachments::attach_prompt_task(std::move(weak), app, std::move(answer),
                                               {"alpha", 3});
      });
    });
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!desktop.read(h.app()).composer_notice) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up);
      h.run_until_parked();
      h.platform().background_executor().run_pending();
      std::this_thread::sleep_for(5ms);
    }
  };
  {
    const std::string dir = "file://" + root.path().string();
    auto fake = bus::test::start_fake_portal(R"({"uris": [")" + dir + R"(/one.txt", ")" + dir +
                                             R"(/two%20words.txt", ")" + dir + R"(/photos"]})");
    pick();
    const state::Desktop& d = desktop.read(h.app());
    EXPECT_EQ(d.composer_notice,
              (compose::ComposerNotice{"alpha", 3, "Folders cannot be attached (photos)."}));
    const auto& list = d.composer_attachments.at({"alpha", 3});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(std::get<attachments::FileAttachment>(list[0].item).name, "one.txt");
    EXPECT_EQ(std::get<attachments::FileAttachment>(list[1].item).name, "two words.txt");
    EXPECT_EQ(std::get<attachments::FileAttachment>(list[1].item).size, 4u);
    const auto calls = bus::test::portal_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(calls.back().find("OpenFile"), std::string::npos);
  }
  // A chooser that fails names the portal's error in the note of the selected conversation.
  bus::test::wait_for_name("org.freedesktop.portal.Desktop", false);
  auto failing =
      bus::test::start_fake_portal(R"({"file_error": "org.freedesktop.portal.Error.Failed"})");
  pick();
  EXPECT_EQ(
      desktop.read(h.app()).composer_notice,
      (compose::ComposerNotice{
          "alpha", 3,
          "Could not open the file chooser: org.freedesktop.portal.Error.Failed: no chooser"}));
  EXPECT_EQ(desktop.read(h.app()).composer_attachments.at({"alpha", 3}).size(), 2u);
}

}  // namespace
}  // namespace marvek::desktop
