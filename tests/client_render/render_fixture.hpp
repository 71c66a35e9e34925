#pragma once

// What the rendering tests share: a runtime, the scripted content worker, and channels whose
// items a test reads once the task under test has ended.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "build_paths.hpp"
#include "client/native/records.hpp"
#include "ipc/host/content_host.hpp"

namespace marvek::client::native::testing {

// As in the desktop program: a write to a worker that has gone must fail, not kill us.
inline const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

#ifdef MARVEK_FAKE_CONTENT_WORKER
inline std::filesystem::path fake_worker() { return MARVEK_FAKE_CONTENT_WORKER; }
#endif

template <class F>
bool eventually(F&& done) {
  for (int i = 0; i < 4000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

template <class T>
boost::asio::awaitable<std::vector<T>> drain(connection::Receiver<T> receiver) {
  std::vector<T> items;
  for (;;) {
    std::optional<T> item = co_await receiver.receive();
    if (!item) break;
    items.push_back(std::move(*item));
  }
  co_return items;
}

}  // namespace marvek::client::native::testing
