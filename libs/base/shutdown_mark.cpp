/*
 * Forwards to ShutdownMark, whose use_service call creates the mark on first use.
 */
#include "base/shutdown_mark.hpp"

#include "base/shutdown_flag.hpp"

namespace marvek::runtime {

std::shared_ptr<std::atomic<bool>> shutdown_flag(const boost::asio::any_io_executor& executor) {
  return ShutdownMark::of(executor);
}

}  // namespace marvek::runtime
