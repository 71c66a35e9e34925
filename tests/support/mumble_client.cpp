/*
 * Talks to a Mumble server on the loopback address over one blocking TLS socket, with no thread or
 * event loop of its own. `connect` returns a client only once the TLS handshake is done; `login`
 * then sends version and credentials and gathers frames up to ServerSync. Sending writes whole
 * frames, and reading takes one frame at a time under a limit set on the socket.
 */
#include "support/mumble_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "session/proto/hello.hpp"
#include "session/proto/send.hpp"
#include "session/proto/wire.hpp"

namespace marvek::test {

namespace proto = session::proto;
using session::ConnectionError;

namespace {

// Lets read_control_frame pull bytes out of TLS. A result of 0 means the stream has ended, whether
// by a TLS close or a bare TCP one.
struct SslSource {
  SSL* ssl;
  Result<std::size_t, IoError> read_some(std::span<std::uint8_t> out) {
    const int n = SSL_read(ssl, out.data(), static_cast<int>(out.size()));
    if (n > 0) return static_cast<std::size_t>(n);
    const int error = SSL_get_error(ssl, n);
    if (error == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    // When SO_RCVTIMEO runs out, recv fails with EAGAIN; OpenSSL reports that as a wanted retry or
    // a system error, and both count as a timeout.
    if (error == SSL_ERROR_WANT_READ ||
        (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))) {
      return fail(IoError(IoErrorKind::TimedOut, "timed out waiting for the server"));
    }
    if (error == SSL_ERROR_SYSCALL && n == 0) return std::size_t{0};
    return fail(IoError(IoErrorKind::Other, "TLS read failed"));
  }
};

}  // namespace

// Each early return drops `client`, whose destructor frees whatever was set up by then. Without an
// identity no client certificate is offered.
std::unique_ptr<MumbleClient> MumbleClient::connect(
    std::uint16_t port, std::string& error, const session::config::ClientIdentity* identity) {
  std::unique_ptr<MumbleClient> client(new MumbleClient());
  client->fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (client->fd_ < 0 ||
      ::connect(client->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = "could not connect to 127.0.0.1:" + std::to_string(port);
    return nullptr;
  }
  const int one = 1;
  ::setsockopt(client->fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client->ctx_ = SSL_CTX_new(TLS_client_method());
  // The test server's certificate is self-signed and made at its first start.
  SSL_CTX_set_verify(client->ctx_, SSL_VERIFY_NONE, nullptr);
  if (identity) {
    // The d2i calls move the pointer they are given past the parsed bytes, so they get copies.
    const unsigned char* c = identity->certificate.data();
    X509* certificate = d2i_X509(nullptr, &c, static_cast<long>(identity->certificate.size()));
    const unsigned char* k = identity->private_key.view().data();
    EVP_PKEY* key =
        d2i_AutoPrivateKey(nullptr, &k, static_cast<long>(identity->private_key.size()));
    const bool used = certificate && key &&
                      SSL_CTX_use_certificate(client->ctx_, certificate) == 1 &&
                      SSL_CTX_use_PrivateKey(client->ctx_, key) == 1;
    // The context holds its own references by now, so these are released on success and failure
    // alike; both calls accept null.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!used) {
      error = "the identity could not be used: " +
              std::string(ERR_error_string(ERR_get_error(), nullptr));
      return nullptr;
    }
  }
  client->ssl_ = SSL_new(client->ctx_);
  SSL_set_fd(client->ssl_, client->fd_);
  if (SSL_connect(client->ssl_) != 1) {
    error = "TLS handshake failed: " + std::string(ERR_error_string(ERR_get_error(), nullptr));
    return nullptr;
  }
  return client;
}

// The socket is closed last, since SSL_shutdown still writes to it and SSL_free does not close a
// descriptor given by SSL_set_fd.
MumbleClient::~MumbleClient() {
  if (ssl_) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (ctx_) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

bool MumbleClient::send(std::uint16_t type, ByteView body) {
  auto frame = proto::encode_control_frame(type, body);
  if (!frame) return false;
  return SSL_write(ssl_, frame->data(), static_cast<int>(frame->size())) ==
         static_cast<int>(frame->size());
}

// A frame leaves the queue only once it is sent, so after a failure it is still at the front.
bool MumbleClient::flush(std::deque<session::connection::OutgoingFrame>& outgoing) {
  while (!outgoing.empty()) {
    if (!send(outgoing.front().type, outgoing.front().body)) return false;
    outgoing.pop_front();
  }
  return true;
}

// 1500 ms becomes 1 s and 500000 µs. The limit holds for each wait on the socket, so a frame that
// arrives in pieces can take longer.
Result<proto::ControlFrame, ConnectionError> MumbleClient::read(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SslSource source{ssl_};
  return proto::read_control_frame(source);
}

Result<proto::ControlFrame, ConnectionError> MumbleClient::read_until(
    std::uint16_t type, std::chrono::milliseconds timeout,
    std::vector<proto::ControlFrame>* before) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Zero must not reach `read`, because a zero SO_RCVTIMEO means waiting without limit.
    if (left.count() <= 0) return fail(ConnectionError::timeout("waiting for a frame"));
    auto frame = read(left);
    if (!frame) return frame;
    if (frame->type == type) return frame;
    // Frames of other types are dropped when `before` is null, and they use up the same deadline.
    if (before) before->push_back(std::move(*frame));
  }
}

Result<std::vector<proto::ControlFrame>, ConnectionError> MumbleClient::login(
    const std::string& username, const std::string& password) {
  proto::Version version;
  // Both fields say 1.5.0: one byte each for minor and patch in the first, 16 bits for each part
  // in the second.
  version.version_v1 = 0x010500;
  version.version_v2 = 0x0001000500000000;
  version.release = "Marvek 0.3.0";
  version.os = "linux";
  const auto version_frame = proto::encode_version_frame(version, std::nullopt);
  // This frame already has its header, so it is written directly; `send` would add a second one.
  if (!version_frame ||
      SSL_write(ssl_, version_frame->data(), static_cast<int>(version_frame->size())) <= 0) {
    return fail(ConnectionError::protocol("could not send the version"));
  }
  proto::Authenticate auth;
  auth.username = username;
  if (!password.empty()) auth.password = password;
  auth.opus = true;
  if (!send(proto::type_number(proto::ControlMessageType::Authenticate),
            proto::encode_authenticate(auth))) {
    return fail(ConnectionError::protocol("could not authenticate"));
  }
  std::vector<proto::ControlFrame> frames;
  auto sync = read_until(proto::type_number(proto::ControlMessageType::ServerSync),
                         std::chrono::seconds(10), &frames);
  if (!sync) return fail(std::move(sync).error());
  auto decoded = proto::decode_control<proto::ServerSync>(sync->body);
  if (!decoded) return fail(std::move(decoded).error());
  session_ = decoded->session.value_or(0);
  // ServerSync goes last, which keeps the returned frames in order of arrival.
  frames.push_back(std::move(*sync));
  return frames;
}

}  // namespace marvek::test
