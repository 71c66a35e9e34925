// The file-offer card's "Download" through the real portal-backed platform: the fake
// FileChooser's SaveFile answers with a place, and the download starts there with the offer;
// a cancelled dialog leaves the download waiting.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "bus_fixture.hpp"
#include "portal_fixture.hpp"
#include "support/temp_dir.hpp"
#include "transfer/offer_key.hpp"
#include "transfer/tasks.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Started {
  fs::path path;
  core::message_text::FileOffer offer;
};

TEST(OfferSaveProcess, DownloadAsksWhereAndACancelledDialogLeavesItWaiting) {
  bus::test::PrivateBus bus;
  runtime::Runtime rt;
  marvek::testing::TempDir root;
  const fs::path downloads = root.path() / "Downloads";
  fs::create_directory(downloads);

  ui::HeadlessApp h;
  bus::test::use_portal_platform(h, rt);
  auto started = std::make_shared<std::vector<Started>>();
  auto desktop = h.app().new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
    state::Desktop d;
    d.transfer_tasks.calls.start_download = [started](state::Desktop&, fs::path path,
                                                      core::message_text::FileOffer offer) {
      started->push_back({std::move(path), std::move(offer)});
    };
    return d;
  });
  core::message_text::FileOffer offer;
  offer.name = "notes.txt";
  offer.code = "7-crossover-clockwork";
  offer.relay_url = "tcp:relay.example:4001";
  offer.size = 12;
  // What the card's "Download" button does: no target yet, so the save dialog asks for one.
  auto press_download = [&] {
    desktop.update(h.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      transfer::download_offer(d, offer, transfer::OfferMessageKey{}, std::nullopt, downloads,
                               cx);
    });
  };
  // Pumps until `done` or 20 s.
  auto pump = [&](auto done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up);
      h.run_until_parked();
      h.platform().background_executor().run_pending();
      std::this_thread::sleep_for(5ms);
    }
  };

  {
    const fs::path chosen = root.path() / "kept notes.txt";
    auto fake = bus::test::start_fake_portal(R"({"uris": ["file://)" + root.path().string() +
                                             R"(/kept%20notes.txt"]})");
    press_download();
    pump([&] { return !started->empty(); });
    ASSERT_EQ(started->size(), 1u);
    EXPECT_EQ(started->front().path, chosen);
    EXPECT_EQ(started->front().offer.name, "notes.txt");
    EXPECT_EQ(started->front().offer.code, "7-crossover-clockwork");
    EXPECT_EQ(started->front().offer.relay_url, "tcp:relay.example:4001");
    EXPECT_EQ(started->front().offer.size, 12u);
    const auto calls = bus::test::portal_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(calls.back().find("SaveFile"), std::string::npos);
    EXPECT_NE(calls.back().find("notes.txt"), std::string::npos);
  }
  bus::test::wait_for_name("org.freedesktop.portal.Desktop", false);
  {
    // Response code 1: the user closed the dialog.
    auto fake = bus::test::start_fake_portal(R"({"file_code": 1})");
    press_download();
    pump([&] { return !bus::test::portal_calls().empty(); });
    // The answer comes 20 ms after the call; give it time to arrive and be handled.
    const auto until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until) {
      h.run_until_parked();
      h.platform().background_executor().run_pending();
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(started->size(), 1u);
    EXPECT_FALSE(desktop.read(h.app()).status_message);
  }
}

}  // namespace
}  // namespace marvek::desktop
