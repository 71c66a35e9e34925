#pragma once

// The runtime's content permits: at most two content jobs of the client handle run at a time,
// each with its own content worker. A job waits for a permit and holds it until its event is
// handed to the desktop; closing the pool ends every waiting job without a permit.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/sync/notify.hpp"

namespace marvek::client::native {

inline constexpr std::size_t kContentPermits = 2;

class ContentPermits : public std::enable_shared_from_this<ContentPermits> {
 public:
  // Gives its permit back when dropped.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : pool_(std::move(other.pool_)) {}
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    ~Permit() {
      if (pool_) pool_->release();
    }

   private:
    friend class ContentPermits;
    explicit Permit(std::shared_ptr<ContentPermits> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<ContentPermits> pool_;
  };

  static std::shared_ptr<ContentPermits> create(std::size_t permits = kContentPermits);

  // Waits for a permit; none once the pool is closed.
  boost::asio::awaitable<std::optional<Permit>> acquire();
  std::optional<Permit> try_acquire();
  void close();
  std::size_t available() const;

 private:
  explicit ContentPermits(std::size_t permits) : free_(permits) {}
  void release();

  mutable std::mutex mutex_;
  std::size_t free_;
  bool closed_ = false;
  // One stored wake-up: whoever takes it and finds more room or the pool closed passes it on.
  sync::Notify wake_;
};

}  // namespace marvek::client::native
