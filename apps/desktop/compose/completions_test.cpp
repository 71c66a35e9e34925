#include "compose/completions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "attachments/attach.hpp"
#include "selection/desktop_fixture.hpp"

namespace marvek::desktop::compose {
namespace {

namespace fs = std::filesystem;
using ipc::transfer::TransferRequest;

class Completions : public testing::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    auto& e = add(uid('1'));
    server_ = e.id;
    channel(e, 5, 0, "B");
    client().selected_server = server_;
    client().selected_conversation = 0;
    entries_->hooks.queue_offer_notice = [this](state::Desktop&, TransferEntries&, std::uint64_t id,
                                                auto&) { queued_.push_back(id); };
  }
  void check(std::vector<fs::path> paths) {
    run([&](state::Desktop& d, auto& cx) {
      attachments::spawn_image_task(d, std::move(paths), {server_, 0}, cx);
    });
    h_.run_until_parked();
    h_.platform().background_executor().run_pending();
    h_.run_until_parked();
  }
  std::optional<std::string> note() {
    const auto& n = desktop().composer_notice;
    return n ? std::optional<std::string>(n->text) : std::nullopt;
  }
  // A transfer whose worker is played by the test: its control channel's far end and the
  // sending end of its updates, followed on the UI executor.
  struct FakeWorker {
    ControlReceiver control;
    sync::Sender<TransferUpdate> events;
  };
  template <class Entry>
  FakeWorker follow(Entry& entry) {
    auto [control_tx, control_rx] = sync::channel<TransferRequest>(kTransferControlCapacity);
    auto [tx, rx] = sync::channel<TransferUpdate>(kTransferUpdateCapacity);
    entry.control = std::move(control_tx);
    run([&](state::Desktop& d, auto& cx) {
      entry.task = follow_transfer(d, entries_, entry.id, std::move(rx), cx);
    });
    return {std::move(control_rx), std::move(tx)};
  }
  OfferEntry& offer(std::uint64_t id, std::string name) {
    OfferEntry& o = entries_->offers.emplace_back();
    o.id = id;
    o.name = std::move(name);
    o.conversation = {server_, 5};
    return o;
  }
  void send(FakeWorker& worker, std::vector<TransferUpdate> updates) {
    for (auto& u : updates) ASSERT_TRUE(worker.events.try_send(std::move(u)));
    h_.run_until_parked();
  }
  static bool closed(ControlReceiver& rx) {
    auto r = rx.try_recv();
    return !r && r.error() == sync::ChannelError::closed();
  }

  std::string server_;
  std::shared_ptr<TransferEntries> entries_ = std::make_shared<TransferEntries>();
  std::vector<std::uint64_t> queued_;
};

TEST_F(Completions, FoldersAndAnUnreadableFileGiveOneTextEachReadableFilesNone) {
  marvek::testing::TempDir dir;
  fs::create_directory(dir.path() / "A");
  fs::create_directory(dir.path() / "B");
  std::ofstream(dir.path() / "d.txt") << "hello";
  // Nothing to read behind it, whoever runs the test.
  fs::create_symlink(dir.path() / "missing", dir.path() / "c");
  check({dir.path() / "A", dir.path() / "d.txt", dir.path() / "B", dir.path() / "c"});
  EXPECT_EQ(note(),
            "Folders cannot be attached (A). Folders cannot be attached (B). Could not read c: No "
            "such file or directory.");
  EXPECT_EQ(desktop().composer_notice->server_key, server_);
  EXPECT_EQ(desktop().composer_notice->conversation, 0);
  const auto& list = desktop().composer_attachments.at({server_, 0});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::get<attachments::FileAttachment>(list[0].item).name, "d.txt");

  check({dir.path() / "d.txt"});
  EXPECT_EQ(note(), std::nullopt);
  EXPECT_EQ(desktop().composer_attachments.at({server_, 0}).size(), 2u);
}

TEST_F(Completions, AChooserFailureNotesOnlyWithAServerSelected) {
  run([](state::Desktop& d, auto& cx) { apply_chooser_failure(d, "the portal is gone", cx); });
  EXPECT_EQ(desktop().composer_notice,
            (ComposerNotice{server_, 0, "Could not open the file chooser: the portal is gone"}));
  run([](state::Desktop& d, auto&) {
    d.composer_notice.reset();
    d.client.selected_server.reset();
  });
  run([](state::Desktop& d, auto& cx) { apply_chooser_failure(d, "again", cx); });
  EXPECT_EQ(note(), std::nullopt);
}

TEST_F(Completions, AWorkerEndingBeforeACodeEndsTheOfferWithANote) {
  FakeWorker worker = follow(offer(1, "report.pdf"));
  // An invalid code is neither stored nor announced.
  send(worker, {update::Code{"not a code"}, update::Ended{}});
  const OfferEntry& o = entries_->offers[0];
  EXPECT_TRUE(o.codes.empty());
  EXPECT_TRUE(queued_.empty());
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(
      desktop().composer_notice,
      (ComposerNotice{server_, 5, "Could not offer report.pdf: The transfer worker stopped."}));
  EXPECT_TRUE(closed(worker.control));
  EXPECT_FALSE(o.task.valid());

  // A failure before any code ends the next offer with its cleaned text.
  FakeWorker second = follow(offer(2, "b.bin"));
  send(second, {update::Failed{std::nullopt, "no\x07 mailbox"}});
  EXPECT_EQ(note(), "Could not offer b.bin: no mailbox");
  EXPECT_TRUE(entries_->offers[1].ended);
}

// A staged original exists nowhere else: an offer that fails before its code gives it back to
// the composer it came from; one that was offered, or that the user stopped, does not.
TEST_F(Completions, AnOfferThatFailsBeforeItsCodeGivesItsFileBack) {
  const fs::path staging = profile_.dirs.state / "offers";
  fs::create_directories(staging);
  struct Case {
    const char* name;
    std::vector<TransferUpdate> updates;
    bool stop_first;
    bool given_back;
  };
  const std::vector<Case> cases = {
      {"failed", {update::Failed{std::nullopt, "no mailbox"}}, false, true},
      {"worker ended", {update::Ended{}}, false, true},
      {"offered, then failed",
       {update::Code{"4-purple-sausages"}, update::Failed{std::nullopt, "no mailbox"}},
       false,
       false},
      {"stopped by the user", {update::Ended{}}, true, false},
  };
  std::uint64_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    const fs::path copy = staging / fmt::format("1-{}", id);
    std::ofstream(copy) << "\x89PNG";
    OfferEntry& o = offer(id, "image.png");
    o.file = attachments::Attachment{0, attachments::FileAttachment{"image.png", copy, 4, true}};
    FakeWorker worker = follow(o);
    if (c.stop_first)
      run([&](state::Desktop& d, auto& cx) { stop_transfer(d, *entries_, id, cx); });
    run([](state::Desktop& d, auto&) { d.composer_attachments.clear(); });
    if (!c.stop_first) send(worker, c.updates);
    const auto listed = desktop().composer_attachments.find({server_, 5});
    if (c.given_back) {
      ASSERT_NE(listed, desktop().composer_attachments.end());
      ASSERT_EQ(listed->second.size(), 1U);
      EXPECT_EQ(std::get<attachments::FileAttachment>(listed->second[0].item),
                (attachments::FileAttachment{"image.png", copy, 4, true}));
      EXPECT_TRUE(fs::exists(copy));
    } else {
      EXPECT_EQ(listed, desktop().composer_attachments.end());
      // The stop discarded it; an offered copy is the offer task's to delete.
      EXPECT_EQ(fs::exists(copy), !c.stop_first);
    }
  }

  // An image comes back as the image it was, its source kept for another quality, and the
  // composer shows the original's choice it was prepared by.
  const fs::path copy = staging / "1-99";
  std::ofstream(copy) << "\x89PNG";
  attachments::ImageAttachment image{
      "Pasted image 1", Bytes{1, 2, 3}, "",
      attachments::preparation::AsFile{{"Pasted image 1.png", copy, 4, true}}};
  OfferEntry& o = offer(99, "Pasted image 1.png");
  o.file = attachments::Attachment{0, image};
  FakeWorker worker = follow(o);
  run([](state::Desktop& d, auto&) { d.composer_attachments.clear(); });
  send(worker, {update::Failed{std::nullopt, "no mailbox"}});
  const auto& list = desktop().composer_attachments.at({server_, 5});
  ASSERT_EQ(list.size(), 1U);
  ASSERT_NE(list[0].image(), nullptr);
  EXPECT_EQ(*list[0].image(), image);
  EXPECT_EQ(desktop().composer_send_options.at({server_, 5}).quality,
            attachments::kQualityOriginal);
  EXPECT_TRUE(fs::exists(copy));
}

TEST_F(Completions, AnOfferFollowsItsCodesAndReceivers) {
  FakeWorker worker = follow(offer(3, "song.ogg"));
  send(worker,
       {update::Code{"7-guitarist-revenge"}, update::Started{1, "bob", 100},
        update::Progress{1, 40, 100}, update::Progress{9, 1, 1}, update::Started{2, "eve", 5},
        update::Finished{1}, update::Failed{2, "eve left"}, update::Code{"8-word-other"}});
  OfferEntry& o = entries_->offers[0];
  EXPECT_EQ(o.code, "8-word-other");
  EXPECT_EQ(o.codes, (std::vector<std::string>{"7-guitarist-revenge", "8-word-other"}));
  EXPECT_EQ(queued_, (std::vector<std::uint64_t>{3, 3}));
  EXPECT_EQ(o.completed, 1u);
  EXPECT_TRUE(o.receivers.empty());
  // A failure after a code ends nothing; a new receiver clears its text.
  EXPECT_FALSE(o.ended);
  EXPECT_EQ(o.last_error, "eve left");
  send(worker, {update::Started{4, "kim", 9}});
  EXPECT_EQ(o.last_error, std::nullopt);
  EXPECT_EQ(o.receivers.at(4), (ReceiverProgress{"kim", 0, 9}));
  // The worker's own failure (the server out of reach) is past once it announces a new code; a
  // receiver's stays until the next receiver.
  send(worker, {update::Failed{std::nullopt, "Cannot reach the server."}});
  EXPECT_EQ(o.last_error, "Cannot reach the server.");
  send(worker, {update::Code{"9-word-again"}});
  EXPECT_EQ(o.last_error, std::nullopt);
  queued_.pop_back();

  // The worker's end after a code leaves no note; the announced offer queues its withdrawal.
  o.announced = true;
  send(worker, {update::Ended{}});
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(note(), std::nullopt);
  EXPECT_EQ(queued_.size(), 3u);
  EXPECT_TRUE(closed(worker.control));
}

// A staged file that no place took is unreachable once its entry is gone (the next run does
// not know it), so it goes with the entries at quit; one a running download owns is its task's.
TEST_F(Completions, AStagedFileNoPlaceTookGoesWithTheEntries) {
  const fs::path staging = profile_.dirs.cache / "downloads";
  fs::create_directories(staging);
  const fs::path unsaved = staging / "1-1.part", receiving = staging / "1-2.part";
  std::ofstream(unsaved) << "kept for a new place";
  std::ofstream(receiving) << "arriving";
  DownloadEntry& a = entries_->downloads.emplace_back();
  a.id = 1;
  a.partial = unsaved;
  a.state = download::SaveFailed{"Cannot save a.txt: File exists"};
  DownloadEntry& b = entries_->downloads.emplace_back();
  b.id = 2;
  b.partial = receiving;
  b.state = download::Receiving{1, 10};
  entries_.reset();
  EXPECT_FALSE(fs::exists(unsaved));
  EXPECT_TRUE(fs::exists(receiving));
}

TEST_F(Completions, ADownloadThatCouldNotBeSavedIsCopiedToANewPlace) {
  struct Job {
    fs::path partial, target;
    std::optional<sync::Sender<TransferUpdate>> events;
  } job;
  entries_->hooks.start_resave = [&](state::Desktop&, const DownloadEntry& entry,
                                     sync::Sender<TransferUpdate> events) {
    job = {entry.partial, entry.target, std::move(events)};
  };
  DownloadEntry& entry = entries_->downloads.emplace_back();
  entry.id = 9;
  entry.partial = "/cache/downloads/1-9.part";
  FakeWorker worker = follow(entry);
  send(worker, {update::Started{0, "", 10}});
  EXPECT_EQ(entries_->downloads[0].state, DownloadState(download::Receiving{0, 10}));
  send(worker, {update::Progress{0, 3, 10}, update::NotSaved{"Cannot save a\x01/b\u0085.txt"}});
  EXPECT_EQ(entries_->downloads[0].state,
            DownloadState(download::SaveFailed{"Cannot save a/b.txt"}));
  EXPECT_TRUE(closed(worker.control));

  const fs::path target = profile_.dirs.data / "b.txt";
  run([&](state::Desktop& d, auto& cx) { resave_at_chosen_place(d, entries_, 9, target, cx); });
  EXPECT_EQ(entries_->downloads[0].state, DownloadState(download::Saving{}));
  EXPECT_EQ(job.partial, "/cache/downloads/1-9.part");
  EXPECT_EQ(job.target, target);
  ASSERT_TRUE(job.events);
  ASSERT_TRUE(job.events->try_send(update::Ended{}));
  h_.run_until_parked();
  EXPECT_EQ(entries_->downloads[0].state, DownloadState(download::Saved{}));
  EXPECT_EQ(entries_->downloads[0].target, target);

  // Only a download whose file could not be saved is copied again.
  job = {};
  run([&](state::Desktop& d, auto& cx) { resave_at_chosen_place(d, entries_, 9, "/tmp/x", cx); });
  EXPECT_FALSE(job.events);
  EXPECT_EQ(entries_->downloads[0].state, DownloadState(download::Saved{}));
}

// The entries go with the program's window: each worker still running is told to stop, so that
// an offer's worker gives its waiting code back rather than being taken along by the end.
TEST_F(Completions, DroppedEntriesStopTheirRunningWorkers) {
  OfferEntry& o = offer(3, "a.txt");
  FakeWorker offering = follow(o);
  DownloadEntry& d = entries_->downloads.emplace_back();
  d.id = 4;
  FakeWorker receiving = follow(d);
  entries_.reset();
  for (FakeWorker* w : {&offering, &receiving}) {
    auto request = w->control.try_recv();
    ASSERT_TRUE(request);
    EXPECT_TRUE(std::holds_alternative<ipc::transfer::request::Stop>(*request));
    EXPECT_TRUE(closed(w->control));
  }
}

TEST_F(Completions, AStoppedDownloadTakesNoEventsAndAFailureIsCleaned) {
  DownloadEntry& entry = entries_->downloads.emplace_back();
  entry.id = 4;
  FakeWorker worker = follow(entry);
  send(worker, {update::Ended{"disk\n full"}});
  EXPECT_EQ(entries_->downloads[0].state, DownloadState(download::Failed{"disk full"}));

  DownloadEntry& stopped = entries_->downloads.emplace_back();
  stopped.id = 6;
  FakeWorker second = follow(stopped);
  run([this](state::Desktop& d, auto& cx) { stop_transfer(d, *entries_, 6, cx); });
  auto request = second.control.try_recv();
  ASSERT_TRUE(request);
  EXPECT_TRUE(std::holds_alternative<ipc::transfer::request::Stop>(*request));
  EXPECT_TRUE(closed(second.control));
  // Its follower is gone; updates applied directly still change nothing.
  run([this](state::Desktop& d, auto& cx) {
    apply_transfer_update(d, *entries_, 6, update::Progress{0, 1, 2}, cx);
    apply_transfer_update(d, *entries_, 6, update::NotSaved{"x"}, cx);
    apply_transfer_update(d, *entries_, 77, update::Ended{}, cx);  // no such transfer
  });
  EXPECT_EQ(entries_->downloads[1].state, DownloadState(download::Cancelled{}));
}

TEST(SanitizeName, KeepsTwoHundredPrintableCharacters) {
  EXPECT_EQ(sanitize_name("a\tb\x7f"
                          "c\u0090d\u00e9"),
            "abcd\u00e9");
  EXPECT_EQ(sanitize_name("\xff"
                          "x"),
            "\uFFFDx");
  EXPECT_EQ(sanitize_name(std::string(150, 'a') + "\u00e9\u00e9" + std::string(60, 'b')),
            std::string(150, 'a') + "\u00e9\u00e9" + std::string(48, 'b'));
}

}  // namespace
}  // namespace marvek::desktop::compose
