// The background services against the real content worker under real prlimit and bwrap, with
// images made by ImageMagick.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "build_paths.hpp"
#include "ipc/base64.hpp"
#include "services/services.hpp"
#include "support/temp_dir.hpp"
#include "testing/processes.hpp"

namespace marvek::desktop::services {
namespace {

namespace fs = std::filesystem;
namespace records = ipc::records;
namespace event = state::desktop_event;

// Runs the icon, viewer image and attachment services one at a time and checks the event each
// sends back. SetUp draws a small PNG and fills the ServiceContext that the tests share. run_one
// gives a service the sending end of a channel, blocks until its task has finished and returns the
// single event. The tests then unpack that event's variant and, for staged attachments, compare
// the files on disk with the source PNG.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class ServicesWithWorker : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so no test runs without the PNG or
  // the built worker.
  void SetUp() override {
    png_ = dir_ / "red.png";
    const auto made = testing::run("/usr/bin/convert", {"-size", "8x6", "xc:red", png_.string()},
                                   {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(made.code, 0) << made.err;
    context_.runtime = &rt_;
    context_.worker = fs::path(MARVEK_BIN_DIR) / "marvek-content-worker";
    ASSERT_TRUE(fs::exists(*context_.worker));
  }

  // Once block_on returns, whatever the service sent already waits in the channel, so try_recv
  // needs no timeout. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  template <class Start>
  state::DesktopEvent run_one(Start start) {
    auto [tx, rx] = sync::channel<state::DesktopEvent>(64);
    rt_.block_on(start(std::move(tx)));
    auto first = rx.try_recv();
    EXPECT_TRUE(first.has_value());
    EXPECT_FALSE(rx.try_recv().has_value());  // exactly one
    // Without an event the failure is already recorded; a default event avoids reading an empty
    // optional.
    return first ? std::move(*first) : state::DesktopEvent{};
  }

  // Declared first and so destroyed last: context_ holds a pointer to it.
  runtime::Runtime rt_;
  marvek::testing::TempDir dir_;
  fs::path png_;
  ServiceContext context_;
};

TEST_F(ServicesWithWorker, AServerIconIsTheDocumentsImage) {
  const Bytes png = read_file(png_);
  // Stands in for the download: it ignores its argument and returns the PNG, so the host name
  // below is not contacted through it.
  context_.fetch_icon = [png](std::string) -> std::optional<Bytes> { return png; };
  auto e = run_one([&](EventSender tx) {
    return refresh_server_icon(context_, IconRefresh{"srv", "voice.example.org"}, std::move(tx));
  });
  const auto& icon = std::get<event::ServerIcon>(e);
  EXPECT_EQ(icon.server_key, "srv");
  ASSERT_TRUE(icon.item);
  const auto* image = std::get_if<records::block::Image>(&*icon.item);
  ASSERT_NE(image, nullptr);
  // The size given to convert, 8x6, comes back as width 8 and height 6.
  EXPECT_EQ(image->width, 8u);
  EXPECT_EQ(image->height, 6u);

  // Bytes that are no image give a checked icon without a block.
  context_.fetch_icon = [](std::string) -> std::optional<Bytes> { return Bytes{'B', 'M', 0}; };
  auto none = run_one([&](EventSender tx) {
    return refresh_server_icon(context_, IconRefresh{"srv", "voice.example.org"}, std::move(tx));
  });
  // The event still arrives for the server; only its item is empty.
  EXPECT_FALSE(std::get<event::ServerIcon>(none).item);
}

TEST_F(ServicesWithWorker, TheViewersImageComesFromItsDataUrl) {
  const std::string url = "data:image/png;base64," + ipc::base64::encode(read_file(png_));
  auto e = run_one([&](EventSender tx) {
    return render_viewer_image(context_, ViewerImage{url, 3}, std::move(tx));
  });
  const auto& reply = std::get<event::ContentReply>(e);
  // The reply carries the id of the request, 3, so it can be matched to it.
  EXPECT_EQ(reply.request_id, 3u);
  ASSERT_TRUE(reply.items);
  ASSERT_EQ(reply.items->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<records::block::Image>(reply.items->front()));
}

TEST_F(ServicesWithWorker, AttachmentsAreFittedStrippedOrStaged) {
  auto permits = std::make_shared<AttachmentPermits>();
  // Not created by the test: the jobs have to make it for the file checks below to hold.
  const fs::path offers = dir_ / "offers";

  auto fitted = run_one([&](EventSender tx) {
    AttachmentJob job{1, png_, offers / "1-1", 0, 200'000, permits};
    return process_attachment(context_, std::move(job), std::move(tx));
  });
  const auto& fit = std::get<event::AttachmentProcessed>(fitted);
  // The streamed text is evaluated only when the assertion fails, so std::get does not ask a
  // Fitted outcome for Failed, which would throw.
  ASSERT_TRUE(std::holds_alternative<state::attachment_outcome::Fitted>(fit.outcome))
      << std::get<state::attachment_outcome::Failed>(fit.outcome).text;
  EXPECT_TRUE(std::get<state::attachment_outcome::Fitted>(fit.outcome).message.starts_with("<img"));

  auto stripped = run_one([&](EventSender tx) {
    AttachmentJob job{2, read_file(png_), offers / "1-2", 3, 200'000, permits};
    return process_attachment(context_, std::move(job), std::move(tx));
  });
  const auto& strip = std::get<event::AttachmentProcessed>(stripped);
  ASSERT_TRUE(std::holds_alternative<state::attachment_outcome::Staged>(strip.outcome))
      << std::get<state::attachment_outcome::Failed>(strip.outcome).text;
  // Stripping may leave a plain PNG at the same size, so equal passes. file_size throws if nothing
  // was staged.
  EXPECT_LE(fs::file_size(offers / "1-2"), fs::file_size(png_));

  auto unchanged = run_one([&](EventSender tx) {
    AttachmentJob job{3, png_, offers / "1-3", 4, 200'000, permits};
    return process_attachment(context_, std::move(job), std::move(tx));
  });
  EXPECT_EQ(std::get<state::attachment_outcome::Staged>(
                std::get<event::AttachmentProcessed>(unchanged).outcome)
                .path,
            offers / "1-3");
  // Unlike the stripped job, this one must keep the file byte for byte.
  EXPECT_EQ(read_file(offers / "1-3"), read_file(png_));

  // A refusal of the worker is its bare reason.
  auto refused = run_one([&](EventSender tx) {
    // Same settings as the stripped job above, so only the content can cause the refusal.
    AttachmentJob job{4, Bytes{'n', 'o', 'p', 'e'}, offers / "1-4", 3, 200'000, permits};
    return process_attachment(context_, std::move(job), std::move(tx));
  });
  const auto& failed = std::get<event::AttachmentProcessed>(refused);
  ASSERT_TRUE(std::holds_alternative<state::attachment_outcome::Failed>(failed.outcome));
  EXPECT_FALSE(std::get<state::attachment_outcome::Failed>(failed.outcome).text.empty());
  // A refused attachment leaves no staged file behind.
  EXPECT_FALSE(fs::exists(offers / "1-4"));
}

}  // namespace
}  // namespace marvek::desktop::services
