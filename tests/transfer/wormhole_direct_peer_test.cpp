// Direct transit connections between the real transfer worker and the `wormhole` CLI, inside a
// network namespace of their own that has only loopback, with no transit relay running: a file
// that arrives came over a direct connection.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "base/runtime.hpp"
#include "build_paths.hpp"
#include "ipc/base64.hpp"
#include "mailbox_watch.hpp"
#include "sandbox/host.hpp"
#include "session/workers/transfer.hpp"
#include "support/temp_dir.hpp"
#include "wormhole_peers.hpp"

namespace marvek::session::workers {
namespace {

namespace event = ipc::transfer::event;
namespace request = ipc::transfer::request;

// The environment variable by which main tells its second run, inside the namespace, from the
// first. Without it main would start itself over and over.
constexpr const char* kNamespaceMark = "MARVEK_TRANSFER_DIRECT_NAMESPACE";

class WormholeDirect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    // `false` leaves the relay out: peers_.relay() then names a port that is bound but refuses
    // connections. A failed assertion here keeps the test body from running.
    ASSERT_TRUE(peers_.start(dir_.path(), false));
    host_.set_program_dir(MARVEK_BIN_DIR);
  }

  // The size seeds the generator, so a size gives the same bytes in each run, and lost or swapped
  // blocks show up in the comparison as they would not in a file of zeros.
  fs::path make_file(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 gen(static_cast<unsigned>(size));
    for (auto& b : bytes) b = static_cast<char>(gen());
    const fs::path path = dir_.path() / ("file-" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // After a failed start the caller still gets a TransferWorker, but the far ends of its channels
  // are dropped at once, so next() finds the event channel closed and does not wait out its
  // minute.
  TransferWorker start(const std::optional<fs::path>& file) {
    auto worker = start_transfer_worker_blocking(rt_, file, {&host_, nullptr});
    if (!worker) {
      ADD_FAILURE() << worker.error().message();
      return {sync::channel<TransferRequest>(1).first, sync::channel<TransferEvent>(1).second};
    }
    return std::move(*worker);
  }

  // Polls every 2 ms for up to 60 s. A closed channel and a timeout both give nullopt, which
  // failure() shows as "<end>".
  static std::optional<TransferEvent> next(TransferWorker& w) {
    const auto until = SteadyTime::now() + 60s;
    for (;;) {
      auto item = w.events.try_recv();
      if (item) return std::move(*item);
      if (item.error().kind() == sync::ChannelError::Kind::Closed) return std::nullopt;
      if (SteadyTime::now() > until) return std::nullopt;
      std::this_thread::sleep_for(2ms);
    }
  }

  static std::string failure(const std::optional<TransferEvent>& e) {
    if (!e) return "<end>";
    if (const auto* f = std::get_if<event::Failed>(&*e)) return f->message;
    return "<other event>";
  }

  // Declared before peers_ and so destroyed after it: the servers that work in this directory are
  // stopped while it still exists.
  testing::TempDir dir_;
  WormholePeers peers_;
  sandbox::OverlayHost host_;
  runtime::Runtime rt_;
};

TEST_F(WormholeDirect, OfferGoesDirectlyToTheWormholeReceiver) {
  for (std::size_t size : {std::size_t{600'000}, std::size_t{64u << 20}}) {
    SCOPED_TRACE(size);
    const fs::path file = make_file(size);
    TransferWorker worker = start(file);
    ASSERT_TRUE(worker.requests.try_send(
        request::Offer{"f.bin", peers_.rendezvous(), peers_.relay(), true}));
    auto code = next(worker);
    ASSERT_TRUE(code && std::holds_alternative<event::Code>(*code)) << failure(code);
    const fs::path out = dir_.path() / "got";
    // The receiver can start only now, since it needs the code from the worker's first event.
    // Unlike in the relay tests it runs without --no-listen.
    Child receiver(peers_.cli({"receive", "--accept-file", "-o", out.string(),
                               std::get<event::Code>(*code).code}),
                   dir_.path() / "receiver.log", dir_.path());
    // Started, Progress and the code for a next receiver are passed over; only an end or a failure
    // matters here.
    for (;;) {
      auto e = next(worker);
      ASSERT_TRUE(e.has_value());
      if (std::holds_alternative<event::Finished>(*e)) break;
      ASSERT_FALSE(std::holds_alternative<event::Failed>(*e)) << failure(e);
    }
    EXPECT_EQ(receiver.wait(), 0) << read_file(dir_.path() / "receiver.log");
    EXPECT_EQ(read_file(out), read_file(file));
    // Both sizes are received under the same name, so the first result must be gone before the
    // second run.
    fs::remove(out);
    ASSERT_TRUE(worker.requests.try_send(request::Stop{}));
  }
}

TEST_F(WormholeDirect, DownloadComesDirectlyFromTheWormholeSender) {
  for (std::size_t size : {std::size_t{600'000}, std::size_t{64u << 20}}) {
    SCOPED_TRACE(size);
    const fs::path file = make_file(size);
    // The sizes give different nameplates: 600,000 % 13 = 11 makes 211, and 67,108,864 % 13 = 4
    // makes 204.
    const std::string code = std::to_string(200 + size % 13) + "-direct-words";
    Child sender(peers_.cli({"send", "--code", code, file.string()}), dir_.path() / "sender.log",
                 dir_.path());
    // The sender must hold the nameplate before the worker asks for it, or the download would fail
    // as one with a used or expired code.
    ASSERT_TRUE(nameplate_claimed(peers_.rendezvous(), code.substr(0, code.find('-'))));
    TransferWorker worker = start(std::nullopt);
    ASSERT_TRUE(worker.requests.try_send(
        request::Receive{code, size, peers_.rendezvous(), peers_.relay(), true}));
    std::string bytes;
    for (;;) {
      auto e = next(worker);
      ASSERT_TRUE(e.has_value());
      if (const auto* d = std::get_if<event::Data>(&*e)) {
        const auto decoded = ipc::base64::decode(d->base64);
        ASSERT_TRUE(decoded.has_value());
        bytes.append(decoded->begin(), decoded->end());
      }
      if (std::holds_alternative<event::Finished>(*e)) break;
      ASSERT_FALSE(std::holds_alternative<event::Failed>(*e)) << failure(e);
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 64 MiB of bytes.
    EXPECT_TRUE(bytes == read_file(file));
    EXPECT_EQ(sender.wait(), 0) << read_file(dir_.path() / "sender.log");
  }
}

}  // namespace
}  // namespace marvek::session::workers

// Runs the tests inside a network namespace of their own with only loopback, brought up.
int main(int argc, char** argv) {
  using marvek::session::workers::kNamespaceMark;
  if (!std::getenv(kNamespaceMark)) {
    ::setenv(kNamespaceMark, "1", 1);
    // The link is resolved before the exec: passed on as it is, /proc/self/exe would name
    // unshare's own program by the time it is opened.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // -n makes the new network namespace and -r maps the user to root in a new user namespace,
    // which gives the right to bring an interface up there. "--" ends unshare's own options.
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rn"),
                            const_cast<char*>("--"), self.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv("/usr/bin/unshare", args.data());
    // execv returns only when it failed.
    std::perror("unshare");
    return 1;
  }
  if (std::system("ip link set lo up") != 0) {
    std::fprintf(stderr, "cannot set up the test network\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
