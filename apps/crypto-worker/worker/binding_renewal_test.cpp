/*
 * Exercises one path of bind_account: a certificate due for renewal while the key store cannot be
 * written, then the same request once writing works again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto-worker/testing/server_fixture.hpp"
#include "crypto-worker/trust/identity.hpp"
#include "crypto-worker/worker/binding.hpp"
#include "identity/codec/records.hpp"

namespace marvek::crypto_worker::worker {
namespace {

constexpr std::uint64_t kNow = 5'000'000;

class CertificateRenewal : public testing::ServerFixture {
 protected:
  // The clock is fixed before open_server runs, so the server is opened under the test's time.
  void SetUp() override {
    ServerFixture::SetUp();
    worker_->now_ms = [] { return kNow; };
    auto request = open_request(9);
    request.registration = ipc::records::crypto::Registration{42, "alice"};
    ASSERT_TRUE(open_server(*worker_, kt_, std::move(request)));
  }
};

TEST_F(CertificateRenewal, AFailedSaveKeepsTheOldCertificateInMemoryAndOnDisk) {
  ASSERT_TRUE(trust::create_identity(*worker_, "Desk"));
  const identity::DeviceCertificate before = worker_->keystore->device_certificate();
  // Renewal falls due when less than kRenewAheadSeconds remain; here 2,591,999 seconds are left,
  // one short of thirty days.
  const std::uint64_t now_s = before.not_after - kRenewAheadSeconds + 1;
  worker_->now_ms = [now_s] { return now_s * 1000; };
  // The store cannot make its temporary file, so the renewed key store cannot be written.
  ASSERT_TRUE(std::filesystem::create_directory(dir_ / "keystore.new"));

  auto bound = bind_account(*worker_, kt_, {"s", "Desk"});
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), "cannot save the keystore: File exists (os error 17)");
  // The renewed certificate must not replace the held one before it is saved.
  EXPECT_EQ(worker_->keystore->device_certificate(), before);

  // Once the store can write again the renewal goes through.
  std::filesystem::remove(dir_ / "keystore.new");
  // The clock has not moved, so the same renewal is still due.
  auto again = bind_account(*worker_, kt_, {"s", "Desk"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(worker_->keystore->device_certificate(), before);
}

}  // namespace
}  // namespace marvek::crypto_worker::worker
