/*
 * Runs the descriptor intake against real sockets in one process. A socket pair stands for the
 * channel between worker and desktop, and send_with builds the control messages by hand so that a
 * test can send combinations the worker must refuse. Leaks are found by counting the open
 * descriptors before and after a call. The last test covers the size limit of frame buffers.
 */
#include "crypto-worker/ipc/ipc.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace marvek::crypto_worker::ipc {
namespace {

struct Pair {
  UniqueFd a, b;
};
// Both ends are connected and unnamed, which is what check_socket_descriptor accepts when the type
// is SOCK_STREAM.
Pair socket_pair(int type = SOCK_STREAM) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Sends one byte with the control messages given.
void send_with(int socket, std::uint8_t byte, const std::vector<int>& fds, bool credentials) {
  iovec io{&byte, 1};
  alignas(cmsghdr) unsigned char control[128] = {};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  std::size_t used = 0;
  msg.msg_control = control;
  // The full size is set first because CMSG_FIRSTHDR gives null when the length can't hold a
  // header; the length really used replaces it before sending.
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  if (!fds.empty()) {
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    // CMSG_SPACE includes the padding after the data, so the next header starts aligned. CMSG_LEN
    // above leaves the trailing padding out.
    used += CMSG_SPACE(fds.size() * sizeof(int));
    c = reinterpret_cast<cmsghdr*>(control + used);
  }
  if (credentials) {
    ucred cred{::getpid(), ::getuid(), ::getgid()};
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_CREDENTIALS;
    c->cmsg_len = CMSG_LEN(sizeof cred);
    std::memcpy(CMSG_DATA(c), &cred, sizeof cred);
    used += CMSG_SPACE(sizeof cred);
  }
  msg.msg_controllen = used;
  // With neither descriptors nor credentials the byte goes out as a plain message.
  if (used == 0) msg.msg_control = nullptr;
  ASSERT_EQ(::sendmsg(socket, &msg, 0), 1) << std::strerror(errno);
}

// The count includes the descriptor that the directory iterator itself holds open, so the result
// is useful for comparing two calls, not as an absolute number.
int open_descriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(SocketIntake, OneDescriptorComesWithItsByte) {
  auto [worker, desktop] = socket_pair();
  auto passed = socket_pair();
  send_with(desktop.get(), 7, {passed.a.get()}, false);
  // Sent before the first receive, so both bytes wait in the stream together. The descriptor must
  // still come out with byte 7 and not with byte 8.
  send_with(desktop.get(), 8, {}, false);
  auto first = recv_byte_with_descriptor(worker.get());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->byte, 7);
  ASSERT_TRUE((*first)->descriptor);
  EXPECT_NE(::fcntl((*first)->descriptor.get(), F_GETFD) & FD_CLOEXEC, 0);
  auto second = recv_byte_with_descriptor(worker.get());
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->byte, 8);
  EXPECT_FALSE((*second)->descriptor);
  // Closing the sending end makes the next receive meet the end of the stream, which is a success
  // holding no value.
  desktop.reset();
  auto end = recv_byte_with_descriptor(worker.get());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(SocketIntake, RefusalsCloseEveryDescriptorReceived) {
  for (const bool credentials : {false, true}) {
    auto [worker, desktop] = socket_pair();
    const int on = 1;
    // Linux passes credentials to a receiver that has SO_PASSCRED set; without it the round with
    // credentials would have nothing to refuse.
    ASSERT_EQ(::setsockopt(worker.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
    auto passed = socket_pair();
    const std::vector<int> fds =
        credentials ? std::vector<int>{} : std::vector<int>{passed.a.get(), passed.b.get()};
    send_with(desktop.get(), 1, fds, credentials);
    // Counted after sending and before receiving, so a received descriptor left open would raise
    // the second count by one.
    const int before = open_descriptors();
    auto r = recv_byte_with_descriptor(worker.get());
    ASSERT_FALSE(r) << credentials;
    EXPECT_EQ(r.error().message(), kInvalidDescriptor);
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(open_descriptors(), before) << credentials;
  }
}

TEST(SocketIntake, OnlyConnectedUnnamedStreamSocketsPass) {
  auto stream = socket_pair();
  EXPECT_TRUE(check_socket_descriptor(std::move(stream.a)));

  // Connected and unnamed like the first pair, so the socket type alone causes the refusal.
  auto datagram = socket_pair(SOCK_DGRAM);
  auto refused = check_socket_descriptor(std::move(datagram.a));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kInvalidDescriptor);

  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  auto not_socket = check_socket_descriptor(std::move(pipe->read));
  ASSERT_FALSE(not_socket);
  // The system's own error is passed on here, not the text for an invalid descriptor.
  EXPECT_EQ(not_socket.error().os_error(), ENOTSOCK);

  // A connection to a listener bound to a path, and to one with an abstract name.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("marvek-ipc-" + std::to_string(::getpid())))
          .string();
  for (const bool abstract : {false, true}) {
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An abstract name begins with a zero byte, so the text is copied one place further and the
    // length counts that byte: a name of 20 characters gives 2 + 20 bytes as a path and 2 + 21 as
    // an abstract name.
    std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    const socklen_t len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Completes before accept4 is called, because the listener's backlog takes the connection; one
    // thread is enough.
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // The accepted socket carries the listener's name as its local address, while its peer, the
    // unbound client, has none.
    auto named_local = check_socket_descriptor(std::move(accepted));
    ASSERT_FALSE(named_local) << abstract;
    EXPECT_EQ(named_local.error().message(), kInvalidDescriptor);
    // The reverse case: the client has no name of its own and is refused for the name of its peer.
    auto named_peer = check_socket_descriptor(std::move(client));
    ASSERT_FALSE(named_peer) << abstract;
    EXPECT_EQ(named_peer.error().message(), kInvalidDescriptor);
    ::unlink(path.c_str());
  }
}

// Zero and the limit itself succeed, and one byte more is the first length refused.
TEST(FramePayload, LimitIsInclusive) {
  EXPECT_EQ(alloc_frame_payload(0, 10)->size(), 0u);
  EXPECT_EQ(alloc_frame_payload(10, 10)->size(), 10u);
  EXPECT_EQ(alloc_frame_payload(11, 10).error(), marvek::ipc::WorkerFrameError::too_large());
}

}  // namespace
}  // namespace marvek::crypto_worker::ipc
