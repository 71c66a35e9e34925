/*
 * Turns a host into a list of addresses. A literal is answered directly; a name is looked up by a
 * blocking call on the pool, which sends its result through a channel to the waiting coroutine.
 * The coroutine limits how long it waits for an answer, but it always takes the lookup's one value
 * before returning, because the pool task holds references to the job and the resolver.
 */
#include "session/link_preview/resolve.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <memory>

namespace marvek::session::link_preview {

namespace asio = boost::asio;
using Lookup = Result<std::vector<IpAddress>, std::string>;

Resolver system_resolver() {
  return [](const std::string& host, std::uint16_t port) -> Lookup {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    // The service is already a decimal port, so no service name needs looking up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) return fail(std::string(::gai_strerror(rc)));
    // Taken over only after success, and freed on each way out of the function from here on.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, &::freeaddrinfo);
    std::vector<IpAddress> addresses;
    for (const addrinfo* entry = list; entry && addresses.size() < kMaxResolvedAddresses;
         entry = entry->ai_next) {
      if (entry->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        std::array<std::uint8_t, 4> b{};
        // The bytes are already in network order, so they are copied without swapping.
        std::memcpy(b.data(), &in->sin_addr, 4);
        addresses.push_back(IpAddress::v4_from(b));
      } else if (entry->ai_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
        std::array<std::uint8_t, 16> b{};
        std::memcpy(b.data(), &in->sin6_addr, 16);
        addresses.push_back(IpAddress::v6_from(b));
      }
    }
    return addresses;
  };
}

// "[::1]" is parsed as "::1". A host of brackets alone ends up empty and is no literal.
std::optional<IpAddress> literal_host(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  return IpAddress::parse(host);
}

namespace {

using LookupChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, Lookup)>;

// Keeps two failures apart: the outer result fails when the receive itself was cut short, the
// inner one when the resolver failed. `received` tells the caller whether the channel's only value
// has been taken.
asio::awaitable<Result<Lookup, int>> receive(LookupChannel& channel, bool& received) {
  auto [ec, lookup] = co_await channel.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(0);
  received = true;
  co_return std::move(lookup);
}

}  // namespace

asio::awaitable<Result<std::vector<IpAddress>, PreviewFailure>> resolve_host(
    PreviewJobState& job, const Resolver& resolver, asio::thread_pool::executor_type pool,
    std::string host, std::uint16_t port) {
  if (auto literal = literal_host(host)) co_return std::vector<IpAddress>{*literal};
  if (auto state = deadline_state(job)) co_return fail(*state);

  const auto executor = co_await asio::this_coro::executor;
  // Room for one value lets the pool thread send without a receiver waiting. The task shares
  // ownership of the channel.
  auto channel = std::make_shared<LookupChannel>(executor, 1);
  // The lookup cannot be interrupted; it always sends exactly one value, which the fetch waits
  // for whatever happens, so the job and the resolver outlive it.
  asio::post(pool, [channel, &job, &resolver, host = std::move(host), port] {
    Lookup lookup = fail(std::string("the job was closed"));
    // Tested when the task gets its turn on the pool, which may be long after it was posted.
    if (!job.marked_closed()) {
      lookup = resolver(host, port);
      if (lookup && lookup->size() > kMaxResolvedAddresses) lookup->resize(kMaxResolvedAddresses);
    }
    channel->try_send(boost::system::error_code(), std::move(lookup));
  });

  bool received = false;
  auto outcome = co_await bounded_step(job, kLookupLimit, receive(*channel, received));
  if (received) {
    // The first test is for the step, the second for the lookup inside it.
    if (!outcome || !*outcome) co_return fail(PreviewFailure::Unavailable);
    if (auto state = deadline_state(job)) co_return fail(*state);
    co_return std::move(**outcome);
  }
  // Marked before the wait below, so a lookup still queued skips the resolver and answers at once;
  // one already running has to finish.
  if (outcome.error() == PreviewFailure::TimedOut) job.mark_closed();
  co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return fail(outcome.error());
}

}  // namespace marvek::session::link_preview
