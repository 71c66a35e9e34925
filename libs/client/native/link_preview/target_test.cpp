/*
 * Runs a native client whose pipeline fetches nothing and follows the slot's content and version
 * through refused, accepted, replaced and withdrawn requests. The version shows whether a call
 * wrote to the slot at all, which the content alone would not.
 */
#include "client/native/link_preview/target.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "client/native/test_support.hpp"
#include "support/temp_dir.hpp"

namespace marvek::client::native {
namespace {

class PreviewTargets : public ::testing::Test {
 protected:
  void start(std::filesystem::path worker) {
    NativeHooks hooks = testing::recording_hooks(observed_);
    hooks.preview_pipeline = preview_pipeline_stand_in();  // no request here is fetched
    hooks.worker_path = [worker](std::string_view) -> Result<std::filesystem::path, IoError> {
      return worker;
    };
    auto [client, receiver] =
        start_native_client(rt_, session::layout::Profile{}, Settings{}, std::move(hooks));
    client_ = std::move(client);
    events_ = std::move(receiver);
  }
  PreviewRequest request(std::uint64_t number) const {
    return PreviewRequest{number, "s", "https://example.org/" + std::to_string(number)};
  }

  marvek::testing::TempDir dir_;
  runtime::Runtime rt_;
  std::shared_ptr<testing::Observed> observed_ = std::make_shared<testing::Observed>();
  std::shared_ptr<ClientRuntime> client_;
  EventReceiver events_;
};

TEST_F(PreviewTargets, OnlyAnAllowedRequestWithItsWorkerReachesTheSlot) {
  const auto worker = dir_ / "marvek-content-worker";
  start(worker);
  // Until the task has subscribed, Unavailable would come from the missing reader, and the check
  // of the missing worker file below would prove nothing.
  ASSERT_TRUE(testing::eventually([&] { return client_->link_preview.reader_count() == 1; }));
  const auto version = client_->link_preview.version();
  EXPECT_EQ(set_preview_target(*client_, false, request(1)).error(),
            PreviewFailureKind::NotAllowed);
  EXPECT_EQ(set_preview_target(*client_, true, request(1)).error(),
            PreviewFailureKind::Unavailable);  // the worker file is missing
  EXPECT_EQ(client_->link_preview.version(), version);

  // The temporary stream closes at the end of this statement, so the file exists before the next
  // call looks for it. A regular file is enough; it need not be executable.
  std::ofstream(worker) << "#!/bin/sh\n";
  ASSERT_TRUE(set_preview_target(*client_, true, request(1)));
  ASSERT_TRUE(set_preview_target(*client_, true, request(2)));  // replaces the first
  EXPECT_EQ(client_->link_preview.get(), (PreviewTarget{request(2), worker}));
  EXPECT_EQ(client_->link_preview.version(), version + 4) << "each write raises it by 2";

  EXPECT_FALSE(clear_preview_target(*client_, 1));  // not the current one
  EXPECT_EQ(client_->link_preview.version(), version + 4);
  EXPECT_TRUE(clear_preview_target(*client_, 2));
  EXPECT_EQ(client_->link_preview.get(), std::nullopt);
  EXPECT_FALSE(clear_preview_target(*client_, 2));
  // Two accepted requests and one withdrawal make three writes, 3 * 2 = 6; the refused calls and
  // the two failed withdrawals add nothing.
  EXPECT_EQ(client_->link_preview.version(), version + 6);
}

}  // namespace
}  // namespace marvek::client::native
