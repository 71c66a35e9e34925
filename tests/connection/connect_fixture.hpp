/*
 * Drives a TLS connect from the test's own thread by running an io_context in short slices until a
 * result or a time limit is reached. Starting stores the target and spawns the connect, whose
 * completion handler fills the outcome; finishing runs the loop until that is set. The io_context,
 * identity and outcome are fixture members, so a connection that was returned can go on being used
 * through further runs of the same loop.
 */
#pragma once

// Runs the TLS connect of a connection attempt on an io_context the test keeps, so that the
// connection it returns stays usable.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "base/runtime.hpp"
#include "core/servers.hpp"
#include "session/tls/connect.hpp"
#include "support/script_server.hpp"
#include "support/test_certificate.hpp"

namespace marvek::test {

// Without a pin the bookmark's certificate field stays empty.
inline core::servers::ServerBookmark target(std::string host, std::uint16_t port,
                                            std::optional<std::string> pin = std::nullopt) {
  core::servers::ServerBookmark bookmark;
  bookmark.host = std::move(host);
  bookmark.port = port;
  bookmark.certificate_sha256 = std::move(pin);
  return bookmark;
}

class ConnectFixture : public ::testing::Test {
 protected:
  using Outcome = Result<session::tls::TlsConnection, session::ConnectionError>;

  // Starts the connect; `finish` runs the loop until it is decided.
  void start(core::servers::ServerBookmark to, session::tls::ConnectOptions options = {},
             runtime::Clock& clock = runtime::steady_clock()) {
    // Kept in a member because the connect runs on after this function returns; the identity it is
    // given is a member too.
    target_ = std::move(to);
    // Cleared so that finishing cannot return the result of an earlier connect.
    outcome_.reset();
    boost::asio::co_spawn(io_, session::tls::connect(target_, identity_, std::move(options), clock),
                          [this](std::exception_ptr e, Outcome r) {
                            // An exception leaves the outcome empty, which finish then reports as
                            // well.
                            ASSERT_FALSE(e);
                            outcome_.emplace(std::move(r));
                          });
  }
  // Runs the loop until `done` holds, for at most `patience`.
  template <class Pred>
  void run_until(Pred done, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      // An io_context that ran out of work stays stopped, and run_for would return at once without
      // this.
      io_.restart();
      io_.run_for(std::chrono::milliseconds(2));
    }
  }
  Outcome& finish(std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!outcome_ && std::chrono::steady_clock::now() < give_up) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(outcome_.has_value()) << "the connect did not finish";
    // Fills in an error after a timeout, so the returned reference has a value to point at and the
    // caller's checks fail normally.
    if (!outcome_) outcome_.emplace(fail(session::ConnectionError::message_text("unfinished")));
    return *outcome_;
  }
  Outcome& connect(core::servers::ServerBookmark to, session::tls::ConnectOptions options = {}) {
    start(std::move(to), std::move(options));
    return finish();
  }

  // Declared before the outcome and therefore destroyed after it, so a held connection goes before
  // its io_context.
  boost::asio::io_context io_;
  static CertificateOptions client_options() {
    CertificateOptions options;
    options.common_name = "marvek client";
    options.dns_names = {};
    return options;
  }
  // Must stand before the identity, which is made from it during member initialisation.
  TestCertificate client_ = TestCertificate::generate(client_options());
  session::config::ClientIdentity identity_ = client_.identity();
  core::servers::ServerBookmark target_;
  std::optional<Outcome> outcome_;
};

inline std::shared_ptr<const TestCertificate> shared(TestCertificate certificate) {
  return std::make_shared<const TestCertificate>(std::move(certificate));
}

}  // namespace marvek::test
