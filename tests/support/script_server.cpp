/*
 * Plays scripted servers to a client under test, over TLS or plain TCP on loopback. One thread
 * accepts connections and gives each its own worker, which does the handshake, walks through the
 * steps of its script and publishes a report of what the client did. The slots for reports are
 * shared under one mutex, with a condition variable that wakes a test waiting for results. Sockets
 * are non-blocking and waiting is done in poll together with a stop pipe, so the destructor can
 * interrupt workers and join them.
 */
#include "support/script_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace marvek::test {

namespace {

using Clock = std::chrono::steady_clock;
// Longest body read_frame takes; a larger announced length ends the read.
constexpr std::size_t kMaxBody = 8'388'607;

// Resets the caller's variable, so closing twice is harmless and does not hit a number that was
// reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The client's offered protocols, and the one the options choose.
int select_alpn(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void* arg) {
  // serve attaches its report to the SSL object before the handshake and detaches it afterwards,
  // hence the null check below.
  auto* report = static_cast<ConnectionReport*>(SSL_get_app_data(ssl));
  const auto* wanted = static_cast<const std::optional<std::string>*>(arg);
  const unsigned char* chosen = nullptr;
  unsigned char chosen_len = 0;
  // The list is a run of names, each after a length byte. For "h2" and "http/1.1" it is 12 bytes
  // long, and `i` goes 0, 3, 12. The loop goes on after a match so that the report holds the whole
  // offer.
  for (unsigned int i = 0; i < inlen;) {
    const unsigned char n = in[i];
    // A length that reaches past the end stops the walk before anything is read out of bounds.
    if (i + 1 + n > inlen) break;
    std::string offered(reinterpret_cast<const char*>(in + i + 1), n);
    if (wanted->has_value() && offered == **wanted) {
      // Points into the client's list and not into `offered`, because the result must still be
      // valid after this function returns.
      chosen = in + i + 1;
      chosen_len = n;
    }
    if (report) report->offered_alpn.push_back(std::move(offered));
    i += 1 + n;
  }
  // The handshake goes on without a protocol, so a client whose offer does not match still
  // connects.
  if (chosen == nullptr) return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  *outlen = chosen_len;
  return SSL_TLSEXT_ERR_OK;
}

// Any client certificate is accepted; it is recorded, not checked.
int accept_any(int, X509_STORE_CTX*) { return 1; }

// One accepted socket, used by a single worker thread. It owns the descriptor and the SSL object,
// which is null for plain TCP, and borrows the read end of the stop pipe.
class Connection final : public ScriptConnection {
 public:
  Connection(int fd, SSL* ssl, int stop_fd, std::chrono::milliseconds io_timeout)
      : fd_(fd), ssl_(ssl), stop_fd_(stop_fd), io_timeout_(io_timeout) {}
  ~Connection() override {
    // SSL_set_fd leaves the descriptor with the caller, so freeing the SSL object does not close
    // it and the close below is the only one.
    if (ssl_) SSL_free(ssl_);
    close_fd(fd_);
  }

  bool handshake() {
    // Fixed once for the whole handshake, so a client that sends a little at a time cannot stretch
    // it.
    const auto deadline = Clock::now() + io_timeout_;
    for (;;) {
      const int r = SSL_accept(ssl_);
      if (r == 1) return true;
      if (!wait_for_ssl(r, deadline)) return false;
    }
  }

  bool write(ByteView bytes) override {
    const auto deadline = Clock::now() + io_timeout_;
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (ssl_) {
        std::size_t n = 0;
        // After a wait, OpenSSL expects the same write to be repeated. `done` has not moved then,
        // so the next round passes the same pointer and length.
        const int r = SSL_write_ex(ssl_, bytes.data() + done, bytes.size() - done, &n);
        if (r == 1) {
          done += n;
          continue;
        }
        if (!wait_for_ssl(r, deadline)) return false;
      } else {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          if (!wait(POLLOUT, deadline)) return false;
          continue;
        }
        return false;
      }
    }
    return true;
  }

  // Exactly n bytes; false on timeout, end of stream or error.
  bool read_exact(std::uint8_t* out, std::size_t n, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < n) {
      const int got = read_some(out + done, n - done, deadline);
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  std::optional<ScriptFrame> read_frame(std::chrono::milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    // Two bytes of type and four of length, both high byte first: 00 02 00 00 01 2C is type 2 with
    // a body of 300 bytes. Header and body share one deadline, and an empty result does not tell a
    // timeout from an ended stream.
    std::uint8_t header[6];
    if (!read_exact(header, sizeof header, deadline)) return std::nullopt;
    ScriptFrame frame;
    frame.type = static_cast<std::uint16_t>((header[0] << 8) | header[1]);
    const std::uint32_t length = (std::uint32_t{header[2]} << 24) |
                                 (std::uint32_t{header[3]} << 16) |
                                 (std::uint32_t{header[4]} << 8) | header[5];
    // Checked before the resize, as the field could otherwise ask for almost 4 GiB.
    if (length > kMaxBody) return std::nullopt;
    frame.body.resize(length);
    if (length != 0 && !read_exact(frame.body.data(), length, deadline)) return std::nullopt;
    return frame;
  }

  // True when the client ended the stream before the deadline; what it sent first is dropped.
  bool wait_closed(Clock::time_point deadline) {
    std::uint8_t scratch[4096];
    for (;;) {
      const int got = read_some(scratch, sizeof scratch, deadline);
      if (got == 0) return true;
      // A reset connection, or a TLS stream cut without close_notify, counts as closed; a timeout
      // or a stopping server does not.
      if (got < 0) return got == -2;
    }
  }

  void shutdown() {
    if (ssl_) {
      // Sends close_notify without waiting for the client's answer; the socket is shut right
      // after.
      SSL_shutdown(ssl_);
    }
    ::shutdown(fd_, SHUT_RDWR);
  }

  void drop() {
    // No close_notify: the client sees the stream cut.
    ::shutdown(fd_, SHUT_RDWR);
  }

  bool sleep(std::chrono::milliseconds duration) {
    // Polling the stop pipe makes a sleep that can be interrupted: 0 means the time has passed,
    // while a readable pipe gives false and ends the script.
    pollfd p{stop_fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(duration.count())) == 0;
  }

  SSL* ssl() const { return ssl_; }

 private:
  // >0 bytes read, 0 end of stream, -1 timeout or stop, -2 a broken stream (counts as closed).
  int read_some(std::uint8_t* out, std::size_t n, Clock::time_point deadline) {
    for (;;) {
      if (ssl_) {
        std::size_t got = 0;
        // Reads first and polls only when told to, because OpenSSL may already hold decrypted
        // bytes that poll on the socket would not show.
        const int r = SSL_read_ex(ssl_, out, n, &got);
        if (r == 1) return static_cast<int>(got);
        const int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        // TLS may need to send in order to go on reading, so the direction to wait for comes from
        // the error and not from the call.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          if (!wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return -1;
          continue;
        }
        // The error queue belongs to the thread, and SSL_get_error looks at it; a leftover entry
        // could spoil the verdict on a later call.
        ERR_clear_error();
        return -2;
      }
      const ssize_t got = ::recv(fd_, out, n, 0);
      if (got > 0) return static_cast<int>(got);
      if (got == 0) return 0;
      if (errno == EAGAIN || errno == EINTR) {
        if (!wait(POLLIN, deadline)) return -1;
        continue;
      }
      return -2;
    }
  }

  bool wait_for_ssl(int r, Clock::time_point deadline) {
    // Has to follow the failed call directly, with that call's result. True means the same call
    // should be repeated; a clean close by the client also gives false.
    const int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ) return wait(POLLIN, deadline);
    if (e == SSL_ERROR_WANT_WRITE) return wait(POLLOUT, deadline);
    ERR_clear_error();
    return false;
  }

  // The socket is ready before the deadline and the server is not stopping.
  bool wait(short events, Clock::time_point deadline) {
    for (;;) {
      // Worked out anew each round, so an interrupted poll does not extend the deadline.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() < 0) return false;
      pollfd p[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
      // The cast drops fractions: 0.4 ms left becomes 0, and poll would return at once. Adding one
      // makes it wait 1 ms.
      const int r = ::poll(p, 2, static_cast<int>(left.count()) + 1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      // Looked at before the socket, so a stop wins even when data is ready.
      if (p[1].revents != 0) return false;
      // An error or hang-up also counts as ready; the read or write that follows then reports it.
      if (p[0].revents != 0) return true;
    }
  }

  int fd_;
  SSL* ssl_;
  int stop_fd_;
  std::chrono::milliseconds io_timeout_;
};

std::string type_text(std::uint16_t type) {
  char text[16];
  // Four hex digits for failure texts: type 10 becomes 0x000A.
  std::snprintf(text, sizeof text, "0x%04X", type);
  return text;
}

}  // namespace

// Puts the six-byte header before the body: type 11 with 300 bytes gives 00 0B 00 00 01 2C and
// then the body. The steps that announce a false length start from this with an empty body and
// overwrite bytes 2 to 5.
Bytes control_frame(std::uint16_t type, ByteView body) {
  Bytes out;
  out.reserve(6 + body.size());
  const auto length = static_cast<std::uint32_t>(body.size());
  out.push_back(static_cast<std::uint8_t>(type >> 8));
  out.push_back(static_cast<std::uint8_t>(type));
  // The counter is signed because it has to fall to -8 to end the loop.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(length >> shift));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool ScriptConnection::send_frame(std::uint16_t type, ByteView body) {
  // Header and body go out as one buffer under one deadline.
  return write(control_frame(type, body));
}

std::unique_ptr<ScriptServer> ScriptServer::start(ServerOptions options,
                                                  std::vector<Script> scripts, std::string& error) {
  // A client that goes away mid-write must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<ScriptServer> server(new ScriptServer());
  // Without a given certificate a generated one is used, so a test that does not care about it can
  // leave it out.
  if (!options.certificate) {
    options.certificate = std::make_shared<TestCertificate>(TestCertificate::generate({}));
  }
  // serve picks the script by `size() - 1`, which needs at least one entry. An empty script
  // completes the handshake and closes.
  if (scripts.empty()) scripts.push_back({});
  server->options_ = std::move(options);
  server->scripts_ = std::move(scripts);

  if (server->options_.tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
      error = "SSL_CTX_new failed";
      return nullptr;
    }
    // Owned from here on, so the returns below free the context as well. The untyped pointer needs
    // the deleter to cast back.
    server->ctx_ =
        std::shared_ptr<void>(ctx, [](void* c) { SSL_CTX_free(static_cast<SSL_CTX*>(c)); });
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate(ctx, server->options_.certificate->certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, server->options_.certificate->key()) != 1) {
      error = "the server certificate was refused";
      return nullptr;
    }
    for (const auto& extra : server->options_.chain) {
      X509_up_ref(extra->certificate());
      SSL_CTX_add1_chain_cert(ctx, extra->certificate());
      X509_free(extra->certificate());
    }
    // Ask for a client certificate and take whatever comes.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, accept_any);
    // Resumption stays possible on this side, so a client that tried it would be seen.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    // OpenSSL wants a session context set when client certificates are requested and sessions may
    // be resumed; 11 is the length of the text.
    SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char*>("marvek-test"), 11);
    // The callback keeps this pointer, so it has to refer to the options stored in the server, not
    // to the parameter that was moved from.
    SSL_CTX_set_alpn_select_cb(ctx, select_alpn, &server->options_.alpn);
  }

  // A single byte written here wakes the accept loop and the workers alike: nobody reads it, so
  // the pipe stays readable for all of them.
  if (::pipe2(server->stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = "pipe failed";
    return nullptr;
  }
  const int family = server->options_.ipv6 ? AF_INET6 : AF_INET;
  // Non-blocking, so that accept4 cannot hang if the client has gone between poll and accept.
  server->listen_fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (server->listen_fd_ < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  // Zeroed, so the port stays 0 in both address forms and the kernel chooses one, which is read
  // back after listen.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (server->options_.ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *a;
  }
  if (::bind(server->listen_fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(server->listen_fd_, 16) != 0) {
    error = std::string("bind/listen: ") + std::strerror(errno);
    return nullptr;
  }
  ::getsockname(server->listen_fd_, reinterpret_cast<sockaddr*>(&storage), &length);
  server->port_ = ntohs(server->options_.ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  // Started last, since the loop uses the descriptors and options without a lock. The raw pointer
  // holds because the destructor joins the thread.
  server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
  return server;
}

ScriptServer::~ScriptServer() {
  if (stop_pipe_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(stop_pipe_[1], &byte, 1);
  }
  // The acceptor ends before the workers are collected, so no new one can be added afterwards. The
  // descriptors are closed last, when no thread polls them any more.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined without it: a worker needs the mutex to store its
    // report, and joining while holding it would deadlock.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  close_fd(listen_fd_);
  close_fd(stop_pipe_[0]);
  close_fd(stop_pipe_[1]);
}

std::size_t ScriptServer::accepted() const {
  std::lock_guard lock(mutex_);
  // Counts connections still being served too, because a slot is added on accept.
  return reports_.size();
}

std::vector<ConnectionReport> ScriptServer::wait_for(std::size_t count,
                                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  auto done = [&] {
    std::size_t finished = 0;
    for (const auto& r : reports_) finished += r.has_value();
    return finished >= count;
  };
  // Returns early once enough reports are in. On a timeout the result below is simply shorter than
  // `count`; it may also be longer, and it keeps the order of acceptance.
  changed_.wait_for(lock, timeout, done);
  std::vector<ConnectionReport> out;
  for (const auto& r : reports_) {
    if (r) out.push_back(*r);
  }
  return out;
}

void ScriptServer::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Slot and thread are added under one lock. A worker that finishes at once waits here before
    // it stores its report.
    std::lock_guard lock(mutex_);
    const std::size_t index = reports_.size();
    reports_.emplace_back();
    workers_.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void ScriptServer::serve(int fd, std::size_t index) {
  // Filled without a lock, as only this thread sees it, and moved into its slot at the end, so
  // readers get a complete report or none. Declared before the connection, it also outlives it.
  ConnectionReport report;
  SSL* ssl = nullptr;
  if (ctx_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ctx_.get()));
    SSL_set_fd(ssl, fd);
    SSL_set_app_data(ssl, &report);
  }
  Connection connection(fd, ssl, stop_pipe_[0], options_.io_timeout);
  // Connections past the last script repeat it: with two scripts, indexes 0, 1, 2, 3 use scripts
  // 0, 1, 1, 1.
  const Script& script = scripts_[std::min(index, scripts_.size() - 1)];
  auto failed = [&](std::string text) { report.failures.push_back(std::move(text)); };

  bool ok = true;
  if (ssl) {
    ok = connection.handshake();
    if (!ok) failed("TLS handshake failed");
    if (ok) {
      // This call hands out a reference of its own, which is why the certificate is freed below.
      if (X509* peer = SSL_get1_peer_certificate(ssl)) {
        // Starting from null makes i2d_X509 allocate the buffer, which then has to go back through
        // OPENSSL_free.
        unsigned char* der = nullptr;
        const int n = i2d_X509(peer, &der);
        if (n > 0) report.client_certificate.assign(der, der + n);
        OPENSSL_free(der);
        X509_free(peer);
      }
      report.session_reused = SSL_session_reused(ssl) == 1;
      report.tls_version = SSL_get_version(ssl);
      const unsigned char* alpn = nullptr;
      unsigned int alpn_len = 0;
      SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
      report.selected_alpn.assign(reinterpret_cast<const char*>(alpn), alpn_len);
      if (const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
        report.server_name = sni;
      }
    }
    // The handshake callback has done its work, so the pointer to the local report is taken away
    // again.
    SSL_set_app_data(ssl, nullptr);
  }

  auto expect = [&](std::uint16_t type, bool skip_others) -> std::optional<ScriptFrame> {
    for (;;) {
      // Each frame gets a fresh timeout, so with `skip_others` the step lasts as long as other
      // frames keep coming. Those frames are recorded as well.
      auto frame = connection.read_frame(options_.io_timeout);
      if (!frame) {
        failed("expected a frame of type " + type_text(type) + ", the stream ended or stalled");
        return std::nullopt;
      }
      report.received.push_back(*frame);
      if (frame->type == type) return frame;
      if (!skip_others) {
        failed("expected a frame of type " + type_text(type) + ", got " + type_text(frame->type));
        return std::nullopt;
      }
    }
  };

  bool closed = false;
  // A failed handshake or step leaves `ok` false, and the remaining steps are not run.
  for (std::size_t i = 0; ok && i < script.size(); ++i) {
    const Step& s = script[i];
    if (const auto* e = std::get_if<step::ExpectFrame>(&s)) {
      auto frame = expect(e->type, e->skip_others);
      ok = frame.has_value();
      // A step without a check accepts any body.
      if (ok && e->check && !e->check(frame->body)) {
        failed("the body of frame " + type_text(e->type) + " did not pass its check");
        ok = false;
      }
    } else if (const auto* f = std::get_if<step::SendFrame>(&s)) {
      ok = connection.send_frame(f->type, f->body);
      if (!ok) failed("could not send frame " + type_text(f->type));
    } else if (const auto* r = std::get_if<step::SendRaw>(&s)) {
      ok = connection.write(r->bytes);
      if (!ok) failed("could not send raw bytes");
    } else if (const auto* sl = std::get_if<step::Sleep>(&s)) {
      // False here means the server is stopping, so nothing is added to the client's failures.
      ok = connection.sleep(sl->duration);
    } else if (const auto* st = std::get_if<step::StallMidFrame>(&s)) {
      // Announces the full length but sends only part of the body. With length 100 and sent 10,
      // the buffer is 16 bytes: a header saying 100 and ten filler bytes. The client is then left
      // waiting for the stall time.
      Bytes partial = control_frame(st->type, {});
      partial[2] = static_cast<std::uint8_t>(st->length >> 24);
      partial[3] = static_cast<std::uint8_t>(st->length >> 16);
      partial[4] = static_cast<std::uint8_t>(st->length >> 8);
      partial[5] = static_cast<std::uint8_t>(st->length);
      partial.resize(6 + st->sent, 0x55);
      ok = connection.write(partial) && connection.sleep(st->stall);
    } else if (const auto* o = std::get_if<step::SendOversized>(&s)) {
      // Only the six header bytes go out; the body they announce does not follow, and the script
      // moves on at once.
      Bytes header = control_frame(o->type, {});
      header[2] = static_cast<std::uint8_t>(o->length >> 24);
      header[3] = static_cast<std::uint8_t>(o->length >> 16);
      header[4] = static_cast<std::uint8_t>(o->length >> 8);
      header[5] = static_cast<std::uint8_t>(o->length);
      ok = connection.write(header);
    } else if (const auto* rp = std::get_if<step::Reply>(&s)) {
      auto frame = expect(rp->type, rp->skip_others);
      ok = frame.has_value();
      if (ok) {
        // The answer is made from the received body and may be several frames; the first one that
        // cannot be sent ends the script.
        for (const auto& out : rp->reply(frame->body)) {
          if (!(ok = connection.send_frame(out.type, out.body))) break;
        }
      }
    } else if (const auto* run = std::get_if<step::Run>(&s)) {
      // The step gets the connection itself and may read and write freely; false marks it as
      // failed.
      ok = run->run(connection);
      if (!ok) failed("a scripted step failed");
    } else if (const auto* ec = std::get_if<step::ExpectClose>(&s)) {
      ok = connection.wait_closed(Clock::now() + ec->within);
      if (!ok) failed("the client did not close the connection");
      report.client_closed = ok;
      // The client has ended the stream, so the shutdown after the loop is left out.
      closed = ok;
    } else if (std::holds_alternative<step::Close>(s)) {
      connection.shutdown();
      closed = true;
      break;
    } else if (std::holds_alternative<step::Drop>(s)) {
      connection.drop();
      closed = true;
      break;
    }
  }
  // Reached with the stream open when the script ran out or a step failed; the client then sees an
  // orderly end.
  if (!closed) connection.shutdown();

  // The lock is declared after the connection, so it is released before the socket is closed and
  // the SSL object freed.
  std::lock_guard lock(mutex_);
  reports_[index] = std::move(report);
  changed_.notify_all();
}

}  // namespace marvek::test
