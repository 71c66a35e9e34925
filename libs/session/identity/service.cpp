#include "session/identity/service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace marvek::session::identity {

namespace asio = boost::asio;

void ServiceLog::started() {
  std::lock_guard lock(mutex_);
  seen_.started = true;
}
void ServiceLog::reply(connection::ControlFrame frame) {
  std::lock_guard lock(mutex_);
  seen_.replies.push_back(std::move(frame));
}
void ServiceLog::end_to_end(connection::ControlFrame frame) {
  std::lock_guard lock(mutex_);
  seen_.end_to_end.push_back(std::move(frame));
}
void ServiceLog::identity_request(IdentityRequest request) {
  std::lock_guard lock(mutex_);
  seen_.identity_requests.push_back(std::move(request));
}
void ServiceLog::end_to_end_request(EndToEndRequest request) {
  std::lock_guard lock(mutex_);
  seen_.end_to_end_requests.push_back(std::move(request));
}
ServiceLog::Snapshot ServiceLog::snapshot() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

namespace {

template <class T, class Keep>
asio::awaitable<void> drain(connection::Receiver<T>* receiver, Keep keep) {
  while (true) {
    std::optional<T> item = co_await receiver->receive();
    if (!item) co_return;
    keep(std::move(*item));
  }
}

asio::awaitable<void> idle() { co_return; }

}  // namespace

asio::awaitable<void> run_identity_service(std::unique_ptr<ServiceStart> start) {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<ServiceLog> log =
      start->identity.log ? start->identity.log : std::make_shared<ServiceLog>();
  log->started();
  ServiceEnds& ends = start->ends;
  auto replies =
      drain(&ends.replies, [log](connection::ControlFrame f) { log->reply(std::move(f)); });
  auto requests = drain(&ends.identity_requests,
                        [log](IdentityRequest r) { log->identity_request(std::move(r)); });
  auto e2e_requests =
      ends.end_to_end_requests
          ? drain(&*ends.end_to_end_requests,
                  [log](EndToEndRequest r) { log->end_to_end_request(std::move(r)); })
          : idle();
  auto e2e_replies =
      ends.end_to_end_replies
          ? drain(&*ends.end_to_end_replies,
                  [log](connection::ControlFrame f) { log->end_to_end(std::move(f)); })
          : idle();
  // Cancelling the service cancels every drain; each ends when its channel closes.
  co_await asio::experimental::make_parallel_group(
      asio::co_spawn(executor, std::move(replies), asio::deferred),
      asio::co_spawn(executor, std::move(requests), asio::deferred),
      asio::co_spawn(executor, std::move(e2e_requests), asio::deferred),
      asio::co_spawn(executor, std::move(e2e_replies), asio::deferred))
      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
}

}  // namespace marvek::session::identity
