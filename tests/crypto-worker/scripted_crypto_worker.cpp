// A stand-in for the crypto worker, for the crypto worker session's process tests. Like the real
// worker it reads request frames from descriptor 0, a Unix stream socket, taking a descriptor
// that comes with a frame's first byte, and writes its replies to its standard output. It
// answers by the request:
//   CreateIdentity with a device name of
//     id          a text answer: the request id
//     wrong-id    a text answer under the next request id
//     eof-length  two bytes of a reply's length, then status 0
//     eof-payload a reply's length and part of its payload, then status 0
//     silent      nothing; it sleeps for 60 s
//   a Call with a KeyMessage whose signal is
//     exact       an error reply of exactly the call reply limit
//     over        an error reply one byte over it
//   any other Call: the acknowledgement under the request's generation, after writing
//   "attached" to a descriptor that came with it
//   anything else: the error reply "scripted".
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/fd.hpp"
#include "ipc/framing.hpp"
#include "ipc/records/crypto_reply.hpp"
#include "ipc/records/crypto_request.hpp"
#include "sandbox/worker_start.hpp"

namespace {

using namespace marvek;
namespace rec = ipc::records::crypto;

void put(ByteView bytes) {
  if (!write_all(STDOUT_FILENO, bytes)) _exit(3);
}

void send(std::uint64_t id, const rec::CryptoReply& reply) {
  auto frame = ipc::framing::encode_frame(id, reply, SIZE_MAX);
  if (!frame) _exit(3);
  put(*frame);
}

// An error reply whose payload is exactly `size` bytes.
void send_sized(std::uint64_t id, std::size_t size) {
  std::string text(size, 'x');
  for (;;) {
    auto frame = ipc::framing::encode_frame(id, rec::error_reply(text), SIZE_MAX);
    if (!frame) _exit(3);
    const std::size_t payload = frame->size() - ipc::framing::kPrefixSize;
    if (payload == size) {
      put(*frame);
      return;
    }
    text.resize(text.size() + size - payload);  // the text is far longer than the difference
  }
}

// Reads one frame's first byte with recvmsg, so that a descriptor sent with it is taken; the
// rest of the frame is read plainly.
struct SocketSource {
  bool first = true;
  UniqueFd descriptor;
  Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer) {
    if (!first) return marvek::read_some(STDIN_FILENO, buffer);
    first = false;
    iovec io{buffer.data(), 1};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(STDIN_FILENO, &message, MSG_CMSG_CLOEXEC);
    if (n < 0) return fail(IoError::last_os_error());
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        descriptor.reset(fd);
      }
    }
    return static_cast<std::size_t>(n);
  }
};

}  // namespace

int main() {
  if (!sandbox::reopen_standard_descriptors()) return 1;
  for (;;) {
    SocketSource in;
    auto payload = ipc::framing::read_frame_or_end(in, ipc::framing::limits::kCryptoRequest);
    if (!payload) return 1;
    if (!*payload) return 0;
    auto frame = ipc::framing::decode_frame<rec::CryptoRequest>(**payload);
    if (!frame) return 1;
    const std::uint64_t id = frame->request_id;
    if (auto* call = std::get_if<rec::request::Call>(&frame->message)) {
      if (auto* key = std::get_if<rec::call_action::KeyMessage>(&call->action)) {
        const std::string word(key->signal.begin(), key->signal.end());
        if (word == "exact" || word == "over") {
          send_sized(id, ipc::framing::limits::kCryptoCallReply + (word == "over" ? 1 : 0));
          continue;
        }
      }
      if (in.descriptor) {
        const std::string note = "attached";
        (void)write_all(in.descriptor.get(),
                        ByteView(reinterpret_cast<const std::uint8_t*>(note.data()), note.size()));
      }
      send(id, rec::reply::CallReply{call->generation, rec::call_result::Done{}});
      continue;
    }
    const auto* create = std::get_if<rec::request::CreateIdentity>(&frame->message);
    const std::string word = create != nullptr ? create->device_name : std::string();
    if (word == "id") {
      send(id, rec::reply::GossipResult{std::to_string(id)});
    } else if (word == "wrong-id") {
      send(id + 1, rec::reply::GossipResult{std::to_string(id)});
    } else if (word == "eof-length") {
      put(Bytes{0, 0});
      return 0;
    } else if (word == "eof-payload") {
      put(Bytes{0, 0, 0, 100, 2, 1});
      return 0;
    } else if (word == "silent") {
      std::this_thread::sleep_for(std::chrono::seconds(60));
    } else {
      send(id, rec::error_reply("scripted"));
    }
  }
}
