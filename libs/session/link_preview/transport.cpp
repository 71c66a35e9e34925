/*
 * Fetches one resource of a preview job over HTTP/1.1, with each connection paired with a newly
 * spawned worker that parses the response. Control runs from fetch_resource, which loops over
 * redirects, through stream_response, which ties the worker's life to the attempt, and
 * connect_and_relay, which opens TCP or TLS, down to relay, which passes the bytes on in chunks.
 * This process never interprets the response itself; it acts only on the card the worker returns.
 * The job is shared by all attempts and carries the byte and redirect counts from hop to hop,
 * while Attempt holds what starts afresh with each connection.
 */
#include "session/link_preview/transport.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include "base/bytes.hpp"
#include "core/text.hpp"
#include "ipc/framing_asio.hpp"
#include "ipc/host/preview_lifecycle.hpp"
#include "sandbox/process.hpp"
#include "sandbox/sandbox.hpp"
#include "session/link_preview/parser_reply.hpp"
#include "session/tls/config.hpp"

namespace marvek::session::link_preview {

namespace asio = boost::asio;
namespace parser = ::marvek::link_preview::parser;
namespace policy = ::marvek::link_preview::policy;
namespace lifecycle = ::marvek::ipc::host::preview_lifecycle;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

// Upper bound of one read, and so of the data in one chunk sent to the worker.
constexpr std::size_t kReadBuffer = 16'384;
constexpr std::string_view kHttp11 = "http/1.1";
// ALPN wire form: a length byte, 8, followed by the eight characters of kHttp11. The two constants
// must change together, or alpn_acceptable would refuse the protocol offered here.
constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

bool clean_header_text(std::string_view text) { return !core::text::has_control(text); }

// The checked address is copied as raw bytes, 16 for IPv6 and the first 4 for IPv4, so no text is
// parsed again between the check and the connect.
tcp::endpoint endpoint_of(const policy::SocketAddress& socket) {
  if (socket.address.v6) {
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), socket.address.bytes.data(), 16);
    return {asio::ip::address_v6(b), socket.port};
  }
  asio::ip::address_v4::bytes_type b;
  std::memcpy(b.data(), socket.address.bytes.data(), 4);
  return {asio::ip::address_v4(b), socket.port};
}

// A port in the URL wins. Without one, https gives 443 and any other scheme 80.
std::uint16_t port_of(const core::url::Url& url) {
  if (url.port) return *url.port;
  return url.scheme == "https" ? 443 : 80;
}

// ---- The single operations, as results that bounded_step can race -----------------------------

asio::awaitable<Result<void, ErrorCode>> connect(tcp::socket& socket, tcp::endpoint to) {
  // as_tuple hands the error back as a value instead of throwing it, which lets these helpers
  // return a Result for bounded_step.
  auto [ec] = co_await socket.async_connect(to, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(ec);
  co_return Result<void, ErrorCode>{};
}

template <class Stream>
asio::awaitable<Result<void, ErrorCode>> handshake(Stream& stream) {
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client,
                                              asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(ec);
  co_return Result<void, ErrorCode>{};
}

template <class Stream>
asio::awaitable<Result<void, ErrorCode>> write_all(Stream& stream, asio::const_buffer data) {
  // async_write repeats partial writes until the whole buffer is sent or an error occurs. The data
  // is not copied, so the caller keeps it alive until this returns.
  auto [ec, n] = co_await asio::async_write(stream, data, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(ec);
  if (n != data.size()) co_return fail(ErrorCode(asio::error::eof));
  co_return Result<void, ErrorCode>{};
}

template <class Stream>
asio::awaitable<Result<std::size_t, ErrorCode>> read_some(Stream& stream,
                                                          asio::mutable_buffer into) {
  auto [ec, n] = co_await stream.async_read_some(into, asio::as_tuple(asio::use_awaitable));
  // A regular end of stream becomes a successful read of zero bytes, which relay takes as the last
  // chunk. A TLS connection cut without close_notify reports stream_truncated rather than eof, so
  // it stays an error and a shortened response is not taken for a whole one.
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return fail(ec);
  co_return n;
}

// Whether the worker's output has ended: true at end of stream, false when a byte came.
asio::awaitable<Result<bool, ErrorCode>> output_ended(asio::readable_pipe& output) {
  std::array<std::uint8_t, 1> byte{};
  auto [ec, n] =
      co_await output.async_read_some(asio::buffer(byte), asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::eof) co_return true;
  if (ec) co_return fail(ec);
  co_return n == 0;
}

// Wraps the wait in a coroutine of this file's Result form, so that bounded_step can put a time
// limit on it. The child is held by reference and must outlive the step.
asio::awaitable<Result<sandbox::ExitStatus, int>> exit_status(sandbox::ChildProcess& child) {
  co_return co_await child.wait();
}

// Takes the frame by reference: the caller's frame must live until the write has finished, as the
// local in exchange does.
asio::awaitable<Result<void, IoError>> send_frame(asio::writable_pipe& input, const Bytes& frame) {
  co_return co_await ipc::framing::async_write_frame(input, frame);
}

// ---- One attempt --------------------------------------------------------------------------------

struct Attempt {
  // Owned by the caller of fetch_resource and outlives the attempt; only the counters below start
  // again at zero.
  PreviewJobState& job;
  PreviewFetchKind kind;
  // Closing this end is how the worker learns that no more requests follow.
  asio::writable_pipe input;
  asio::readable_pipe output;
  // Response bytes of this connection alone, while job.bytes_received also counts earlier hops and
  // fetches.
  std::uint64_t bytes = 0;
  // Configure takes kConfigureId, and each chunk after it the next number, so a reply can be
  // matched to its request.
  std::uint64_t next_id = parser::kConfigureId;
  std::uint64_t reply_bytes = 0;
};

// Sends one request to the parser worker and reads its reply.
asio::awaitable<Result<parser::PreviewParserReply, PreviewFailure>> exchange(
    Attempt& attempt, const parser::PreviewParserRequest& request) {
  // The number is used up even when the exchange fails. That is harmless to the order, as every
  // failure here ends the attempt.
  const std::uint64_t id = attempt.next_id++;
  auto frame = parser::encode_parser_request(id, request);
  if (!frame) co_return fail(PreviewFailure::BadReply);
  if (auto sent = co_await bounded_step(attempt.job, kStepLimit, send_frame(attempt.input, *frame));
      !sent) {
    co_return fail(sent.error());
  }
  co_return co_await read_parser_reply(attempt.job, attempt.output, attempt.reply_bytes, id);
}

// Works alike for a plain socket and a TLS stream. The request goes out first, then the worker is
// configured, then each read is sent as one chunk and answered by one reply before the next read.
// The worker thus sets the pace, and at most one buffer of response waits here. A card may arrive
// before the stream ends, in which case the rest is left unread.
template <class Stream>
asio::awaitable<Result<parser::PreviewCard, PreviewFailure>> relay(Attempt& attempt, Stream& stream,
                                                                   const std::string& text) {
  PreviewJobState& job = attempt.job;
  if (auto written = co_await bounded_step(
          job, kStepLimit, write_all(stream, asio::buffer(text.data(), text.size())));
      !written) {
    co_return fail(written.error());
  }
  if (auto state = deadline_state(job)) co_return fail(*state);

  const parser::PreviewParserRequest configure =
      parser::request::Configure{parser::kParserFormat, attempt.kind};
  auto configured = co_await exchange(attempt, configure);
  if (!configured) co_return fail(configured.error());
  // Configure has no result to report, so any reply but Nothing means the worker is out of step
  // with this protocol.
  if (!std::holds_alternative<parser::reply::Nothing>(*configured)) {
    co_return fail(PreviewFailure::BadReply);
  }

  const std::uint64_t attempt_limit =
      attempt.kind == PreviewFetchKind::HtmlPage ? kPageAttemptBytes : kImageAttemptBytes;
  std::vector<std::uint8_t> buffer(kReadBuffer);
  for (std::uint64_t chunks = 0;; ++chunks) {
    if (auto state = deadline_state(job)) co_return fail(*state);
    // Bounds responses that trickle in. A page reaches both limits together at an average of 1,292
    // bytes per read, since 8,192 × 1,292 = 10,584,064; with smaller reads this count ends the
    // attempt first.
    if (chunks >= kChunksPerAttempt) co_return fail(PreviewFailure::OverBudget);
    auto read = co_await bounded_step(
        job, kStepLimit, read_some(stream, asio::buffer(buffer.data(), buffer.size())));
    if (!read) co_return fail(read.error());
    const std::size_t n = *read;
    // Counted before the check and before the worker sees the chunk, so bytes over a limit are
    // never passed on. A total exactly at the limit is still accepted.
    job.bytes_received += n;
    attempt.bytes += n;
    if (job.bytes_received > PreviewJobState::kMaxBytesReceived || attempt.bytes > attempt_limit) {
      co_return fail(PreviewFailure::OverBudget);
    }
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    const parser::PreviewParserRequest chunk =
        parser::request::Chunk{Bytes(buffer.begin(), buffer.begin() + n), n == 0};
    // The empty chunk marked as last is sent too: a response without a stated length may be
    // complete only when the stream ends.
    const bool last = n == 0;
    auto reply = co_await exchange(attempt, chunk);
    if (!reply) co_return fail(reply.error());
    if (std::holds_alternative<parser::reply::Nothing>(*reply)) {
      // Nothing asks for more input, and after the last chunk there is none to give.
      if (last) co_return fail(PreviewFailure::BadReply);
      continue;
    }
    if (const auto* failed = std::get_if<parser::reply::Failed>(&*reply)) {
      // SizeLimit is the worker's own form of running over budget; its other failures count as an
      // unusable response.
      co_return fail(failed->kind == parser::ParserFailedKind::SizeLimit
                         ? PreviewFailure::OverBudget
                         : PreviewFailure::BadReply);
    }
    auto& card = std::get<parser::reply::Card>(*reply).card;
    // The worker's answer is checked against the kind that was asked for before any caller sees
    // it.
    if (!parser::check_parser_response(card, attempt.kind))
      co_return fail(PreviewFailure::BadReply);
    co_return std::move(card);
  }
}

// The TLS context of one attempt: TLS 1.2 and 1.3, the library's default suites, no client
// certificate, only "http/1.1" offered, the chain checked against `anchors` alone.
Result<std::unique_ptr<asio::ssl::context>, PreviewFailure> tls_context(
    const tls::TrustAnchors& anchors) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  // SSL_CTX_set_alpn_protos returns 0 on success, the opposite of the two calls before it, hence
  // the different comparison.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn) != 0) {
    return fail(PreviewFailure::Unavailable);
  }
  // The context takes over this reference; the system's store is never loaded.
  SSL_CTX_set_cert_store(ctx, anchors.share_store());
  // On the client side SSL_VERIFY_PEER makes the handshake fail when the chain does not verify;
  // without it the anchors set above would have no effect.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  return context;
}

bool alpn_acceptable(SSL* ssl) {
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  // The name points into the SSL object and has no terminating zero, so it is read by its length.
  // A length of zero means the server chose no protocol, which is accepted because HTTP/1.1 is
  // spoken by default.
  SSL_get0_alpn_selected(ssl, &data, &length);
  if (length == 0) return true;
  return std::string_view(reinterpret_cast<const char*>(data), length) == kHttp11;
}

// Steps 2 to 7 of an attempt, on a worker whose confinement is verified.
asio::awaitable<Result<parser::PreviewCard, PreviewFailure>> connect_and_relay(
    Attempt& attempt, const policy::FetchTarget& target, const std::string& text,
    const tls::TrustAnchors& anchors) {
  PreviewJobState& job = attempt.job;
  const auto executor = co_await asio::this_coro::executor;
  const tcp::endpoint to = endpoint_of(target.socket);
  tcp::socket socket(executor);
  if (auto connected = co_await bounded_step(job, kStepLimit, connect(socket, to)); !connected) {
    co_return fail(connected.error());
  }
  ErrorCode ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  // The address policy passed one address and port, so the connection must really end there; a
  // peer that cannot be read is refused as well.
  if (ec || peer != to) co_return fail(PreviewFailure::Forbidden);
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) co_return fail(PreviewFailure::Unavailable);

  // Plain HTTP uses the socket directly, under the same limits and the same worker protocol as
  // TLS.
  if (!target.tls) co_return co_await relay(attempt, socket, text);

  auto server_name = tls::parse_server_name(target.host);
  if (!server_name) co_return fail(PreviewFailure::Forbidden);
  auto context = tls_context(anchors);
  if (!context) co_return fail(context.error());
  asio::ssl::stream<tcp::socket> stream(std::move(socket), **context);
  // Must come before the handshake, which uses the name set on the SSL object.
  if (!tls::set_server_name(stream.native_handle(), *server_name)) {
    co_return fail(PreviewFailure::Forbidden);
  }
  if (auto shaken = co_await bounded_step(job, kStepLimit, handshake(stream)); !shaken) {
    co_return fail(shaken.error());
  }
  if (!alpn_acceptable(stream.native_handle())) co_return fail(PreviewFailure::Unavailable);
  co_return co_await relay(attempt, stream, text);
}

// One attempt on one connection with one worker: the worker's receipt first, then the relay,
// then the worker must end its output and exit cleanly.
asio::awaitable<Result<parser::PreviewCard, PreviewFailure>> stream_response(
    PreviewJobState& job, const policy::FetchTarget& target, const std::string& text,
    PreviewFetchKind kind, sandbox::SandboxedChild& worker, lifecycle::Confinement& confinement,
    const tls::TrustAnchors& anchors) {
  // No connection is opened until the receipt is in, so no response bytes can reach a worker that
  // has not confirmed its confinement.
  if (!co_await lifecycle::await_receipt(confinement)) co_return fail(PreviewFailure::Unavailable);
  if (auto state = deadline_state(job)) co_return fail(*state);

  const auto executor = co_await asio::this_coro::executor;
  // release() gives the descriptors to the pipes, which close them when the attempt ends. The
  // worker object must not use or close them afterwards.
  Attempt attempt{job, kind, asio::writable_pipe(executor, worker.stdin.release()),
                  asio::readable_pipe(executor, worker.stdout.release())};
  auto card = co_await connect_and_relay(attempt, target, text, anchors);
  if (!card) co_return fail(card.error());
  // Nothing more is asked of the worker: the end of its input lets it finish.
  boost::system::error_code ignored;
  attempt.input.close(ignored);

  // The end of output is awaited before the exit status, each with its own two-second limit. A
  // further byte after the card means the worker said more than was asked, and the card is
  // dropped.
  auto ended = co_await bounded_step(job, kWorkerEndLimit, output_ended(attempt.output));
  if (!ended) co_return fail(ended.error());
  if (!*ended) co_return fail(PreviewFailure::BadReply);
  auto status = co_await bounded_step(job, kWorkerEndLimit, exit_status(worker.child));
  if (!status) co_return fail(status.error());
  // A card is only handed on once its worker has ended successfully, so a crash after the reply
  // still fails the attempt.
  if (!status->success()) co_return fail(PreviewFailure::BadReply);
  co_return std::move(*card);
}

// Other 3xx codes, such as 300 and 304, are not followed and end in fetch_resource as Unavailable.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<std::string, PreviewFailure> request_text(std::string_view target,
                                                 std::string_view authority,
                                                 PreviewFetchKind kind) {
  // Both texts are placed verbatim in the request, and a CR LF inside one of them would begin a
  // header line of its own. The sizes are in bytes, and the limits themselves are allowed.
  if (target.size() > kRequestTargetBytes || authority.size() > kAuthorityBytes ||
      !clean_header_text(target) || !clean_header_text(authority)) {
    return fail(PreviewFailure::Forbidden);
  }
  const std::string_view accept = kind == PreviewFetchKind::HtmlPage
                                      ? "text/html"
                                      : "image/png, image/jpeg, image/webp, image/gif";
  std::string text;
  // 160 is the length of the fixed text with the image Accept list; with "text/html" it is 125.
  // The string therefore does not have to grow.
  text.reserve(target.size() + authority.size() + 160);
  text.append("GET ").append(target).append(" HTTP/1.1\r\n");
  text.append("Host: ").append(authority).append("\r\n");
  text.append("User-Agent: Marvek-Link-Preview/1\r\n");
  text.append("Accept: ").append(accept).append("\r\n");
  // Asks for an uncompressed body.
  text.append("Accept-Encoding: identity\r\n");
  // Asks the server to close after the response, so that its end shows up as the end of the stream
  // that relay waits for.
  text.append("Connection: close\r\n\r\n");
  return text;
}

PreviewTransport::PreviewTransport(std::filesystem::path worker,
                                   asio::thread_pool::executor_type pool,
                                   std::shared_ptr<const tls::TrustAnchors> anchors,
                                   Resolver resolver)
    : worker_(std::move(worker)),
      pool_(std::move(pool)),
      anchors_(std::move(anchors)),
      resolver_(std::move(resolver)) {}

// Each pass of the loop is one hop, and every hop repeats the lookup, the address check and the
// spawn, so a redirect gets no easier treatment than the first URL. The job's deadline and counts
// run on across hops.
asio::awaitable<Result<FetchedResource, PreviewFailure>> PreviewTransport::fetch_resource(
    PreviewJobState& job, core::url::Url url, PreviewFetchKind kind) const {
  for (;;) {
    if (auto state = deadline_state(job)) co_return fail(*state);
    auto addresses = co_await resolve_host(job, resolver_, pool_, url.host, port_of(url));
    if (!addresses) co_return fail(addresses.error());
    auto checked = policy::check_resolved_addresses(*addresses);
    if (!checked) co_return fail(PreviewFailure::Forbidden);
    // Only the first checked address is tried. When it cannot be reached the fetch fails, with no
    // second attempt at another address.
    auto target = policy::connect_target(url, checked->front());
    if (!target) co_return fail(PreviewFailure::Forbidden);
    const auto header = host_header(url);
    auto text = request_text(header.target, header.authority, kind);
    if (!text) co_return fail(text.error());

    auto worker = sandbox::spawn_worker(sandbox::spec::Preview{true}, worker_);
    if (!worker) co_return fail(PreviewFailure::Unavailable);
    auto confinement = lifecycle::Confinement::take_from(worker->child);
    // This failure stands when no confinement could be taken from the child.
    Result<parser::PreviewCard, PreviewFailure> response = fail(PreviewFailure::Unavailable);
    if (confinement) {
      response =
          co_await stream_response(job, *target, *text, kind, *worker, *confinement, *anchors_);
      // Runs whether the attempt succeeded or failed, and before the response is looked at, so no
      // return below leaves a worker running and no two hops have workers at the same time.
      co_await lifecycle::shutdown(std::move(*confinement), worker->child);
    } else {
      co_await sandbox::stop_child(worker->child);
    }
    if (!response) co_return fail(response.error());

    if (response->status == 200) co_return FetchedResource{std::move(*response), std::move(url)};
    if (!is_redirect(response->status)) co_return fail(PreviewFailure::Unavailable);
    if (auto state = deadline_state(job)) co_return fail(*state);
    // Incremented before the comparison, so exactly kMaxRedirects redirects are followed and the
    // next one fails. The count belongs to the job, so the redirects of its separate fetches add
    // up.
    if (++job.redirects_followed > PreviewJobState::kMaxRedirects) {
      co_return fail(PreviewFailure::OverBudget);
    }
    if (!response->location) co_return fail(PreviewFailure::BadReply);
    // A Location may be relative, so it is resolved against the URL of this hop, not the one the
    // fetch began with.
    auto next = policy::resolve_reference(url, *response->location);
    if (!next) co_return fail(PreviewFailure::Forbidden);
    // A redirect may go from http to https but not back, so a fetch that has reached TLS stays on
    // it.
    if (url.scheme == "https" && next->scheme != "https") co_return fail(PreviewFailure::Forbidden);
    url = std::move(*next);
  }
}

}  // namespace marvek::session::link_preview
