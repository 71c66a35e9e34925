#include "session/workers/storage.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "sandbox/host.hpp"

namespace marvek::session::workers {
namespace {

namespace request = storage::request;

// The payload of a request frame, without its length prefix.
Bytes payload(std::uint64_t id, const HistoryRequest& r) {
  auto frame = storage::encode_request_frame(id, r);
  EXPECT_TRUE(frame);
  return Bytes(frame->begin() + 4, frame->end());
}

TEST(StorageRequestBytes, MatchTheWorkerFormat) {
  // Version 2, id 1, Page (2), "s", "c", no anchor, limit 40.
  EXPECT_EQ(payload(1, request::Page{"s", "c", std::nullopt, 40}),
            (Bytes{0x02, 0x01, 0x02, 0x01, 's', 0x01, 'c', 0x00, 0x28}));
  // The page before local id 300.
  EXPECT_EQ(payload(1, request::Page{"s", "c", 300, 40}),
            (Bytes{0x02, 0x01, 0x02, 0x01, 's', 0x01, 'c', 0x01, 0xD8, 0x04, 0x28}));
  // AssignSeq with id -1 and seq 1.
  EXPECT_EQ(payload(7, request::AssignSeq{-1, 1}), (Bytes{0x02, 0x07, 0x07, 0x01, 0x02}));
  const Bytes largest = payload(1, request::AssignSeq{std::numeric_limits<std::int64_t>::max(), 0});
  EXPECT_EQ(largest.size(), 3U + 10U + 1U);
  // A search without conversation and cursor: two option bytes 0 and limit 50.
  EXPECT_EQ(payload(1, request::Search{{{"s"}, std::nullopt, "q", std::nullopt, 50}}),
            (Bytes{0x02, 0x01, 0x05, 0x01, 0x01, 's', 0x00, 0x01, 'q', 0x00, 0x32}));
  // StoreServer: the count first, each item's times after its seq.
  std::vector<ServerHistoryMessage> three(
      3, {{"s", "c", "a", 0, "b", std::nullopt, std::nullopt}, 5, 6, std::nullopt});
  const Bytes store = payload(1, request::StoreServer{three});
  EXPECT_EQ(store[3], 0x03);
  // The body's absent format and own flag are one option byte each before the seq.
  const Bytes one_item{0x01, 's',  0x01, 'c',  0x01, 'a',  0x00, 0x01,
                       'b',  0x00, 0x00, 0x0A, 0x01, 0x0C, 0x00};
  EXPECT_EQ(Bytes(store.begin() + 4, store.begin() + 4 + 15), one_item);
}

TEST(StorageRequestBytes, OversizedRequestIsRefused) {
  auto frame = storage::encode_request_frame(
      1, request::Append{
             {"s", "c", "a", 0, std::string(kStorageFrameLimit, 'x'), std::nullopt, std::nullopt}});
  ASSERT_FALSE(frame);
  EXPECT_EQ(ConnectionError::from_frame_error(frame.error()).message(),
            "worker failed: worker frame exceeds its size limit");
}

TEST(ServerHistoryBatches, CountAndTextBounds) {
  auto items = [](std::size_t n, std::size_t text) {
    return std::vector<ServerHistoryMessage>(
        n, {{"s", "c", "a", 0, std::string(text - 1, 'b'), std::nullopt, std::nullopt}, 1, {}, {}});
  };
  EXPECT_EQ(server_history_batches(items(250, 10)), (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(server_history_batches(items(3, 1'048'576)), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(server_history_batches(items(2, 2'097'153)), (std::vector<std::size_t>{1, 1}));
  EXPECT_TRUE(server_history_batches({}).empty());
}

TEST(StartStorageWorker, MissingBwrapIsAWorkerError) {
  sandbox::OverlayHost host;
  host.set_env("PATH", "/nonexistent");
  host.set_program_dir("/nonexistent-programs");
  auto worker = start_storage_worker("/tmp", host);
  ASSERT_FALSE(worker);
  // prlimit is looked for first.
  EXPECT_EQ(worker.error().kind(), ConnectionError::Kind::Worker);
  EXPECT_EQ(worker.error().message().rfind("worker failed: required sandbox helper ", 0), 0U);
}

}  // namespace
}  // namespace marvek::session::workers
