#pragma once

// Waits on the mailbox server's own state, so that a test goes on once the other side has got
// where it needs to be, however long a loaded machine takes, instead of after a guessed delay.
// Each wait has a deadline and fails the test with what it saw.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wormhole/code/code.hpp"
#include "wormhole/mailbox/client.hpp"
#include "wormhole/session/wormhole.hpp"

namespace marvek::session::workers {

inline constexpr std::chrono::seconds kPeerPatience{30};

// Shuts a client's socket at a deadline, so that a read the server never answers returns.
class AbortAt {
 public:
  AbortAt(wormhole::mailbox::Client& client, std::chrono::steady_clock::time_point deadline)
      : thread_([this, &client, deadline] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_until(lock, deadline, [this] { return done_; })) client.abort();
        }) {}
  AbortAt(const AbortAt&) = delete;
  AbortAt& operator=(const AbortAt&) = delete;
  ~AbortAt() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

inline std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out.empty() ? "none" : out;
}

// The nameplates the server lists for the transfer application once; nullopt without an answer.
inline std::optional<std::vector<std::string>> listed_nameplates(
    wormhole::mailbox::Client& client) {
  if (!client.send("list")) return std::nullopt;
  for (;;) {
    auto m = client.next();
    if (!m) return std::nullopt;
    if (auto* n = std::get_if<wormhole::mailbox::server::Nameplates>(&*m)) return n->ids;
  }
}

inline std::optional<std::vector<std::string>> listed_nameplates(const std::string& rendezvous) {
  auto client =
      wormhole::mailbox::Client::connect(rendezvous, wormhole::kTransferAppId, "0123456789abcdef");
  if (!client) return std::nullopt;
  AbortAt abort(*client, std::chrono::steady_clock::now() + kPeerPatience);
  return listed_nameplates(*client);
}

// Whether some side holds `nameplate` within the patience: a sender started with a fixed code
// can be joined only once the server lists its claim.
inline ::testing::AssertionResult nameplate_claimed(
    const std::string& rendezvous, const std::string& nameplate,
    std::chrono::milliseconds patience = kPeerPatience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  auto client =
      wormhole::mailbox::Client::connect(rendezvous, wormhole::kTransferAppId, "fedcba9876543210");
  if (!client) {
    return ::testing::AssertionFailure()
           << "the mailbox server cannot be reached: " << client.error().message();
  }
  AbortAt abort(*client, until);
  std::vector<std::string> last;
  for (;;) {
    auto ids = listed_nameplates(*client);
    if (ids && std::find(ids->begin(), ids->end(), nameplate) != ids->end()) {
      return ::testing::AssertionSuccess();
    }
    if (ids) last = std::move(*ids);
    if (!ids || std::chrono::steady_clock::now() >= until) {
      return ::testing::AssertionFailure()
             << "nameplate " << nameplate << " was not claimed within "
             << std::chrono::duration_cast<std::chrono::seconds>(patience).count()
             << " s (last listed: " << joined(last) << (ids ? ")" : "; then no answer)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A side that claims a fresh nameplate, opens its mailbox and never says a word: the other side
// of a code nobody will ever answer. It sees what the joining side adds to the mailbox.
class SilentHolder {
 public:
  // Empty with the reason in `error` when the server would not give a nameplate.
  static std::optional<SilentHolder> claim(const std::string& rendezvous, std::string& error) {
    auto client = wormhole::mailbox::Client::connect(rendezvous, wormhole::kTransferAppId, kSide);
    if (!client) {
      error = client.error().message();
      return std::nullopt;
    }
    SilentHolder holder(std::move(*client));
    std::string nameplate;
    {
      AbortAt abort(holder.client_, std::chrono::steady_clock::now() + kPeerPatience);
      error = holder.open_fresh_mailbox(nameplate);
    }
    if (!error.empty()) return std::nullopt;
    const std::uint8_t words[] = {17, 71};
    holder.code_ = wormhole::code::make(std::move(nameplate), words).text();
    return holder;
  }

  const std::string& code() const { return code_; }

  // Whether the joining side has sent its key exchange message within the patience: from then
  // on it waits for ours, which never comes.
  ::testing::AssertionResult peer_waits(std::chrono::milliseconds patience = kPeerPatience) {
    AbortAt abort(client_, std::chrono::steady_clock::now() + patience);
    for (;;) {
      auto m = client_.next();
      if (!m) {
        return ::testing::AssertionFailure()
               << "no key exchange message reached mailbox of code " << code_ << " within "
               << std::chrono::duration_cast<std::chrono::seconds>(patience).count() << " s";
      }
      const auto* message = std::get_if<wormhole::mailbox::server::Message>(&*m);
      if (message && message->side != kSide && message->phase == "pake") {
        return ::testing::AssertionSuccess();
      }
    }
  }

 private:
  static constexpr const char* kSide = "5113e7705113e770";
  explicit SilentHolder(wormhole::mailbox::Client client) : client_(std::move(client)) {}

  // Allocates, claims and opens; the reason it could not, else empty.
  std::string open_fresh_mailbox(std::string& nameplate) {
    if (!client_.send("allocate")) return "the allocation could not be sent";
    while (nameplate.empty()) {
      auto m = client_.next();
      if (!m) return "no nameplate was allocated: " + m.error().message();
      if (auto* e = std::get_if<wormhole::mailbox::server::Error>(&*m))
        return "refused: " + e->error;
      if (auto* a = std::get_if<wormhole::mailbox::server::Allocated>(&*m))
        nameplate = a->nameplate;
    }
    json::Value claim = json::Value::object();
    claim["nameplate"] = nameplate;
    if (!client_.send("claim", std::move(claim))) return "the claim could not be sent";
    std::string mailbox;
    while (mailbox.empty()) {
      auto m = client_.next();
      if (!m) return "the claim was not answered: " + m.error().message();
      if (auto* e = std::get_if<wormhole::mailbox::server::Error>(&*m))
        return "refused: " + e->error;
      if (auto* c = std::get_if<wormhole::mailbox::server::Claimed>(&*m)) mailbox = c->mailbox;
    }
    json::Value open = json::Value::object();
    open["mailbox"] = mailbox;
    if (!client_.send("open", std::move(open))) return "the mailbox could not be opened";
    return {};
  }

  wormhole::mailbox::Client client_;
  std::string code_;
};

}  // namespace marvek::session::workers
