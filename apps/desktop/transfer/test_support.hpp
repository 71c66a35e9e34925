#pragma once

// Tests of offers and downloads: a Desktop whose transfers run the real transfer worker against
// the real mailbox server and relay on loopback, with one connected server and its channel 5.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "build_paths.hpp"
#include "selection/desktop_fixture.hpp"
#include "transfer/offers.hpp"
#include "transfer/wormhole_peers.hpp"

namespace marvek::desktop::transfer::testing {

// Runs the UI of `harness` until `done` holds, for at most a minute of real time.
template <class Harness, class F>
bool pump_ui_until(Harness& harness, F&& done) {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    harness.run_until_parked();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

class TransferFixture : public desktop::testing::DesktopFixture {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    DesktopFixture::SetUp();
    ASSERT_TRUE(peers_.start(peers_dir_.path()));
    host_ = std::make_shared<sandbox::OverlayHost>();
    host_->set_program_dir(MARVEK_BIN_DIR);
    host_->set_env(kRendezvousVariable, peers_.rendezvous());
    host_->set_env(kRelayVariable, peers_.relay());
    auto& e = add(uid('1'));
    server_ = e.id;
    channel(e, 5, 0, "B");
    run([&](state::Desktop& d, auto&) {
      d.runtime = &rt_;
      d.calls.offer_files = nullptr;
      install_transfers(d.calls, host_);
    });
    entries_ = transfer_entries(desktop());
    ASSERT_TRUE(entries_);
  }
  void TearDown() override {
    entries_.reset();
    DesktopFixture::TearDown();
  }
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = root_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  template <class F>
  bool pump_until(F&& done) {
    return pump_ui_until(h_, std::forward<F>(done));
  }

  marvek::testing::TempDir peers_dir_;
  session::workers::WormholePeers peers_;
  std::shared_ptr<sandbox::OverlayHost> host_;
  std::string server_;
  std::shared_ptr<compose::TransferEntries> entries_;
};

}  // namespace marvek::desktop::transfer::testing
