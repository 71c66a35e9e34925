/*
 * Decides whether a server's signed head is backed by a checkpoint note that the log signed and
 * enough witnesses recently cosigned. verify_witnessed_checkpoint runs the steps in order: parse
 * the note, check the log's signature, parse the signed text, compare origin and log id, count
 * fresh cosignatures, and prove with verify_inclusion that the head is the tree's last leaf. A
 * head the tree does not reach yet is returned as pending. Nothing is kept between calls; the
 * current time and the witness policy come from the caller.
 */
#include "kt/witness/checkpoint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "crypto/ed25519.hpp"
#include "crypto/sha2.hpp"
#include "kt/codec/messages.hpp"
#include "kt/witness/cosignature.hpp"
#include "kt/witness/note.hpp"

namespace marvek::kt::witness {
namespace {

constexpr std::uint64_t kMax = ~std::uint64_t{0};

// Sticks at the largest value instead of wrapping, so a huge allowance cannot turn into an early
// limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMax - b ? kMax : a + b;
}
std::uint64_t saturating_ms(std::uint64_t seconds) {
  return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

std::optional<std::uint64_t> parse_size(std::string_view digits) {
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. After 1844674407370955161 a final 5 still fits and
    // gives 2^64 - 1, while a final 6 is refused.
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

Hash node_hash(const Hash& left, const Hash& right) {
  // Inner nodes are hashed with prefix 01 and leaves with 00, so a leaf can never pass for an
  // inner node.
  const std::uint8_t prefix = 0x01;
  return crypto::sha256({ByteView(&prefix, 1), left, right});
}

KtError invalid(std::string reason) { return KtError::checkpoint_invalid(std::move(reason)); }

}  // namespace

std::optional<std::string> checkpoint_origin(std::string_view server_name) {
  if (server_name.empty()) return std::nullopt;
  std::string origin(server_name);
  for (char& c : origin) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  origin += "/marvek-kt/v1";
  if (!note::is_valid_name(origin)) return std::nullopt;
  return origin;
}

Result<CheckpointBody, KtCodecError> parse_checkpoint(std::string_view text) {
  if (text.empty() || text.back() != '\n') return fail(KtCodecError::invalid_value("checkpoint"));
  std::vector<std::string_view> lines;
  // The text is known to end in a newline, so find succeeds on each round and end + 1 stays within
  // rest.
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (lines.size() < 3) return fail(KtCodecError::invalid_value("checkpoint.lines"));
  // Lines after the root are extensions: their content is ignored, but they may not be empty.
  for (std::size_t i = 3; i < lines.size(); ++i) {
    if (lines[i].empty()) return fail(KtCodecError::invalid_value("checkpoint.lines"));
  }
  if (!note::is_valid_name(lines[0])) return fail(KtCodecError::invalid_value("checkpoint.origin"));
  const auto size = parse_size(lines[1]);
  if (!size) return fail(KtCodecError::invalid_value("checkpoint.size"));
  const Bytes root = MARVEK_TRY(note::decode_base64_canonical(lines[2], "checkpoint.root"));
  if (root.size() != 32) return fail(KtCodecError::invalid_value("checkpoint.root"));
  CheckpointBody body;
  body.origin = std::string(lines[0]);
  body.size = *size;
  std::copy(root.begin(), root.end(), body.root.begin());
  return body;
}

Hash head_leaf_hash(const LogId& log_id, std::uint64_t epoch, const Hash& root) {
  std::uint8_t prefix[3] = {0x00, 0x01, 0x08};  // leaf-hash prefix, then version and type
  std::uint8_t epoch_bytes[8];
  // Big-endian, highest byte first: epoch 9 becomes seven zero bytes and 09.
  for (int i = 0; i < 8; ++i) epoch_bytes[i] = static_cast<std::uint8_t>(epoch >> (56 - 8 * i));
  return crypto::sha256({ByteView(prefix), log_id.bytes, ByteView(epoch_bytes), root});
}

bool verify_inclusion(std::uint64_t index, std::uint64_t size, const Hash& leaf_hash,
                      std::span<const Hash> hashes, const Hash& root) {
  // An index below size also rules out size 0, so size - 1 cannot wrap.
  if (index >= size || hashes.size() > kMaxInclusionProof) return false;
  std::uint64_t fn = index;
  std::uint64_t sn = size - 1;
  Hash r = leaf_hash;
  // fn is the node's position on its level and sn the last position there. For leaf 9 of 10 both
  // start at 9: the first hash is a left sibling and both become 4. As the last node without a
  // right sibling it then climbs to position 1, takes the second hash from the left, and both
  // reach 0.
  for (const Hash& p : hashes) {
    // At the root already, so a further hash makes the proof too long.
    if (sn == 0) return false;
    if ((fn & 1) == 1 || fn == sn) {
      r = node_hash(p, r);
      if ((fn & 1) == 0) {
        while ((fn & 1) == 0 && fn != 0) {
          fn >>= 1;
          sn >>= 1;
        }
      }
    } else {
      r = node_hash(r, p);
    }
    fn >>= 1;
    sn >>= 1;
  }
  return sn == 0 && r == root;
}

Result<CheckpointOutcome, KtError> verify_witnessed_checkpoint(
    const LogDescriptor& descriptor, std::string_view origin, const SignedHead& head,
    const WitnessedCheckpoint& witnessed, const WitnessPolicy& policy, std::uint64_t now_ms) {
  const auto parsed_note = note::parse_note(witnessed.note);
  if (!parsed_note) return fail(invalid("malformed note: " + parsed_note.error().message()));

  // Every line under the log's name and key id must verify, and there must be one.
  const note::KeyId log_key = note::key_id(origin, note::kTypeEd25519, descriptor.signing_key);
  bool log_signed = false;
  for (const note::NoteSignature& line : parsed_note->signatures) {
    if (line.name != origin || line.key_id != log_key) continue;
    const bool valid = line.signature.size() == crypto::ed25519::kSignatureSize &&
                       crypto::ed25519::verify_strict(
                           descriptor.signing_key,
                           std::span<const std::uint8_t, crypto::ed25519::kSignatureSize>(
                               line.signature.data(), crypto::ed25519::kSignatureSize),
                           as_bytes(parsed_note->text));
    // One bad line under the log's name and key outweighs good ones before it, and the loop ends
    // so that later ones cannot restore it.
    if (!valid) {
      log_signed = false;
      break;
    }
    log_signed = true;
  }
  if (!log_signed) return fail(invalid("the checkpoint is not signed by this server's log"));

  const auto checkpoint = parse_checkpoint(parsed_note->text);
  if (!checkpoint) return fail(invalid("malformed checkpoint: " + checkpoint.error().message()));
  // The name on the signature line was compared above; this is the origin inside the signed text.
  // Both have to match.
  if (checkpoint->origin != origin) return fail(invalid("the checkpoint is for another origin"));
  const LogId expected = codec::log_id(descriptor);
  // Only the head's log id, epoch and root are used here; its own signature is left to the caller.
  if (head.log_id != expected) return fail(KtError::wrong_log(expected, head.log_id));

  std::vector<std::string> problems;
  std::vector<std::uint64_t> fresh;
  for (const WitnessKey& witness : policy.keys) {
    // Three outcomes: an error for a cosignature that does not verify, which fails the whole check
    // even when none is required; an empty value for no cosignature; otherwise its time in
    // seconds.
    const auto newest = newest_cosignature(witness, *parsed_note, *checkpoint);
    if (!newest) return fail(invalid("the cosignature of " + witness.name + " does not verify"));
    if (!*newest) {
      problems.push_back(witness.name + " has not cosigned it");
      continue;
    }
    const std::uint64_t at_ms = saturating_ms(**newest);
    if (at_ms > saturating_add(now_ms, policy.clock_allowance_ms)) {
      problems.push_back(witness.name + "'s cosignature is from the future");
      continue;
    }
    // A time ahead of the clock but within the allowance counts as age 0 rather than wrapping.
    const std::uint64_t age = now_ms > at_ms ? now_ms - at_ms : 0;
    if (age > policy.max_age_ms) {
      problems.push_back(
          fmt::format("{}'s newest cosignature is {} hours old", witness.name, age / 3'600'000));
      continue;
    }
    fresh.push_back(at_ms);
  }
  if (policy.required > 0 && fresh.size() < policy.required) {
    std::string reason;
    for (const std::string& problem : problems) {
      if (!reason.empty()) reason += "; ";
      reason += problem;
    }
    // No problem was recorded when the policy lists fewer keys than it requires and each of them
    // is fresh, or lists none.
    if (reason.empty()) reason = "too few witnesses cosigned the server's log";
    return fail(KtError::automatic_unavailable(std::move(reason)));
  }
  std::sort(fresh.begin(), fresh.end(), std::greater<>());
  CheckpointOutcome outcome;
  outcome.size = checkpoint->size;
  if (policy.required > 0) {
    // With the newest first, this is the latest time that the required number of witnesses reach:
    // 300, 200 and 100 with two required give 200. The count check above keeps the index in range.
    outcome.witnessed_at_ms = fresh[policy.required - 1];
  } else if (!fresh.empty()) {
    outcome.witnessed_at_ms = fresh.front();
  }

  if (head.epoch < checkpoint->size) {
    const Hash leaf = head_leaf_hash(head.log_id, head.epoch, head.root);
    if (!verify_inclusion(head.epoch, checkpoint->size, leaf, witnessed.hashes, checkpoint->root)) {
      return fail(invalid("the head is not in the witnessed checkpoint"));
    }
    // A proven head must also be the last leaf: epoch 9 for size 10. Epoch 8 is refused, since the
    // log has already published a later one.
    if (head.epoch + 1 != checkpoint->size) {
      return fail(KtError::epoch_beyond_checkpoint(head.epoch, checkpoint->size));
    }
    outcome.pending = false;
  } else {
    if (!witnessed.hashes.empty()) {
      return fail(invalid("an inclusion proof for a head the checkpoint lacks"));
    }
    outcome.pending = true;
  }
  return outcome;
}

}  // namespace marvek::kt::witness
