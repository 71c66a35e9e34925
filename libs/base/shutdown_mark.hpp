#pragma once

// Marks an execution context whose teardown has begun. Boost 1.81's channel service drops its
// waiting operations when it shuts down but leaves their channels marked as waiting, so a send
// made while the context destroys its pending coroutines (whose destructors drop the last sender
// of a stream, or report an end) follows a null operation and crashes. Channel wrappers check the
// mark and send nothing once it is set: nobody is left to receive.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <memory>

namespace marvek::runtime {

class ShutdownMark final : public boost::asio::execution_context::service {
 public:
  using key_type = ShutdownMark;
  static inline boost::asio::execution_context::id id;

  explicit ShutdownMark(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context),
        flag_(std::make_shared<std::atomic<bool>>(false)) {}

  // Set by the owner of the context before it destroys the context (pending coroutines are
  // destroyed then, before any service learns of it), and at the latest when services shut down.
  void begin() noexcept { flag_->store(true, std::memory_order_release); }
  // Outlives the context, for channels that outlive it.
  const std::shared_ptr<std::atomic<bool>>& flag() const noexcept { return flag_; }

  static std::shared_ptr<std::atomic<bool>> of(const boost::asio::any_io_executor& executor) {
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    return boost::asio::use_service<ShutdownMark>(context).flag();
  }

 private:
  void shutdown() override { begin(); }
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace marvek::runtime
