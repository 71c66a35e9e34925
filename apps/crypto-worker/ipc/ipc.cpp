/*
 * Takes in bytes and descriptors from the worker's socket and refuses what doesn't fit. Receiving
 * puts each arriving descriptor under an owner before judging the message, so a refusal closes
 * them by returning. The socket check is a separate step that takes ownership of one descriptor
 * and gives it back only if it passes. Both report their own refusals as IoError values and pass
 * on system errors with their number.
 */
#include "crypto-worker/ipc/ipc.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace marvek::crypto_worker::ipc {
namespace {

IoError invalid() { return IoError(IoErrorKind::InvalidData, std::string(kInvalidDescriptor)); }

// An unnamed Unix address is the family alone: no path, no abstract name.
bool unnamed(socklen_t length) { return length == offsetof(sockaddr_un, sun_path); }

}  // namespace

Result<Bytes, marvek::ipc::WorkerFrameError> alloc_frame_payload(std::size_t length,
                                                                 std::size_t limit) {
  if (length > limit) return fail(marvek::ipc::WorkerFrameError::too_large());
  return Bytes(length);
}

Result<std::optional<ReceivedByte>, IoError> recv_byte_with_descriptor(int socket) {
  std::uint8_t byte = 0;
  iovec io{&byte, 1};
  // On 64-bit Linux a control header takes 16 bytes, so 32 bytes hold up to four descriptors. That
  // is enough to see a second one and refuse it, while a longer list sets MSG_CTRUNC.
  alignas(cmsghdr) unsigned char control[32];
  unsigned char address[128];
  msghdr msg{};
  ssize_t n;
  do {
    // Filled in again for each try, because recvmsg writes to the lengths and flags of the header
    // it is given.
    msg = {};
    msg.msg_name = address;
    msg.msg_namelen = sizeof address;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(IoError::last_os_error());

  // Every descriptor that arrived is owned here first, so that any refusal closes them all.
  std::vector<UniqueFd> received;
  // Truncation doesn't end the work here: descriptors that did fit are already open in this
  // process and must still be collected below to be closed.
  bool refused = (msg.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_RIGHTS) {
      // The payload is what follows the aligned header: with cmsg_len 24 and a header of 16 bytes,
      // 8 bytes remain, which are two descriptors.
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      if (count == 0) refused = true;
      const unsigned char* data = CMSG_DATA(c);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, data + i * sizeof(int), sizeof(int));
        if (fd == -1) {
          refused = true;
          continue;
        }
        received.emplace_back(fd);
      }
    } else if (c->cmsg_type == SCM_CREDENTIALS) {
      refused = true;
    }
  }
  // Comes before the end-of-stream test, so a refused message is an error even when no byte came
  // with it.
  if (refused || received.size() > 1) return fail(invalid());
  if (n == 0) return std::optional<ReceivedByte>();
  ReceivedByte out;
  out.byte = byte;
  if (!received.empty()) out.descriptor = std::move(received.front());
  return std::optional<ReceivedByte>(std::move(out));
}

// The descriptor is held by value, so every early return closes it. The type is asked first, which
// makes a non-socket fail with the system's ENOTSOCK.
Result<UniqueFd, IoError> check_socket_descriptor(UniqueFd descriptor) {
  const int fd = descriptor.get();
  int type = 0;
  socklen_t type_size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0) {
    return fail(IoError::last_os_error());
  }
  if (type != SOCK_STREAM) return fail(invalid());

  // Large enough for any address family, as the family isn't known until the call returns.
  sockaddr_storage peer{};
  socklen_t peer_size = sizeof peer;
  // Also the test for a connection: without a peer the call fails with ENOTCONN.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    return fail(IoError::last_os_error());
  }
  if (peer_size == 0 || peer.ss_family != AF_UNIX) return fail(invalid());

  sockaddr_un local{};
  socklen_t local_size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    return fail(IoError::last_os_error());
  }
  if (local_size < sizeof(sa_family_t) || local.sun_family != AF_UNIX) {
    return fail(IoError(IoErrorKind::InvalidInput, std::string(kNotUnixSocket)));
  }
  // Both ends are checked, since one may be named alone: a client that connects to a bound
  // listener has no name itself, but its peer has.
  if (!unnamed(local_size)) return fail(invalid());
  if (!unnamed(peer_size)) return fail(invalid());
  return descriptor;
}

}  // namespace marvek::crypto_worker::ipc
