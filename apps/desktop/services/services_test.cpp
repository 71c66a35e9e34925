/*
 * Runs the services on a real runtime, with the content worker left out and the icon fetch
 * replaced by a plain function, and checks which events arrive on the channel. run_service gives a
 * service a fresh channel and collects what it sent, while without_worker builds the context. The
 * icon fetch test keeps several refreshes alive at once and steers them through HeldFetches, whose
 * shared flag decides when a fetch may return. The last three tests call the reply checks directly
 * and need no runtime.
 */
#include "services/services.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "base/clock.hpp"
#include "ipc/base64.hpp"
#include "support/temp_dir.hpp"

namespace marvek::desktop::services {
namespace {

namespace records = ipc::records;
namespace event = state::desktop_event;
using namespace std::chrono_literals;

// Runs one service and returns the events it sent: the channel closes when its sender goes.
template <class Start>
std::vector<state::DesktopEvent> run_service(runtime::Runtime& rt, Start start) {
  // Nothing reads the channel until the service has ended, so a service that sent more than 64
  // events would wait for room for good and block_on would not return.
  auto [tx, rx] = sync::channel<state::DesktopEvent>(64);
  // The service gets the sender itself, not a copy, so none is left here.
  rt.block_on(start(std::move(tx)));
  std::vector<state::DesktopEvent> out;
  while (auto e = rx.try_recv()) out.push_back(std::move(*e));
  // Everything was sent before block_on returned, so try_recv needs no waiting and finds the full
  // set.
  return out;
}

// The counter is held as a raw pointer in every copy of the context, so it must outlive the
// services run with it; null means nobody counts.
ServiceContext without_worker(runtime::Runtime& rt, std::atomic<int>* fetches = nullptr) {
  ServiceContext c;
  c.runtime = &rt;
  // Replaces the default, which would look for an installed worker and make the result depend on
  // the machine.
  c.worker = std::nullopt;
  c.fetch_icon = [fetches](std::string) -> std::optional<Bytes> {
    // The fetch runs on a blocking-pool thread while the test reads the count from its own, hence
    // the atomic.
    if (fetches != nullptr) ++*fetches;
    // Two bytes stand for a fetch that succeeded, so an event without an icon comes from the
    // absent worker and not from a failed download.
    return Bytes{'B', 'M'};
  };
  return c;
}

TEST(Services, WithoutTheContentWorkerEachSendsItsOneEmptyEvent) {
  runtime::Runtime rt;
  std::atomic<int> fetches = 0;
  marvek::testing::TempDir dir;

  auto icon = run_service(rt, [&](EventSender tx) {
    return refresh_server_icon(without_worker(rt, &fetches), IconRefresh{"srv-1", "a.example.org"},
                               std::move(tx));
  });
  ASSERT_EQ(icon.size(), 1u);
  EXPECT_EQ(fetches, 1);  // the fetch still ran
  EXPECT_EQ(std::get<event::ServerIcon>(icon[0]).server_key, "srv-1");
  EXPECT_EQ(std::get<event::ServerIcon>(icon[0]).host, "a.example.org");
  EXPECT_FALSE(std::get<event::ServerIcon>(icon[0]).item);

  auto viewer = run_service(rt, [&](EventSender tx) {
    return render_viewer_image(without_worker(rt), ViewerImage{"data:image/png;base64,AA==", 9},
                               std::move(tx));
  });
  ASSERT_EQ(viewer.size(), 1u);
  EXPECT_EQ(std::get<event::ContentReply>(viewer[0]).request_id, 9u);
  EXPECT_FALSE(std::get<event::ContentReply>(viewer[0]).items);

  // Even a file sent unchanged needs the worker.
  auto attachment = run_service(rt, [&](EventSender tx) {
    // The fields go in order of declaration: id 5, the bytes, the staging path, mode 4
    // (unchanged), a limit of 1000 and fresh permits, so no other test can hold one.
    AttachmentJob job{5, Bytes{1, 2, 3}, dir / "offers" / "1-5",
                      4, 1000,           std::make_shared<AttachmentPermits>()};
    return process_attachment(without_worker(rt), std::move(job), std::move(tx));
  });
  ASSERT_EQ(attachment.size(), 1u);
  const auto& processed = std::get<event::AttachmentProcessed>(attachment[0]);
  EXPECT_EQ(processed.attachment_id, 5u);
  EXPECT_EQ(std::get<state::attachment_outcome::Failed>(processed.outcome).text,
            "images need the content worker, which is missing");
  // Not even the parent directory may appear: a job refused for want of a worker leaves nothing on
  // disk.
  EXPECT_FALSE(std::filesystem::exists(dir / "offers"));

  auto thumbnail = run_service(rt, [&](EventSender tx) {
    ThumbnailJob job{state::LinkPreviewCard{"https://x.org", "X", "", 4, 4},
                     records::preview_job::ParsePage{}};
    return render_preview_thumbnail(without_worker(rt), std::move(job), std::move(tx));
  });
  ASSERT_EQ(thumbnail.size(), 1u);
  // The card comes back although its picture is lost, so a preview can still be shown without one.
  EXPECT_EQ(std::get<event::LinkPreview>(thumbnail[0]).card.url, "https://x.org");
  EXPECT_FALSE(std::get<event::LinkPreview>(thumbnail[0]).image);
}

TEST(Services, TheInstallEndsFailedWithItsText) {
  runtime::Runtime rt;
  auto events = run_service(rt, [&](EventSender tx) {
    return run_update_install(without_worker(rt), state::AvailableUpdate{}, std::move(tx));
  });
  ASSERT_EQ(events.size(), 1u);
  const auto& report = std::get<event::Update>(events[0]).report;
  EXPECT_EQ(std::get<state::update_report::InstallFailed>(report).text,
            "this installation does not update itself");
}

TEST(Services, AnAttachmentReadFailureAndAClosedSemaphoreAreItsText) {
  runtime::Runtime rt;
  marvek::testing::TempDir dir;
  ServiceContext c = without_worker(rt);
  c.worker = dir / "never-started";  // a read failure comes before any worker
  auto read = run_service(rt, [&](EventSender tx) {
    AttachmentJob job{1,
                      dir / "missing.png",
                      dir / "offers" / "1-1",
                      0,
                      1000,
                      std::make_shared<AttachmentPermits>()};
    return process_attachment(c, std::move(job), std::move(tx));
  });
  ASSERT_EQ(read.size(), 1u);
  // Just the prefix is compared, which leaves the wording of the reason after it open.
  EXPECT_TRUE(std::get<state::attachment_outcome::Failed>(
                  std::get<event::AttachmentProcessed>(read[0]).outcome)
                  .text.starts_with("cannot read it: "));

  auto permits = std::make_shared<AttachmentPermits>();
  permits->close();
  auto closed = run_service(rt, [&](EventSender tx) {
    // The source is bytes in memory, so no file read can fail first and hide the permit failure.
    AttachmentJob job{2, Bytes{1}, dir / "offers" / "1-2", 4, 1000, permits};
    return process_attachment(c, std::move(job), std::move(tx));
  });
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(std::get<state::attachment_outcome::Failed>(
                std::get<event::AttachmentProcessed>(closed[0]).outcome)
                .text,
            "semaphore closed");
}

TEST(AttachmentPermits, AThirdPreparationWaitsForAPermit) {
  runtime::Runtime rt;
  auto permits = std::make_shared<AttachmentPermits>();
  // Both permits are free, so these two calls must return at once; a lower permit count would hang
  // the test here.
  ASSERT_TRUE(rt.block_on(permits->acquire()));
  ASSERT_TRUE(rt.block_on(permits->acquire()));
  std::atomic<bool> third = false;
  // The coroutine takes its state as parameters, which are copied into its frame. Captures would
  // live in the temporary closure, which is gone once this statement ends, while the task is still
  // waiting.
  auto task = rt.spawn([](std::shared_ptr<AttachmentPermits> p,
                          std::atomic<bool>* got) -> boost::asio::awaitable<void> {
    auto acquiring = p->acquire();
    *got = co_await std::move(acquiring);
  }(permits, &third));
  // Time for a wrongly granted permit to show. A slow machine can at worst hide such a mistake,
  // not fail a correct run.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third);
  permits->release();
  // Polls up to a deadline, so a wake-up that never comes fails the expectation below instead of
  // hanging the test.
  const auto deadline = clock::steady_now() + 5s;
  while (!third && clock::steady_now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(third);
  task.detach();
}

// Icon fetches that hold their blocking-pool thread until the test lets them go.
class HeldFetches {
 public:
  // Records the host and the overlap, then blocks its thread until release(). It returns no bytes,
  // so these refreshes report a ServerIcon without an item.
  std::optional<Bytes> fetch(std::string host) {
    std::unique_lock lock(mutex_);
    hosts_.push_back(std::move(host));
    // Counted and compared under one lock, so most_ is the true peak of fetches inside this
    // function together.
    most_ = std::max(most_, ++running_);
    changed_.notify_all();
    // The wait gives up the mutex, so other fetches and the test can get in. released_ is not set
    // back, so a fetch that starts after release() passes straight through.
    changed_.wait(lock, [&] { return released_; });
    --running_;
    return std::nullopt;
  }
  // Counts fetches that have started, not ended; false after ten seconds without enough of them.
  bool wait_for_fetches(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return hosts_.size() >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // A multiset, because the order in which waiting fetches start is not fixed but a repeated host
  // must still show.
  std::multiset<std::string> hosts() {
    std::lock_guard lock(mutex_);
    return {hosts_.begin(), hosts_.end()};
  }
  int most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> hosts_;
  int running_ = 0;
  int most_ = 0;
  bool released_ = false;
};

TEST(IconFetches, OneHoldsAPoolThreadAtATimeAndAServerIsNotFetchedTwiceAtOnce) {
  runtime::Runtime rt;
  auto held = std::make_shared<HeldFetches>();
  ServiceContext c = without_worker(rt);
  // The closure shares ownership, so HeldFetches lives as long as some copy of the context may
  // still call it.
  c.fetch_icon = [held](std::string host) { return held->fetch(std::move(host)); };
  // Its own set of fetches: the default is shared by the whole program, where another test's
  // permit or running mark could interfere.
  c.icon_fetches = std::make_shared<IconFetches>();
  auto [tx, rx] = sync::channel<state::DesktopEvent>(64);
  // Passes a copy of tx and keeps the original, so the channel stays open for the last refresh of
  // the test.
  const auto refresh = [&](std::string id, std::string host) {
    return rt.spawn(refresh_server_icon(c, IconRefresh{std::move(id), std::move(host)}, tx));
  };
  const auto soon = [](const auto& done) {
    const auto deadline = clock::steady_now() + 5s;
    while (!done() && clock::steady_now() < deadline) std::this_thread::sleep_for(1ms);
    return done();
  };

  std::vector<runtime::Task<void>> tasks;
  tasks.push_back(refresh("a", "a.example.org"));
  // From here on the first fetch holds the permit and its mark, so the refreshes below must queue
  // or give up.
  ASSERT_TRUE(held->wait_for_fetches(1));
  for (std::string id : {"b", "c", "d", "e"}) tasks.push_back(refresh(id, id + ".example.org"));
  // The same server and host again while their fetch runs: it ends with neither fetch nor event.
  auto again = refresh("a", "a.example.org");
  // Ending while the first fetch is still held shows that a duplicate does not queue for the
  // permit either.
  EXPECT_TRUE(soon([&] { return again.done(); }));
  // An edited host is another fetch.
  tasks.push_back(refresh("a", "moved.example.org"));
  // Other blocking work still finds a thread while the fetch holds one and the rest wait.
  auto ran = std::make_shared<std::promise<void>>();
  auto other = ran->get_future();
  // The promise is shared with the handler, so it still exists if the handler runs after the wait
  // has given up.
  boost::asio::post(rt.blocking_executor(), [ran] { ran->set_value(); });
  EXPECT_EQ(other.wait_for(5s), std::future_status::ready);

  // Must come before the joins, which would otherwise wait for fetches that cannot return.
  held->release();
  for (auto& task : tasks) EXPECT_TRUE(rt.block_on(std::move(task).join()));
  EXPECT_TRUE(rt.block_on(std::move(again).join()));
  EXPECT_EQ(held->most(), 1);
  // Six hosts for seven refreshes: a.example.org was asked for twice but fetched once.
  EXPECT_EQ(held->hosts(),
            (std::multiset<std::string>{"a.example.org", "b.example.org", "c.example.org",
                                        "d.example.org", "e.example.org", "moved.example.org"}));
  std::multiset<std::pair<std::string, std::string>> reported;
  while (auto e = rx.try_recv()) {
    const auto& icon = std::get<event::ServerIcon>(*e);
    reported.emplace(icon.server_key, icon.host);
  }
  EXPECT_EQ(reported,
            (std::multiset<std::pair<std::string, std::string>>{{"a", "a.example.org"},
                                                                {"a", "moved.example.org"},
                                                                {"b", "b.example.org"},
                                                                {"c", "c.example.org"},
                                                                {"d", "d.example.org"},
                                                                {"e", "e.example.org"}}));

  // Once a fetch has ended, the next refresh of its server fetches again.
  rt.block_on(refresh_server_icon(c, IconRefresh{"a", "a.example.org"}, tx));
  // One fetch from the first round plus this one; a count of 1 would mean the mark of the ended
  // fetch was left behind.
  EXPECT_EQ(held->hosts().count("a.example.org"), 2u);
  EXPECT_TRUE(rx.try_recv());
}

// Base64 of that many bytes of value 7: four bytes, one pixel, give the eight characters BwcHBw==.
std::string rgba_text(std::size_t bytes) { return ipc::base64::encode(Bytes(bytes, 7)); }

TEST(Services, ThumbnailAnswersAreCheckedBeforeUse) {
  using records::preview_outcome::Pixels;
  const auto pixels = [](std::uint32_t w, std::uint32_t h, std::string rgba) {
    return records::PreviewOutcome{Pixels{records::kPreviewFormat, w, h, std::move(rgba)}};
  };
  // The largest size allowed, both limits included: 640 * 360 * 4 = 921600 bytes before encoding.
  EXPECT_TRUE(checked_thumbnail(pixels(640, 360, rgba_text(640 * 360 * 4))));
  EXPECT_TRUE(checked_thumbnail(pixels(1, 1, rgba_text(4))));
  const std::string one = rgba_text(4);
  struct Case {
    const char* what;
    records::PreviewOutcome outcome;
  };
  // The wrong sizes carry text of the matching length, so the refusal must come from the size
  // itself. Likewise the text that is not Base64 has the eight characters one pixel needs, so a
  // length check alone would let it pass.
  const Case refused[] = {
      {"641 x 1", pixels(641, 1, rgba_text(641 * 4))},
      {"1 x 361", pixels(1, 361, rgba_text(361 * 4))},
      {"zero width", pixels(0, 1, "")},
      {"zero height", pixels(1, 0, "")},
      {"one short", pixels(1, 1, one.substr(0, one.size() - 1))},
      {"one long", pixels(1, 1, one + "A")},
      {"not Base64", pixels(1, 1, "!!!!!!!!")},
      {"another format", records::PreviewOutcome{Pixels{2, 1, 1, one}}},
      {"not pixels", records::PreviewOutcome{records::preview_outcome::Failed{}}},
  };
  for (const Case& c : refused) EXPECT_FALSE(checked_thumbnail(c.outcome)) << c.what;
}

TEST(Services, AFitMustKeepItsLimitItsBase64AndAWellFormedPreview) {
  const records::Block preview = records::block::Image{1, 1, rgba_text(4), std::nullopt};
  // The Base64 is percent-encoded inside the URL: iVBO%2Bw%3D%3D stands for iVBO+w==, so it has to
  // be decoded before it is checked.
  const std::string tag = "<img src=\"data:image/png;base64,iVBO%2Bw%3D%3D\" />";
  const auto fit = [&](std::string message, records::Block block) {
    return records::content_reply::Fitted{std::move(message), std::move(block)};
  };
  const std::string invalid = ipc::host::WorkerError::invalid_response().message();
  EXPECT_EQ(fitted_reply_problem(fit(tag, preview), 1000), std::nullopt);
  // The limit is inclusive and counts the whole tag as written, percent signs and all: equal
  // passes, one byte less fails.
  EXPECT_EQ(fitted_reply_problem(fit(tag, preview), static_cast<std::uint32_t>(tag.size())),
            std::nullopt);
  EXPECT_EQ(fitted_reply_problem(fit(tag, preview), static_cast<std::uint32_t>(tag.size() - 1)),
            invalid);
  EXPECT_EQ(
      fitted_reply_problem(fit("<img src=\"data:image/png;base64,iVBO%2Bw%3D\" />", preview), 1000),
      invalid);
  EXPECT_EQ(fitted_reply_problem(fit("<img src=\"data:image/png;base64,iV!O\" />", preview), 1000),
            invalid);
  EXPECT_EQ(fitted_reply_problem(fit("hello", preview), 1000), invalid);
  // Two pixels need eight bytes and the block holds four, so the image block is there but does not
  // decode.
  EXPECT_EQ(
      fitted_reply_problem(fit(tag, records::block::Image{2, 1, rgba_text(4), std::nullopt}), 1000),
      "the thumbnail is invalid");
  EXPECT_EQ(fitted_reply_problem(fit(tag, records::block::Break{1}), 1000),
            "the thumbnail is missing");
}

TEST(Services, AStrippedFileNoLongerThanWhatWasSent) {
  using records::content_reply::Stripped;
  // Three bytes encode to four characters, just the Base64 length of the three bytes sent. Four
  // bytes encode to eight characters and are refused, and AQI lacks its padding.
  EXPECT_EQ(stripped_bytes(Stripped{ipc::base64::encode(Bytes{1, 2, 3})}, 3), (Bytes{1, 2, 3}));
  EXPECT_FALSE(stripped_bytes(Stripped{ipc::base64::encode(Bytes{1, 2, 3, 4})}, 3));
  EXPECT_FALSE(stripped_bytes(Stripped{"AQI"}, 3));
}

}  // namespace
}  // namespace marvek::desktop::services
