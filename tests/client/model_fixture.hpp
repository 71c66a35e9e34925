#pragma once

// The client model over a RuntimeFixture and a real mumble-server, as the desktop holds it: the
// entry "server-a" pinned to the certificate that a first connection was asked to confirm, and
// the runtime's events applied to the model while a test waits.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "client/client/model.hpp"
#include "client/client/update.hpp"
#include "model_events.hpp"
#include "runtime_fixture.hpp"
#include "support/mumble_server.hpp"

namespace marvek::test {

class ModelFixture : public RuntimeFixture {
 protected:
  // Connects once without a pin and keeps the fingerprint the runtime asks to confirm; the
  // events up to then are taken as applied.
  void learn_pin() {
    ASSERT_TRUE(native::connect_server(*client_, target(server_->port(), std::nullopt),
                                       std::nullopt, false));
    ASSERT_TRUE(eventually([&] { return event_of_kind(3).has_value(); })) << server_->log();
    pin_ = std::get<client::client::update::CertificateConfirmationNeeded>(
               event_of_kind(3)->update->value)
               .confirmation.fingerprint;
    consumed_ = events().size();
  }

  // The server's bookmark, pinned to the learnt certificate.
  core::servers::ServerBookmark bookmark() const {
    core::servers::ServerBookmark b;
    b.id = "server-a";
    b.name = "Test server";
    b.host = "127.0.0.1";
    b.port = server_->port();
    b.certificate_sha256 = pin_;
    return b;
  }

  // The model's one entry, and its handle on the runtime.
  void add_entry(const core::servers::ServerBookmark& saved) {
    model_.servers.push_back(client::client::conversations_from_saved(saved));
    model_.handle.emplace(client_);
  }

  // Connects the entry with the pin and applies events until `ready`.
  template <class F>
  void connect_entry(F&& ready) {
    auto generation =
        native::connect_server(*client_, target(server_->port(), pin_), std::nullopt, false);
    ASSERT_TRUE(generation);
    entry().generation = *generation;
    entry().connection = client::client::ServerEntry::Connection::Connecting;
    ASSERT_TRUE(until(std::forward<F>(ready))) << server_->log();
  }

  void TearDown() override {
    model_.handle.reset();
    RuntimeFixture::TearDown();
  }

  // Applies the runtime's new events to the model, as the desktop's loop does, until `done`.
  template <class F>
  bool until(F&& done) {
    return eventually([&] {
      apply_new_events(model_, events(), consumed_);
      return done();
    });
  }

  client::client::ServerEntry& entry() { return model_.servers[0]; }
  // The root channel's conversation, once the server has sent it.
  client::client::ConversationRecord* root() {
    for (auto& conv : entry().conversations) {
      if (conv.target.kind == client::client::ConversationTarget::Kind::Channel &&
          conv.target.id == 0) {
        return &conv;
      }
    }
    return nullptr;
  }
  bool own_user_known() {
    return entry().connection == client::client::ServerEntry::Connection::Connected &&
           entry().own_session && entry().users.contains(*entry().own_session);
  }

  std::unique_ptr<MumbleServer> server_;
  std::string pin_;
  std::size_t consumed_ = 0;
  client::client::Client model_;
};

}  // namespace marvek::test
