/*
 * Rebuilds the generator's epoch and parses its message records, so tests can run the engine
 * against messages made elsewhere. framing_epoch derives the secrets and signature keys from fixed
 * tags; FramingEpoch then hands out a framer and a key lookup over them. framed_records turns the
 * file's text lines into FramedRecord values, whose leaf numbers index the epoch's key vectors.
 * The tags here must match the generator's, or the recorded messages would not open.
 */
#pragma once

// The framing vectors of the generator (tools/vectors/mls_framing.txt): one epoch of a four-leaf
// group from fixed secrets, and the messages ts-mls protected in it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "crypto/test_vectors.hpp"
#include "mls/framing/protection.hpp"

namespace marvek::mls::testing {

// The generator's seed pattern.
inline Bytes seed_bytes(int tag, std::size_t n) {
  // For tag 90 the product is 3330, which is 2 mod 256, so the bytes start 2, 13, 24.
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>((tag * 37 + i * 11) & 0xFF);
  return out;
}

struct FramingEpoch {
  const CipherSuite* suite = nullptr;
  GroupContext context;
  Bytes encoded_context;
  Bytes encryption_secret;
  Bytes sender_data_secret;
  Bytes membership_key;
  Bytes confirmation_key;
  std::uint32_t leaves = 0;
  std::vector<Bytes> signature_private_keys;
  std::vector<Bytes> signature_public_keys;

  // Dereferences suite, which is null until framing_epoch sets it. The confirmation key is not
  // among the secrets passed on.
  EpochFramer framer(FramingConfig config = {}) const {
    return EpochFramer::create(*suite, context, leaves,
                               {SecretBytes(encryption_secret), SecretBytes(sender_data_secret),
                                SecretBytes(membership_key)},
                               std::move(config))
        .value();
  }
  // Members are the four leaves; nobody else is known.
  SignatureKeyLookup keys() const {
    // The lambda holds a pointer to this epoch, so the epoch must outlive the lookup and stay
    // where it is. With four keys, index 4 gives nullopt.
    return [this](const Sender& sender) -> std::optional<Bytes> {
      if (sender.type != SenderType::Member || sender.index >= signature_public_keys.size())
        return std::nullopt;
      return signature_public_keys[sender.index];
    };
  }
};

// The generator's epoch for a suite, built from the same seeds.
inline FramingEpoch framing_epoch(std::uint16_t suite_id) {
  FramingEpoch e;
  e.suite = find_suite(suite_id).value();
  e.context.cipher_suite = suite_id;
  const std::string group = "framing group";
  e.context.group_id.assign(group.begin(), group.end());
  e.context.epoch = 3;
  e.context.tree_hash = seed_bytes(90, 32);
  e.context.confirmed_transcript_hash = seed_bytes(91, 32);
  // Encoded only once the fields above are set; a later change to context does not reach these
  // bytes.
  e.encoded_context = e.context.encode().value();
  e.encryption_secret = seed_bytes(92, 32);
  e.sender_data_secret = seed_bytes(93, 32);
  e.membership_key = seed_bytes(94, 32);
  e.confirmation_key = seed_bytes(95, 32);
  e.leaves = 4;
  // Leaf i takes seed tag 100 + i, and its position in both vectors is its leaf index.
  for (int i = 0; i < 4; ++i) {
    auto pair = e.suite->signature_key_from_seed(seed_bytes(100 + i, 32)).value();
    e.signature_private_keys.emplace_back(pair.private_key.view().begin(),
                                          pair.private_key.view().end());
    e.signature_public_keys.push_back(pair.public_key);
  }
  return e;
}

struct FramedRecord {
  std::string suite;
  std::string kind;  // public or private
  std::uint32_t leaf = 0;
  std::optional<std::uint32_t> generation;
  ContentType content_type = ContentType::Application;
  Bytes body;
  Bytes authenticated_data;
  Bytes confirmation_tag;
  Bytes message;
};

// A name that is neither proposal nor commit, even an unknown one, becomes Application.
inline ContentType content_type_named(const std::string& name) {
  if (name == "proposal") return ContentType::Proposal;
  if (name == "commit") return ContentType::Commit;
  return ContentType::Application;
}

inline const char* content_type_name(ContentType type) {
  switch (type) {
    case ContentType::Application:
      return "application";
    case ContentType::Proposal:
      return "proposal";
    case ContentType::Commit:
      return "commit";
  }
  return "";
}

// The `message` records of a file in its order; `suite` filters when not empty.
inline std::vector<FramedRecord> framed_records(const std::string& path,
                                                const std::string& suite = {}) {
  std::vector<FramedRecord> out;
  const auto records = crypto::testing::read_vector_file(path);
  // An unreadable file gives an empty list, not an error, so a caller should check that it got
  // records.
  if (!records) return out;
  for (const auto& r : *records) {
    // A message record has ten fields counting its tag; other records are skipped silently.
    if (r.size() != 10 || r[0] != "message" || (!suite.empty() && r[1] != suite)) continue;
    FramedRecord f;
    f.suite = r[1];
    f.kind = r[2];
    f.leaf = static_cast<std::uint32_t>(std::stoul(r[3]));
    // A dash means the record has no generation, which differs from generation 0.
    if (r[4] != "-") f.generation = static_cast<std::uint32_t>(std::stoul(r[4]));
    f.content_type = content_type_named(r[5]);
    f.body = crypto::testing::from_hex(r[6]).value();
    f.authenticated_data = crypto::testing::from_hex(r[7]).value();
    f.confirmation_tag = crypto::testing::from_hex(r[8]).value();
    f.message = crypto::testing::from_hex(r[9]).value();
    out.push_back(std::move(f));
  }
  return out;
}

inline std::string framing_vector_path() {
  return std::string(MARVEK_VECTOR_DIR) + "/mls_framing.txt";
}

}  // namespace marvek::mls::testing
