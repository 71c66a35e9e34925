#pragma once

// The flag of an execution context's ShutdownMark (base/shutdown_mark.hpp), for channel wrappers
// that must not include the service itself.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <memory>

namespace marvek::runtime {

// Set once the context of `executor` has begun its teardown; outlives the context.
std::shared_ptr<std::atomic<bool>> shutdown_flag(const boost::asio::any_io_executor& executor);

}  // namespace marvek::runtime
