/*
 * Runs the verifier over pipes with bad argument vectors and checks its status, both outputs and
 * the untouched input.
 */
#include "update-verifier/main.hpp"

#include <gtest/gtest.h>

#include "base/fd.hpp"

namespace marvek::update_verifier::main {
namespace {

// Collects bytes until end of input or a read error. A pipe reports its end only once every write
// end is closed, so callers reset theirs first or this blocks.
Bytes drain(int fd) {
  Bytes out;
  std::uint8_t buf[256];
  for (;;) {
    auto n = read_some(fd, buf);
    if (!n || *n == 0) return out;
    out.insert(out.end(), buf, buf + *n);
  }
}

// The argument vector is refused before standard input is touched: the pending request is still
// in the pipe afterwards.
TEST(UpdateVerifierRun, AnyArgumentOrNoneIsRefusedBeforeReading) {
  const std::vector<std::vector<const char*>> argvs = {{}, {"verifier", ""}, {"verifier", "-h"}};
  for (const auto& argv : argvs) {
    auto in = make_pipe().value();
    auto out = make_pipe().value();
    auto err = make_pipe().value();
    const Bytes pending = {'M', 'R', 'V', 'U', 'V', 'R', '2', 0, 1, 0, 0, 0, 1};
    ASSERT_TRUE(write_all(in.write.get(), pending));
    in.write.reset();
    const int status =
        run(frame::UpdateAlgorithm::Ed25519, argv, in.read.get(), out.write.get(), err.write.get());
    // Closed after run has written, so that the drains below can finish.
    out.write.reset();
    err.write.reset();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(drain(out.read.get()).empty());
    EXPECT_EQ(as_text(drain(err.read.get())), kRejected);
    EXPECT_EQ(drain(in.read.get()), pending);
  }
}

}  // namespace
}  // namespace marvek::update_verifier::main
