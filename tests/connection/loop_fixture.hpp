#pragma once

// Runs whole connection attempts (TLS, login, loop) on an io_context the test drives, with the
// driver's side of the command and event channels, and collects every event.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "session/tls/connect_task.hpp"
#include "support/test_certificate.hpp"

namespace marvek::test {

class LoopFixture : public ::testing::Test {
 protected:
  using Outcome = Result<void, session::ConnectionError>;

  static CertificateOptions client_options() {
    CertificateOptions options;
    options.common_name = "marvek client";
    options.dns_names = {};
    return options;
  }

  // The user name travels in the bookmark, as callers give it; the connect task hands it to the
  // login.
  session::connection::LoginInputs login(std::string name = "loop-tester") {
    username_ = std::move(name);
    return {};
  }

  // Starts one attempt; the command sender stays with the test.
  void start(std::string host, std::uint16_t port, std::optional<std::string> pin,
             session::connection::LoginInputs inputs, bool force_tcp = false,
             runtime::Clock& clock = runtime::steady_clock(),
             std::vector<session::connection::CarriedSend> carried = {}) {
    auto request = std::make_unique<session::connection::ConnectRequest>();
    request->target.host = std::move(host);
    request->target.port = port;
    request->target.certificate_sha256 = std::move(pin);
    request->target.username = username_;
    request->identity = identity_.clone();
    request->force_tcp = force_tcp;
    request->login = std::move(inputs);
    request->carried_sends = std::move(carried);
    auto [command_sender, command_receiver] =
        session::connection::make_channel<session::connection::SessionCommand>(
            io_.get_executor(), session::connection::kCommandChannelCapacity);
    auto [event_sender, event_receiver] =
        session::connection::make_channel<session::connection::SessionEvent>(
            io_.get_executor(), session::connection::kEventChannelCapacity);
    request->commands = std::move(command_receiver);
    request->events = std::move(event_sender);
    commands_.emplace(std::move(command_sender));
    events_.clear();
    outcome_.reset();
    events_closed_ = false;
    boost::asio::co_spawn(io_, session::connection::connect(std::move(request), clock),
                          [this](std::exception_ptr e, Outcome r) {
                            ASSERT_FALSE(e);
                            outcome_.emplace(std::move(r));
                          });
    auto receiver = std::make_unique<session::connection::EventReceiver>(std::move(event_receiver));
    boost::asio::co_spawn(io_, collect(std::move(receiver), this), boost::asio::detached);
  }

  // A coroutine function, not a capturing lambda: the receiver lives in the coroutine's frame.
  static boost::asio::awaitable<void> collect(
      std::unique_ptr<session::connection::EventReceiver> receiver, LoopFixture* self) {
    while (auto event = co_await receiver->receive()) self->events_.push_back(std::move(*event));
    self->events_closed_ = true;
  }

  template <class Pred>
  bool run_until(Pred done, std::chrono::milliseconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  void run_for(std::chrono::milliseconds span) {
    run_until([] { return false; }, span);
  }
  Outcome& finish(std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    run_until([&] { return outcome_.has_value(); }, patience);
    EXPECT_TRUE(outcome_.has_value()) << "the attempt did not finish";
    if (!outcome_) outcome_.emplace(fail(session::ConnectionError::message_text("unfinished")));
    return *outcome_;
  }

  template <class E>
  std::vector<E> events_of() const {
    std::vector<E> out;
    for (const auto& event : events_) {
      if (const auto* e = std::get_if<E>(&event)) out.push_back(*e);
    }
    return out;
  }

  // Tests that drive time use this one: declared before the io_context, it outlives every
  // coroutine frame that still refers to it when a test ends early.
  runtime::ManualClock manual_clock_{runtime::Clock::time_point(std::chrono::hours(1))};
  boost::asio::io_context io_;
  TestCertificate client_ = TestCertificate::generate(client_options());
  session::config::ClientIdentity identity_ = client_.identity();
  std::optional<session::connection::CommandSender> commands_;
  std::vector<session::connection::SessionEvent> events_;
  bool events_closed_ = false;
  std::optional<Outcome> outcome_;
  std::string username_ = "loop-tester";
};

}  // namespace marvek::test
