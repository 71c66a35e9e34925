#pragma once

// Runs the storage worker as a process, plain or under its sandbox kind, and reads the reply
// frames it wrote.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_paths.hpp"
#include "ipc/storage/history_protocol.hpp"
#include "sandbox/sandbox.hpp"
#include "update-verifier/verifier_process.hpp"

namespace marvek::storage::testing {

using marvek::testing::Outcome;

inline const std::string kWorker = std::string(MARVEK_BIN_DIR) + "/marvek-storage-worker";

inline Outcome run_worker(std::vector<std::string> command, ByteView input = {}) {
  return marvek::testing::run_verifier(command, input);
}

inline std::vector<std::string> plain(std::vector<std::string> args) {
  args.insert(args.begin(), kWorker);
  return args;
}

// The worker's command line under the storage sandbox kind, with `data` bound at /data.
inline std::vector<std::string> confined(const std::filesystem::path& data) {
  auto command = sandbox::build_command(kWorker, sandbox::spec::Storage{data});
  if (!command) {
    ADD_FAILURE() << command.error().message();
    return {"/nonexistent"};
  }
  std::vector<std::string> argv = {command->program};
  argv.insert(argv.end(), command->args.begin(), command->args.end());
  return argv;
}

inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every whole reply frame in the output, in order; a bad frame fails the test.
inline std::vector<ipc::framing::DecodedFrame<ipc::storage::HistoryReply>> replies(
    const Bytes& out) {
  std::vector<ipc::framing::DecodedFrame<ipc::storage::HistoryReply>> all;
  std::size_t at = 0;
  while (at + 4 <= out.size()) {
    const std::size_t n = (std::size_t{out[at]} << 24) | (std::size_t{out[at + 1]} << 16) |
                          (std::size_t{out[at + 2]} << 8) | out[at + 3];
    if (at + 4 + n > out.size()) break;
    auto frame = ipc::storage::decode_reply_frame(ByteView(out).subspan(at + 4, n));
    EXPECT_TRUE(frame) << frame.error().debug();
    if (frame) all.push_back(std::move(*frame));
    at += 4 + n;
  }
  EXPECT_EQ(at, out.size()) << "a cut reply frame";
  return all;
}

}  // namespace marvek::storage::testing
