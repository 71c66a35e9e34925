/*
 * Tests names, notes, witness keys and cosignatures, mostly by comparing the exact error a refusal
 * gives. Malformed inputs are made from valid ones by one small change, so that the intended check
 * is the one that fails. Keys, signed notes and the tree root come from shared test vectors, and
 * the checkpoint built here has to match what those notes sign.
 */
#include "kt/witness/note.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ipc/base64.hpp"
#include "kt/testing/vectors.hpp"
#include "kt/witness/cosignature.hpp"
#include "kt/witness/key.hpp"

namespace marvek::kt::witness {
namespace {

using note::parse_note;
using testing::vectors;

// The error of parsing the text, or nothing when it parses, so that success and refusal compare
// alike.
std::optional<KtCodecError> note_error(std::string_view text) {
  const auto r = parse_note(as_bytes(text));
  return r ? std::nullopt : std::optional(r.error());
}

// Builds a complete signature line; the payload's first four bytes become the key id and the rest
// the signature.
std::string line(std::string_view name, ByteView payload) {
  return "\u2014 " + std::string(name) + " " + ipc::base64::encode(payload) + "\n";
}

TEST(KeyNames, Rules) {
  EXPECT_TRUE(note::is_valid_name("example.org/marvek-kt/v1"));
  EXPECT_TRUE(note::is_valid_name(std::string(255, 'a')));
  // Letters outside ASCII are allowed, and the limit counts bytes, not characters.
  EXPECT_TRUE(note::is_valid_name("\u00e9t\u00e9"));
  // One byte too long, empty, the reserved "+", several kinds of white space, control characters,
  // and a byte that is not UTF-8.
  for (const std::string& bad :
       {std::string(256, 'a'), std::string(), std::string("a+b"), std::string("a\u00a0b"),
        std::string("a b"), std::string("a\u3000b"), std::string("a\u0085b"), std::string("a\x7f"),
        std::string("\xff")}) {
    EXPECT_FALSE(note::is_valid_name(bad)) << bad;
  }
}

TEST(SignedNotes, Structure) {
  const auto two = parse_note(as_bytes("a\n\nb\n\n" + line("k", Bytes{1, 2, 3, 4, 5})));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->text, "a\n\nb\n");  // only the last blank line separates
  ASSERT_EQ(two->signatures.size(), 1u);
  EXPECT_EQ(two->signatures[0], (note::NoteSignature{"k", {1, 2, 3, 4}, Bytes{5}}));
  const auto unsigned_note = parse_note(as_bytes("a\n\n"));
  ASSERT_TRUE(unsigned_note);
  EXPECT_TRUE(unsigned_note->signatures.empty());

  // Exactly 65536 bytes with the two line feeds, and valid because a note needs no signatures; one
  // more byte in front is refused.
  const std::string at_limit = std::string(note::kMaxNote - 2, 'x') + "\n\n";
  EXPECT_EQ(note_error(at_limit), std::nullopt);
  EXPECT_EQ(note_error("x" + at_limit), KtCodecError::too_long(65536));

  std::string many = "a\n\n";
  // One line more than the limit of 32. Each is valid by itself, so only the count can be refused.
  for (int i = 0; i < 33; ++i) many += line("k", Bytes{1, 2, 3, 4, 5});
  // The case cut to 10 bytes ends inside the base64, as the full line has 15, so the block lacks
  // its final line feed. The four-byte payload leaves nothing for the signature after the key id.
  const struct {
    std::string text;
    KtCodecError error;
  } cases[] = {
      {"a\n\n\xff\n", KtCodecError::invalid_value("note.utf8")},
      {"a\r\n\n", KtCodecError::invalid_value("note.control")},
      {"a\n\u0085\n\n", KtCodecError::invalid_value("note.control")},
      {"a\nb\n", KtCodecError::invalid_value("note.separator")},
      {"a\n\n" + line("k", Bytes{1, 2, 3, 4, 5}).substr(0, 10),
       KtCodecError::invalid_value("note.signatures")},
      {many, KtCodecError::too_many_entries("note.signatures", 33, 32)},
      {"a\n\n- k AQIDBAU=\n", KtCodecError::invalid_value("note.signature")},
      {"a\n\n\u2014 kAQIDBAU=\n", KtCodecError::invalid_value("note.signature")},
      {"a\n\n\u2014 k+1 AQIDBAU=\n", KtCodecError::invalid_value("note.signature.name")},
      {"a\n\n" + line("k", Bytes{1, 2, 3, 4}),
       KtCodecError::invalid_value("note.signature.length")},
      {"a\n\n\u2014 k AQIDBAU\n", KtCodecError::invalid_value("note.signature.base64")},
      // "AQIDBAV=" decodes to the same bytes as "AQIDBAU=" but sets bits the bytes do not use.
      {"a\n\n\u2014 k AQIDBAV=\n", KtCodecError::invalid_value("note.signature.base64")},
  };
  for (const auto& c : cases) EXPECT_EQ(note_error(c.text), c.error) << c.text;
}

TEST(WitnessKeys, GeneratorKeysAndRefusals) {
  const std::string text = vectors().get_text("witness", "witness-one.example");
  // Trimming covers Unicode white space such as U+3000, not just ASCII.
  const auto key = parse_witness_key(" \t" + text + "\u3000\n");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->name, "witness-one.example");
  EXPECT_EQ(key->key.size(), 1312u);

  const std::size_t first = text.find('+');
  const std::size_t second = text.find('+', first + 1);
  std::string upper = text;
  for (std::size_t i = first + 1; i < second; ++i)
    upper[i] = static_cast<char>(std::toupper(upper[i]));
  // An id made of digits alone would not change in upper case, and the case below would then test
  // nothing.
  ASSERT_NE(upper, text);
  // The type byte followed by the key, as the text encodes them.
  const Bytes raw = *ipc::base64::decode(text.substr(second + 1));
  Bytes type5 = raw;
  // Only the type changes and the length stays right, so the refusal comes from the type check.
  type5[0] = 5;
  const std::string prefix = text.substr(0, second + 1);
  // The id is compared last, so the upper-case and "witness-two.example" cases pass every earlier
  // check. The second fails because the id is hashed over the name as well as the key. The
  // 1000-byte case keeps the right type byte and fails on length.
  const struct {
    std::string text;
    KtCodecError error;
  } cases[] = {
      {std::string(4097, 'a'), KtCodecError::too_long(4096)},
      {"name+69bf07ef", KtCodecError::invalid_value("vkey")},
      {upper, KtCodecError::invalid_value("vkey.id")},
      {"bad\u00a0name" + text.substr(first), KtCodecError::invalid_value("vkey.name")},
      {prefix, KtCodecError::invalid_value("vkey.key")},
      {prefix + "AAA", KtCodecError::invalid_value("vkey.key")},
      {prefix + ipc::base64::encode(type5), KtCodecError::invalid_value("vkey.type")},
      {prefix + ipc::base64::encode(ByteView(raw).first(1000)),
       KtCodecError::invalid_value("vkey.key")},
      {"witness-two.example" + text.substr(first), KtCodecError::invalid_value("vkey.id")},
  };
  for (const auto& c : cases) {
    const auto r = parse_witness_key(c.text);
    ASSERT_FALSE(r) << c.text.substr(0, 40);
    EXPECT_EQ(r.error(), c.error) << c.text.substr(0, 40);
  }
}

// The vector must parse, since the result is dereferenced without a check.
WitnessKey witness(const std::string& name) {
  return *parse_witness_key(vectors().get_text("witness", name));
}

note::SignedNote vector_note(const std::string& name) {
  return *parse_note(vectors().get("note", name));
}

// The checkpoint the vector notes are cosigned for. Origin, size and root all enter the signed
// message, so changing any of them here makes the signatures stop verifying.
CheckpointBody vector_checkpoint() {
  CheckpointBody body;
  body.origin = "example.org/marvek-kt/v1";
  body.size = 10;
  const Bytes& root = vectors().get("value", "tree-root");
  std::copy(root.begin(), root.end(), body.root.begin());
  return body;
}

TEST(Cosignatures, NewestOfAWitness) {
  const CheckpointBody checkpoint = vector_checkpoint();
  const WitnessKey one = witness("witness-one.example");
  const WitnessKey two = witness("witness-two.example");
  const WitnessKey three = witness("witness-three.example");
  const std::uint64_t t1 = std::stoull(vectors().get_text("value", "t1"));
  const std::uint64_t t2 = std::stoull(vectors().get_text("value", "t2"));

  const note::SignedNote cosigned = vector_note("cosigned");
  EXPECT_EQ(newest_cosignature(one, cosigned, checkpoint).value(), std::optional(t1));
  EXPECT_EQ(newest_cosignature(two, cosigned, checkpoint).value(), std::optional(t2));
  // A witness without a line in the note gives an empty value, not an error.
  EXPECT_EQ(newest_cosignature(three, cosigned, checkpoint).value(),
            std::optional<std::uint64_t>());
  // With several cosignatures the largest timestamp is returned.
  EXPECT_EQ(newest_cosignature(one, vector_note("two-cosignatures"), checkpoint).value(),
            std::optional<std::uint64_t>(200));
  // A matching line that does not verify is an error, not a line to skip.
  EXPECT_EQ(newest_cosignature(one, vector_note("one-bad-cosignature"), checkpoint).error(),
            KtCodecError::invalid_value("cosignature"));
  // The first witness's name with the second witness's key id is not the first witness.
  EXPECT_EQ(newest_cosignature(one, vector_note("wrong-key-id"), checkpoint).value(),
            std::optional<std::uint64_t>());
  // Another checkpoint than the one cosigned.
  CheckpointBody other = checkpoint;
  // The signatures stay as they were, but the message rebuilt for size 11 differs from the one
  // signed for size 10.
  other.size = 11;
  EXPECT_EQ(newest_cosignature(one, cosigned, other).error(),
            KtCodecError::invalid_value("cosignature"));

  note::SignedNote short_line = cosigned;
  // One byte short of 2428. The valid lines copied before it do not save the call, and the length
  // is refused before any verification, so the contents do not matter.
  short_line.signatures.push_back({one.name, one.key_id, Bytes(2427, 0)});
  EXPECT_EQ(newest_cosignature(one, short_line, checkpoint).error(),
            KtCodecError::invalid_value("cosignature.length"));
  CheckpointBody bad_origin = checkpoint;
  // The origin is checked before the message is built, hence a name error and not a failed
  // signature.
  bad_origin.origin = "has space";
  EXPECT_EQ(newest_cosignature(one, cosigned, bad_origin).error(),
            KtCodecError::invalid_value("cosignature.name"));
}

}  // namespace
}  // namespace marvek::kt::witness
