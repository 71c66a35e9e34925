#include "transfer/downloads.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "transfer/offers.hpp"
#include "transfer/test_support.hpp"

namespace marvek::desktop::transfer {
namespace {

namespace fs = std::filesystem;
namespace event = ipc::transfer::event;
namespace download = compose::download;
using namespace std::chrono_literals;
using ComposeUpdate = compose::TransferUpdate;
using session::workers::TransferEvent;

TEST(DownloadLimits, TheWorkerMayTakeASixteenthAndOneKibibyteMore) {
  EXPECT_EQ(allowed_size(1000), 2086u);
  EXPECT_EQ(allowed_size(0), 1024u);
  EXPECT_EQ(allowed_size(std::numeric_limits<std::uint64_t>::max() - 10),
            std::numeric_limits<std::uint64_t>::max());
}

// A run that was killed mid-download left its staging file: the next start removes it, and
// only it.
TEST(DownloadStaging, AStartRemovesTheStagingFilesOfRunsThatAreGone) {
  marvek::testing::TempDir cache;
  const fs::path staging = cache.path() / std::string(kStagingFolder);
  fs::create_directories(staging);
  const std::string own = fmt::format("{}-2.part", ::getpid());
  // 999999999 is past any pid the kernel hands out; pid 1 always runs.
  for (const std::string& name :
       {std::string("999999999-1.part"), own, std::string("1-3.part"), std::string("notes.txt"),
        std::string("999999999-x.part"), std::string("-4.part")}) {
    std::ofstream(staging / name) << "bytes";
  }
  EXPECT_EQ(remove_stale_staging(cache.path()), 1u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(staging)) left.push_back(e.path().filename());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"-4.part", "1-3.part", own, "999999999-x.part",
                                            "notes.txt"}));
  // No staging folder yet: nothing to do.
  marvek::testing::TempDir empty;
  EXPECT_EQ(remove_stale_staging(empty.path()), 0u);
}

TEST(DownloadLimits, TheFolderIsTheHomesDownloadsOrTheHomeOrTheTemporaryFolder) {
  marvek::testing::TempDir dir;
  fs::create_directories(dir.path() / "with" / "Downloads");
  fs::create_directories(dir.path() / "without");
  struct Case {
    std::optional<std::string> home, profile, tmp;
    fs::path want;
  };
  const std::string with = (dir.path() / "with").string();
  const std::string without = (dir.path() / "without").string();
  for (const Case& c : {Case{with, std::nullopt, std::nullopt, fs::path(with) / "Downloads"},
                        Case{without, with, std::nullopt, without},
                        Case{std::nullopt, with, std::nullopt, fs::path(with) / "Downloads"},
                        Case{std::nullopt, std::nullopt, "/var/t", "/var/t"},
                        Case{std::nullopt, std::nullopt, std::nullopt, "/tmp"}}) {
    sandbox::OverlayHost host;
    auto set = [&](const char* name, const std::optional<std::string>& v) {
      if (v)
        host.set_env(name, *v);
      else
        host.unset_env(name);
    };
    set("HOME", c.home);
    set("USERPROFILE", c.profile);
    set("TMPDIR", c.tmp);
    EXPECT_EQ(downloads_dir(host), c.want);
  }
}

// The download task against events played by the test.
class DownloadTask : public ::testing::Test {
 protected:
  std::vector<ComposeUpdate> run(std::vector<TransferEvent> played) {
    auto [events_tx, events_rx] = sync::channel<TransferEvent>(played.size() + 1);
    for (auto& e : played) EXPECT_TRUE(events_tx.try_send(std::move(e)));
    events_tx.reset();
    auto [tx, rx] = sync::channel<ComposeUpdate>(64);
    auto task = rt_.spawn(download_task(
        std::move(events_rx), std::move(tx),
        std::make_shared<const DownloadPlace>(DownloadPlace{partial_, target_, nullptr, allowed_}),
        rt_.blocking_executor()));
    std::vector<ComposeUpdate> out;
    while (auto u = sync::recv_blocking(rx)) out.push_back(std::move(*u));
    return out;
  }
  static TransferEvent data(std::string_view bytes) {
    return event::Data{
        base64_encode(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))};
  }
  // A whole five-byte file, its events already ended.
  static sync::Receiver<TransferEvent> hello_file() {
    auto [events_tx, events_rx] = sync::channel<TransferEvent>(4);
    EXPECT_TRUE(events_tx.try_send(event::Started{0, "s.txt", 5}));
    EXPECT_TRUE(events_tx.try_send(data("hello")));
    EXPECT_TRUE(events_tx.try_send(event::Finished{0}));
    return std::move(events_rx);
  }
  static std::optional<std::string> ended_text(const std::vector<ComposeUpdate>& u) {
    if (u.empty() || !std::holds_alternative<compose::update::Ended>(u.back())) return "no end";
    return std::get<compose::update::Ended>(u.back()).text;
  }

  marvek::testing::TempDir dir_;
  fs::path partial_ = dir_.path() / "1-1.part";
  fs::path target_ = dir_.path() / "saved.txt";
  // What the offer allows; the copied file's Started takes all of it.
  std::uint64_t allowed_ = 5;
  runtime::Runtime rt_;
};

TEST_F(DownloadTask, TheCountedBytesAreCopiedToTheTarget) {
  auto updates = run({event::Code{"1-a"}, event::Started{0, "s.txt", 5}, data("hel"),
                      event::Progress{0, 3, 5}, data("lo"), event::Finished{0}});
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0], ComposeUpdate(event::Started{0, "s.txt", 5}));
  EXPECT_EQ(updates[1], ComposeUpdate(event::Progress{0, 3, 5}));
  EXPECT_EQ(ended_text(updates), std::nullopt);
  EXPECT_EQ(session::workers::read_file(target_), "hello");
  EXPECT_FALSE(fs::exists(partial_));
}

TEST_F(DownloadTask, AFailureEndsWithItsTextAndLeavesNoStagingFile) {
  struct Case {
    std::vector<TransferEvent> events;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{data("x")}, std::string(kMoreData)},
      {{event::Started{0, "s", 1}, data("xy")}, std::string(kMoreData)},
      {{event::Started{0, "s", 1}, event::Data{"!!!!"}}, std::string(kGarbage)},
      {{event::Started{0, "s", 3}, data("x"), event::Finished{0}}, std::string(kEndedEarly)},
      {{event::Started{0, "s", 3}, event::Failed{0, "Wrong code."}}, "Wrong code."},
      {{event::Started{0, "s", 3}}, std::string(kDownloadStopped)},
      {{event::Started{0, "s", 6}, data("hello!"), event::Finished{0}}, std::string(kMoreData)},
      {{event::Started{0, "s", 1}, data("x"), event::Started{0, "s", 2}, data("y"),
        event::Finished{0}},
       std::string(kGarbage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ended_text(run(c.events)), c.text);
    EXPECT_FALSE(fs::exists(partial_));
    EXPECT_FALSE(fs::exists(target_));
  }
}

TEST_F(DownloadTask, AnExistingTargetIsNotTouchedAndTheStagingFileStays) {
  std::ofstream(target_) << "mine";
  auto updates = run({event::Started{0, "s", 2}, data("ab"), event::Finished{0}});
  ASSERT_FALSE(updates.empty());
  ASSERT_TRUE(std::holds_alternative<compose::update::NotSaved>(updates.back()));
  EXPECT_TRUE(std::get<compose::update::NotSaved>(updates.back())
                  .text.starts_with("Cannot save " + target_.string() + ": "));
  EXPECT_EQ(session::workers::read_file(target_), "mine");
  EXPECT_EQ(session::workers::read_file(partial_), "ab");
  // Another place then takes the staged file.
  const fs::path other = dir_.path() / "other.txt";
  EXPECT_EQ(finish_download(partial_, other), ComposeUpdate(compose::update::Ended{}));
  EXPECT_EQ(session::workers::read_file(other), "ab");
  EXPECT_FALSE(fs::exists(partial_));
}

// The save dialog asked to replace the file: the whole download took that long to fail with
// "File exists". Confirmed, the saved file takes the old one's place; a copy that stops
// leaves the old file as it was.
TEST_F(DownloadTask, AConfirmedReplaceTakesTheExistingFilesPlace) {
  const auto only = [&](std::vector<std::string> names) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    return found == names;
  };
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped);
    std::ofstream(target_) << "mine";
    std::ofstream(partial_) << "ab";
    const auto result = finish_download(
        partial_, target_, [stopped] { return stopped; }, true);
    if (stopped) {
      EXPECT_TRUE(std::holds_alternative<compose::update::NotSaved>(result));
      EXPECT_EQ(session::workers::read_file(target_), "mine");
      EXPECT_TRUE(only({"saved.txt", "1-1.part"}));
    } else {
      EXPECT_EQ(result, ComposeUpdate(compose::update::Ended{}));
      EXPECT_EQ(session::workers::read_file(target_), "ab");
      EXPECT_TRUE(only({"saved.txt"}));
    }
  }
}

// The program quitting drops the follower of a download whose bytes are all in: the copy to its
// place still runs to its end, so the received file is kept; only a cancel stops it.
TEST_F(DownloadTask, AFileWhoseFollowerIsGoneIsStillSaved) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled);
    auto events_rx = hello_file();
    auto [tx, rx] = sync::channel<ComposeUpdate>(64);
    { auto gone = std::move(rx); }
    auto place = std::make_shared<const DownloadPlace>(
        DownloadPlace{partial_, target_, std::make_shared<std::atomic<bool>>(cancelled), 5});
    auto task = rt_.spawn(
        download_task(std::move(events_rx), std::move(tx), place, rt_.blocking_executor()));
    for (int i = 0; i < 30'000 && !task.done(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(task.done());
    if (cancelled) {
      EXPECT_FALSE(fs::exists(target_));
    } else {
      EXPECT_EQ(session::workers::read_file(target_), "hello");
    }
    EXPECT_FALSE(fs::exists(partial_));
    fs::remove(target_);
  }
}

// A replaced download is cancelled while its follower may still be there: its staging file goes
// all the same, since nothing can offer to save it any more.
TEST_F(DownloadTask, AnAbandonedDownloadLeavesNoStagingFile) {
  auto events_rx = hello_file();
  auto [tx, rx] = sync::channel<ComposeUpdate>(64);
  auto place = std::make_shared<const DownloadPlace>(
      DownloadPlace{partial_, target_, std::make_shared<std::atomic<bool>>(true), 5});
  auto task =
      rt_.spawn(download_task(std::move(events_rx), std::move(tx), place, rt_.blocking_executor()));
  std::vector<ComposeUpdate> out;
  while (auto u = sync::recv_blocking(rx)) out.push_back(std::move(*u));
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(std::holds_alternative<compose::update::NotSaved>(out.back()));
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(fs::exists(partial_));
}

// A download whose worker events the test plays, with the real download task and the real
// follower on the Desktop.
class DownloadOnDesktop : public desktop::testing::DesktopFixture {
 protected:
  struct Played {
    std::uint64_t id = 0;
    fs::path partial;
    sync::Sender<TransferEvent> events;
    // What the desktop asks of the worker.
    sync::Receiver<ipc::transfer::TransferRequest> control;
  };
  Played start(const fs::path& target) {
    auto events = sync::channel<TransferEvent>(8);
    auto control = sync::channel<ipc::transfer::TransferRequest>(compose::kTransferControlCapacity);
    Played played{++entries_->next_transfer_id, root_.path() / "staged.part",
                  std::move(events.first), std::move(control.second)};
    run([&](state::Desktop& d, auto& cx) {
      auto updates = sync::channel<ComposeUpdate>(compose::kTransferUpdateCapacity);
      compose::DownloadEntry e;
      e.id = played.id;
      e.state = download::Starting{};
      e.target = target;
      e.partial = played.partial;
      e.control = std::move(control.first);
      e.cancelled = std::make_shared<std::atomic<bool>>(false);
      e.worker = rt_.spawn(download_task(std::move(events.second), std::move(updates.first),
                                         std::make_shared<const DownloadPlace>(DownloadPlace{
                                             played.partial, target, e.cancelled, 1024}),
                                         rt_.blocking_executor()));
      e.task = compose::follow_transfer(d, entries_, played.id, std::move(updates.second), cx);
      entries_->downloads.push_back(std::move(e));
    });
    return played;
  }
  void TearDown() override {
    entries_.reset();
    DesktopFixture::TearDown();
  }
  compose::DownloadEntry& current() { return entries_->downloads.back(); }
  template <class F>
  bool pump_until(F&& done) {
    return testing::pump_ui_until(h_, std::forward<F>(done));
  }

  std::shared_ptr<compose::TransferEntries> entries_ = std::make_shared<compose::TransferEntries>();
};

// A cancel that lands once every byte is in, while the file is copied to its place (the worker's
// Finished already on its way): the download stays cancelled, no file appears at the target, a
// file already there is left alone, and no staging file stays behind.
TEST_F(DownloadOnDesktop, ACancelDuringTheFinalCopyLeavesNoFiles) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken);
    const fs::path target = root_.path() / (taken ? "taken.txt" : "free.txt");
    if (taken) std::ofstream(target) << "mine";
    Played played = start(target);
    ASSERT_TRUE(played.events.try_send(event::Started{0, "s.txt", 5}));
    ASSERT_TRUE(played.events.try_send(event::Data{base64_encode(as_bytes("hello"))}));
    ASSERT_TRUE(pump_until([&] {
      return current().state == compose::DownloadState(download::Receiving{0, 5});
    }));
    run([&](state::Desktop& d, auto& cx) { compose::stop_transfer(d, *entries_, played.id, cx); });
    ASSERT_TRUE(played.events.try_send(event::Finished{0}));
    played.events.reset();
    ASSERT_TRUE(pump_until([&] { return current().worker.done(); }));
    EXPECT_EQ(current().state, compose::DownloadState(download::Cancelled{}));
    EXPECT_FALSE(fs::exists(played.partial));
    if (taken) {
      EXPECT_EQ(session::workers::read_file(target), "mine");
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

// Relay-only switched on while a download may still connect directly stops only its worker; the
// download then ends as the worker's events say: one whose bytes are all in (its Finished on the
// way) is still saved, one still receiving fails with the worker's text, so that it can be tried
// again, relayed. Neither leaves a staging file behind.
TEST_F(DownloadOnDesktop, ARelayOnlyStopEndsTheDownloadAsItsWorkerDoes) {
  struct Case {
    std::uint64_t size;
    TransferEvent last;
    compose::DownloadState want;
  };
  for (const Case& c : {Case{5, event::Finished{0}, download::Saved{}},
                        Case{10, event::Failed{0, "Cancelled."}, download::Failed{"Cancelled."}}}) {
    const bool saved = c.want == compose::DownloadState(download::Saved{});
    SCOPED_TRACE(saved);
    const fs::path target = root_.path() / (saved ? "saved.txt" : "failed.txt");
    Played played = start(target);
    ASSERT_TRUE(played.events.try_send(event::Started{0, "s.txt", c.size}));
    ASSERT_TRUE(played.events.try_send(event::Data{base64_encode(as_bytes("hello"))}));
    ASSERT_TRUE(played.events.try_send(event::Progress{0, 5, c.size}));
    ASSERT_TRUE(pump_until([&] {
      return current().state == compose::DownloadState(download::Receiving{5, c.size});
    }));
    run([&](state::Desktop& d, auto& cx) { stop_for_relay_only(d, *entries_, cx); });
    EXPECT_EQ(played.control.try_recv(),
              ipc::transfer::TransferRequest(ipc::transfer::request::Stop{}));
    EXPECT_FALSE(current().control);
    ASSERT_TRUE(played.events.try_send(c.last));
    played.events.reset();
    ASSERT_TRUE(
        pump_until([&] { return !std::holds_alternative<download::Receiving>(current().state); }));
    EXPECT_EQ(current().state, c.want);
    // The task deletes a failed download's staging file as it ends, after its last update.
    EXPECT_TRUE(pump_until([&] { return !fs::exists(played.partial); }));
    if (saved) {
      EXPECT_EQ(session::workers::read_file(target), "hello");
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

// Our own offer downloaded by this desktop, both through real workers and the
// real mailbox server and relay on loopback.
class Downloads : public testing::TransferFixture {
 protected:
  OfferMessageKey key() const { return {server_, "ana", "a.txt", "11 bytes", 5}; }
  void download(core::message_text::FileOffer offer, fs::path target) {
    run([&](state::Desktop& d, auto& cx) {
      start_download(d, entries_, *host_, key(), std::move(offer), std::move(target), cx);
    });
  }
};

TEST_F(Downloads, AnOfferedFileArrivesAtItsPlaceAndASecondDownloadReplacesTheFirst) {
  const fs::path a = root_.path() / "a.txt";
  std::ofstream(a) << "alpha bytes";
  run([&](state::Desktop& d, auto& cx) {
    d.calls.offer_files(d, {server_, 5}, {{"a.txt", a, false}}, cx);
  });
  ASSERT_TRUE(pump_until([&] { return entries_->offers[0].code.has_value(); }));
  const core::message_text::FileOffer offer{"a.txt", entries_->offers[0].code, peers_.rendezvous(),
                                            11};
  const fs::path target = root_.path() / "saved.txt";
  download(offer, target);
  ASSERT_EQ(entries_->downloads.size(), 1u);
  EXPECT_EQ(entries_->downloads[0].state, compose::DownloadState(download::Starting{}));
  EXPECT_EQ(entries_->downloads[0].partial.parent_path(), profile_.dirs.cache / "downloads");
  ASSERT_TRUE(pump_until([&] {
    return !std::holds_alternative<download::Starting>(entries_->downloads[0].state) &&
           !std::holds_alternative<download::Receiving>(entries_->downloads[0].state);
  }));
  EXPECT_EQ(entries_->downloads[0].state, compose::DownloadState(download::Saved{}));
  EXPECT_EQ(session::workers::read_file(target), "alpha bytes");
  EXPECT_FALSE(fs::exists(entries_->downloads[0].partial));
  EXPECT_FALSE(entries_->downloads[0].control);
  ASSERT_TRUE(pump_until([&] { return entries_->offers[0].completed == 1; }));

  // The same message again, with the offer's next code: one entry, the new one.
  ASSERT_TRUE(pump_until([&] { return entries_->offers[0].codes.size() >= 2; }));
  download({"a.txt", entries_->offers[0].code, peers_.rendezvous(), 11}, target);
  ASSERT_EQ(entries_->downloads.size(), 1u);
  EXPECT_EQ(entries_->downloads[0].id, 3u);
  ASSERT_TRUE(pump_until(
      [&] { return std::holds_alternative<download::SaveFailed>(entries_->downloads[0].state); }));
  const fs::path partial = entries_->downloads[0].partial;
  EXPECT_EQ(session::workers::read_file(partial), "alpha bytes");
  const fs::path other = root_.path() / "other.txt";
  run([&](state::Desktop& d, auto& cx) {
    compose::resave_at_chosen_place(d, entries_, 3, other, cx);
  });
  EXPECT_EQ(entries_->downloads[0].state, compose::DownloadState(download::Saving{}));
  ASSERT_TRUE(pump_until(
      [&] { return std::holds_alternative<download::Saved>(entries_->downloads[0].state); }));
  EXPECT_EQ(session::workers::read_file(other), "alpha bytes");
  EXPECT_FALSE(fs::exists(partial));
}

TEST_F(Downloads, RelayOnlyRefusesAForeignRendezvousAndNoCodeStartsNothing) {
  run([](state::Desktop& d, auto&) { d.settings.relay_only = true; });
  download({"a.txt", "1-abc", std::nullopt, 11}, root_.path() / "x");
  EXPECT_TRUE(entries_->downloads.empty());
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text, kDifferentRendezvous);
  download({"a.txt", std::nullopt, peers_.rendezvous(), 11}, root_.path() / "x");
  EXPECT_TRUE(entries_->downloads.empty());
}

TEST_F(Downloads, ACancelStopsTheWorkerAndIgnoresWhatFollows) {
  download({"a.txt", "7-no-such-code", peers_.rendezvous(), 11}, root_.path() / "x");
  ASSERT_EQ(entries_->downloads.size(), 1u);
  run([&](state::Desktop& d, auto& cx) { compose::stop_transfer(d, *entries_, 1, cx); });
  EXPECT_EQ(entries_->downloads[0].state, compose::DownloadState(download::Cancelled{}));
  EXPECT_FALSE(entries_->downloads[0].control);
  h_.run_until_parked();
  std::this_thread::sleep_for(200ms);
  h_.run_until_parked();
  EXPECT_EQ(entries_->downloads[0].state, compose::DownloadState(download::Cancelled{}));
}

}  // namespace
}  // namespace marvek::desktop::transfer
