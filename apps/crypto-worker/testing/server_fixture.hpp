/*
 * Gives each test a worker whose store sits in a fresh temporary directory, which restart() can
 * load again from disk to show what was saved. The request helpers pass that worker and the kt_
 * tables to the server calls and return the check's outcome, while server() exposes the resulting
 * state. The tables belong to the fixture and not to the worker, so entries a test made stay in
 * force across a restart.
 */
#pragma once

// A worker on a temporary store with the table-driven key-transparency calls, and the records
// the server request tests build: a valid log descriptor and heads of any epoch and root.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto-worker/testing/kt_table.hpp"
#include "crypto-worker/worker/servers.hpp"
#include "crypto/test_vectors.hpp"
#include "kt/codec/messages.hpp"

namespace marvek::crypto_worker::testing {

namespace c = marvek::ipc::records::crypto;

inline Bytes from_hex(std::string_view hex) { return crypto::testing::from_hex(hex).value(); }

// A log descriptor whose keys are valid points, as the decoder demands.
inline kt::LogDescriptor descriptor_of() {
  // Decoded once and then copied out, so every head and request in a test binary names the same
  // log.
  static const kt::LogDescriptor kDescriptor = *kt::codec::decode_log_descriptor(from_hex(
      "0101010120a9e94441684df2f84c6644d8b667259768f6a802b43e189f6e03c2b0e14af72900208a669b3e"
      "417215f98c0b3f7bdb3a1f2bcfa63bb62364fe70719a871d52f4445e"));
  return kDescriptor;
}

// The descriptor with one byte of its signing key changed, still decodable.
inline Bytes descriptor_one_byte_off() {
  const Bytes bytes = kt::codec::encode_log_descriptor(descriptor_of());
  // A flipped bit may give a key the decoder refuses, so single-bit changes are tried in turn, up
  // to 32 * 8 = 256 of them, each on a fresh copy of the bytes.
  for (std::size_t at = 5; at < 37; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes changed = bytes;
      changed[at] ^= static_cast<std::uint8_t>(1 << bit);
      if (kt::codec::decode_log_descriptor(changed)) return changed;
    }
  }
  // Marks the test as failed without leaving the function, which still has to return a value.
  ADD_FAILURE() << "no decodable neighbour";
  return bytes;
}

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "marvek-crypto-server-XXXXXX").string();
    // mkdtemp writes the final name into the buffer it is given, so dir_ can be set from pattern
    // only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    restart();
  }
  void TearDown() override {
    // The worker goes before the directory that its store was opened in.
    worker_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Drops the worker and loads it again from its store.
  void restart() {
    // The old worker is destroyed before the store is opened again, so the two never exist side by
    // side. References obtained from server() end here.
    worker_.reset();
    auto opened = store::open_store(dir_, dir_ / store::kKeyFile);
    ASSERT_TRUE(opened);
    auto loaded = state::load_worker_state(std::move(*opened));
    ASSERT_TRUE(loaded) << loaded.error().message();
    worker_.emplace(std::move(*loaded));
  }

  // Two heads of one epoch with different root bytes count as an equivocation in the tables. The
  // fixed signature passes unless the epoch is listed in refused_heads.
  Bytes head(std::uint64_t epoch, std::uint8_t root = 1,
             const kt::LogDescriptor& descriptor = descriptor_of()) const {
    kt::SignedHead h;
    h.log_id = kt::codec::log_id(descriptor);
    h.epoch = epoch;
    h.root.fill(root);
    h.issued_at_ms = 1000 + epoch;
    h.signature = Bytes(64, 0x55);
    return kt::codec::encode_signed_head(h);
  }
  c::request::OpenServer open_request(std::uint64_t epoch = 3, std::string key = "s") const {
    c::request::OpenServer request;
    request.server_key = std::move(key);
    request.server_label = "Server";
    request.descriptor = kt::codec::encode_log_descriptor(descriptor_of());
    request.account_id = Bytes(16, 0xa1);
    request.head = head(epoch);
    return request;
  }
  c::ServerCheck open(c::request::OpenServer request) {
    auto reply = worker::open_server(*worker_, kt_, std::move(request));
    EXPECT_TRUE(reply) << reply.error();
    return std::get<c::reply::ServerCheckReply>(*reply).outcome;
  }
  c::ServerCheck audit(Bytes head_bytes, Bytes proof) {
    auto reply = worker::audit_server(
        *worker_, kt_, c::request::Audit{"s", std::move(head_bytes), std::move(proof)});
    EXPECT_TRUE(reply) << reply.error();
    return std::get<c::reply::ServerCheckReply>(*reply).outcome;
  }
  // The key must belong to an opened server, since at() throws for an unknown one.
  state::ServerState& server(const std::string& key = "s") {
    return worker_->identity.servers.at(key);
  }
  std::vector<state::ByteString> heads_of(std::initializer_list<std::uint64_t> epochs) const {
    std::vector<state::ByteString> out;
    for (auto epoch : epochs) out.push_back({head(epoch)});
    return out;
  }

  std::filesystem::path dir_;
  std::optional<state::CryptoWorker> worker_;
  TableKtCalls kt_;
};

}  // namespace marvek::crypto_worker::testing
