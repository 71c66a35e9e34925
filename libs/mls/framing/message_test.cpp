/*
 * Tests message decoding and encoding on inputs mostly laid out byte by byte or taken from
 * reference files. A table of broken inputs must each fail with the expected error kind and, for
 * malformed ones, the expected codec error and field. Well-formed inputs must decode and then
 * encode back to identical bytes. The helpers build public messages with filler signatures and
 * tags, which is enough because decoding checks structure and verifies nothing.
 */
#include "mls/framing/message.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "mls/testing/framing_vectors.hpp"

namespace marvek::mls {

namespace {

// Joins the parts with no length prefixes. Temporaries in the braced list live until the end of
// the full expression, so their views stay valid during the copy.
Bytes cat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (const auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Extraction stops at the first whitespace, so the fixture's hex must be one unbroken token.
Bytes reference_key_package() {
  std::ifstream in(std::string(MARVEK_FIXTURE_DIR) + "/mls/key_package_004f.hex");
  std::string hex;
  in >> hex;
  return crypto::testing::from_hex(hex).value();
}

// An MLSMessage header, then a public message from member 1 of group "g", epoch 3, with the
// given content type byte and body bytes, a 64-byte signature, the confirmation tag of a commit
// and a membership tag.
Bytes public_message(std::uint8_t sender_type, std::uint8_t content_type, ByteView body,
                     bool with_tags = true) {
  codec::Writer w;
  // Version 1, then wire format 1 for a public message.
  w.u16(1);
  w.u16(1);
  EXPECT_TRUE(w.vector(Bytes{'g'}));
  w.u64(3);
  w.u8(sender_type);
  // Only members and external senders carry an index; for other types the next field follows the
  // type byte directly.
  if (sender_type == 1 || sender_type == 2) w.u32(1);
  EXPECT_TRUE(w.vector({}));
  w.u8(content_type);
  // Written as given, with no length prefix, because proposals and commits are embedded as their
  // own encoding. This also lets a case pass a broken body.
  w.fixed(body);
  EXPECT_TRUE(w.vector(Bytes(64, 0x11)));
  // Without tags the message ends right after the signature, so the decoder reports Truncated on
  // the first tag it expects: membership_tag for a member's proposal, confirmation_tag for a
  // commit.
  if (with_tags) {
    if (content_type == 3) {
      EXPECT_TRUE(w.vector(Bytes(32, 0x22)));
    }
    if (sender_type == 1) {
      EXPECT_TRUE(w.vector(Bytes(32, 0x33)));
    }
  }
  return std::move(w).take();
}

// A Remove proposal: u16 proposal type 3, then the u32 leaf index 2.
const Bytes kRemove{0x00, 0x03, 0, 0, 0, 2};

TEST(MlsFramingCodec, MalformedMessagesAreRefused) {
  // Must be a private message, since two cases below damage it: one appends a byte, the other cuts
  // the last one off its ciphertext.
  const auto private_reference =
      testing::framed_records(testing::framing_vector_path(), "004f").front().message;
  struct Case {
    const char* name;
    Bytes input;
    FramingError::Kind kind;
    // Compared only when the kind is Malformed, so the version case leaves the default.
    CodecError::Kind codec = CodecError::Kind::InvalidValue;
    // Left empty, the field name is not checked.
    std::string_view field = {};
  };
  // Each input breaks one thing, so the error can be pinned down. In "private content type 0" the
  // bytes are version 1, wire format 2, group "g", epoch 3, the bad type and three empty vectors.
  // Cutting one byte off the ciphertext gives VectorTooLong, not Truncated, because the length
  // prefix is intact and asks for more than remains.
  const std::vector<Case> cases = {
      {"nothing", {}, FramingError::Kind::Malformed, CodecError::Kind::Truncated, "version"},
      {"version 2", {0, 2, 0, 1}, FramingError::Kind::UnsupportedVersion},
      {"wire format 0",
       {0, 1, 0, 0},
       FramingError::Kind::Malformed,
       CodecError::Kind::InvalidValue,
       "wire_format"},
      {"wire format 6",
       {0, 1, 0, 6},
       FramingError::Kind::Malformed,
       CodecError::Kind::InvalidValue,
       "wire_format"},
      {"a byte after a private message", cat({private_reference, Bytes{0}}),
       FramingError::Kind::Malformed, CodecError::Kind::TrailingBytes},
      {"private content type 0", Bytes{0, 1, 0, 2, 1, 'g', 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0},
       FramingError::Kind::Malformed, CodecError::Kind::InvalidValue, "content_type"},
      {"a private message cut in its ciphertext",
       Bytes(private_reference.begin(), private_reference.end() - 1), FramingError::Kind::Malformed,
       CodecError::Kind::VectorTooLong, "ciphertext"},
      {"sender type 5", public_message(5, 2, kRemove), FramingError::Kind::Malformed,
       CodecError::Kind::InvalidValue, "sender_type"},
      {"content type 4", public_message(1, 4, kRemove), FramingError::Kind::Malformed,
       CodecError::Kind::InvalidValue, "content_type"},
      {"a member's message without its membership tag", public_message(1, 2, kRemove, false),
       FramingError::Kind::Malformed, CodecError::Kind::Truncated, "membership_tag"},
      {"a commit without its confirmation tag", public_message(2, 3, Bytes{0x00, 0x00}, false),
       FramingError::Kind::Malformed, CodecError::Kind::Truncated, "confirmation_tag"},
      {"an unknown proposal type", public_message(1, 2, Bytes{0x0A, 0x0A, 0, 0}),
       FramingError::Kind::Malformed, CodecError::Kind::InvalidValue, "proposal_type"},
      {"proposal-or-reference type 3", public_message(1, 3, Bytes{0x02, 0x03, 0x00, 0x00}),
       FramingError::Kind::Malformed, CodecError::Kind::InvalidValue, "proposal_or_ref_type"},
      {"a commit path presence byte of 2", public_message(1, 3, Bytes{0x00, 0x02}),
       FramingError::Kind::Malformed, CodecError::Kind::InvalidOptional, "path"},
      {"a key package cut short",
       cat({Bytes{0, 1, 0, 5}, ByteView(reference_key_package()).first(40)}),
       FramingError::Kind::Malformed, CodecError::Kind::VectorTooLong},
  };
  for (const auto& c : cases) {
    const auto r = decode_mls_message(c.input);
    // Stops the test here if decoding succeeds, as there would be no error to read below.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().debug();
    // Other kinds hold no codec error to compare.
    if (c.kind != FramingError::Kind::Malformed) continue;
    ASSERT_TRUE(r.error().codec_error()) << c.name;
    EXPECT_EQ(r.error().codec_error()->kind(), c.codec) << c.name << ": " << r.error().debug();
    if (!c.field.empty()) {
      EXPECT_EQ(r.error().codec_error()->field(), c.field) << c.name;
    }
  }
}

TEST(MlsFramingCodec, EveryBodyRoundTrips) {
  const Bytes kp = reference_key_package();
  // A commit with an added key package, a remove, a reference and a path of one node with one
  // encrypted path secret; the path's leaf is the key package's leaf node.
  const KeyPackage decoded_kp = decode_key_package(kp).value();
  codec::Writer leaf;
  ASSERT_TRUE(codec::write_leaf_node(leaf, decoded_kp.leaf_node));
  codec::Writer commit;
  // Writes the proposal list as one length-prefixed vector around what the callback writes.
  ASSERT_TRUE(commit.nested([&](codec::Writer& proposals) -> Result<void, CodecError> {
    // A leading 1 marks an inline proposal; the u16 1 after it is the Add type, followed by the
    // key package.
    proposals.u8(1);
    proposals.u16(1);
    proposals.fixed(kp);
    // Another inline proposal; kRemove already begins with its own type.
    proposals.u8(1);
    proposals.fixed(kRemove);
    // A leading 2 marks a proposal by reference, which is just a length-prefixed hash.
    proposals.u8(2);
    return proposals.vector(Bytes(32, 0x44));
  }));
  // The presence byte of the path; the leaf node and the node list must follow it.
  commit.optional(true);
  commit.fixed(leaf.bytes());
  ASSERT_TRUE(commit.nested([](codec::Writer& nodes) -> Result<void, CodecError> {
    // The node's public key, then a nested list holding one encrypted secret: a KEM output and a
    // ciphertext. All are filler, since the decoder only needs their lengths to be consistent.
    MARVEK_TRY_VOID(nodes.vector(Bytes(1216, 0x55)));
    return nodes.nested([](codec::Writer& secrets) -> Result<void, CodecError> {
      MARVEK_TRY_VOID(secrets.vector(Bytes(1120, 0x66)));
      return secrets.vector(Bytes(48, 0x77));
    });
  }));
  // The commit must stay first, because it is looked up by position below. The new member's commit
  // is the smallest one: 0 for an empty proposal list and 0 for no path. The Welcome bytes need no
  // valid structure, as they are kept as they are.
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"a commit with every part", public_message(1, 3, commit.bytes())},
      {"an external proposal", public_message(2, 2, kRemove)},
      {"a new member's commit", public_message(4, 3, Bytes{0x00, 0x00})},
      {"a key package", cat({Bytes{0, 1, 0, 5}, kp})},
      {"a Welcome body, kept undecoded", Bytes{0, 1, 0, 3, 0, 0x4F, 0x00, 0x01, 0xAA}},
      {"a GroupInfo body, kept undecoded", Bytes{0, 1, 0, 4}},
  };
  for (const auto& [name, input] : inputs) {
    const auto message = decode_mls_message(input);
    ASSERT_TRUE(message) << name << ": " << message.error().debug();
    // Comparing bytes rather than structures shows that no field was lost, reordered or encoded
    // differently.
    EXPECT_EQ(encode_mls_message(*message).value(), input) << name;
  }
  const auto with_commit = decode_mls_message(inputs[0].second).value();
  EXPECT_EQ(std::get<PublicMessage>(with_commit.body).content.body, commit.bytes());
  EXPECT_EQ(std::get<PublicMessage>(with_commit.body).auth.confirmation_tag, Bytes(32, 0x22));
  // A proposal's credential type beyond basic and X.509 is taken only when registered.
  KeyPackage device_kp = decoded_kp;
  // Only the type changes and the key package is not signed again, so this part relies on decoding
  // not checking that signature.
  device_kp.leaf_node.credential.type = 0xF4E1;
  // The u16 1 is the Add proposal type, with the altered key package as its content.
  const Bytes add = cat({Bytes{0x00, 0x01}, encode_key_package(device_kp).value()});
  const Bytes device_add = public_message(1, 2, add);
  const auto unregistered = decode_mls_message(device_add);
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error().codec_error()->field(), "credential_type");
  // The same bytes decode once the type is registered, so the refusal above came from the type
  // alone.
  const auto registered = decode_mls_message(device_add, CredentialTypes{{0xF4E1}});
  ASSERT_TRUE(registered) << registered.error().debug();
  EXPECT_EQ(std::get<PublicMessage>(registered->body).content.body, add);

  // A body that is not the wire format's is not encoded.
  const MlsMessage mismatched{WireFormat::PublicMessage, PrivateMessage{}};
  // The header would say public while the variant holds a private message.
  EXPECT_EQ(encode_mls_message(mismatched).error().kind(), FramingError::Kind::Malformed);
}

}  // namespace
}  // namespace marvek::mls
