/*
 * Encodes, decodes, signs and checks leaf nodes. The write and read functions follow one field
 * order, and decoding stops at the first field that fails. Signing and validation both get the
 * signed bytes from leaf_node_tbs, which reuses the normal encoding, so a change to the encoding
 * also changes what signatures cover. The writers and plain list readers return codec errors,
 * which their tree-level callers turn into tree errors.
 */
#include "mls/tree/leaf_node.hpp"

#include <algorithm>
#include <utility>

namespace marvek::mls {

namespace {

TreeError from_codec(CodecError e) { return TreeError::malformed(e); }

// Turns a codec failure into a malformed tree error, so functions that return TreeError can pass
// it on; a success is moved out, not copied.
template <class T>
Result<T, TreeError> lift(Result<T, CodecError> r) {
  if (!r) return fail(from_codec(r.error()));
  return std::move(*r);
}

Result<void, TreeError> lift(Result<void, CodecError> r) {
  if (!r) return fail(from_codec(r.error()));
  return {};
}

Result<void, CodecError> write_u16_list(codec::Writer& writer,
                                        const std::vector<std::uint16_t>& values) {
  return writer.nested([&](codec::Writer& inner) -> Result<void, CodecError> {
    for (const auto v : values) inner.u16(v);
    return {};
  });
}

Result<std::vector<std::uint16_t>, CodecError> read_u16_list(codec::Reader& reader,
                                                             std::string_view field) {
  return codec::read_list(reader, field, [field](codec::Reader& r) { return r.u16(field); });
}

bool contains(const std::vector<std::uint16_t>& values, std::uint16_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// application_id, ratchet_tree, required_capabilities, external_pub, external_senders: supported
// by every client and never listed.
bool is_default_extension(std::uint16_t type) { return type >= 1 && type <= 5; }

// Signing and validation must get the same bytes for the same leaf. A key-package leaf belongs to
// no group yet, so a position given for it is ignored. For the other sources the group id and leaf
// index are appended, so a signature made for leaf 2 does not verify at leaf 3.
Result<Bytes, TreeError> leaf_node_tbs(const LeafNode& leaf,
                                       const std::optional<LeafPosition>& position) {
  codec::Writer writer;
  // Everything but the signature, then the position for update and commit leaves.
  LeafNode unsigned_leaf = leaf;
  // Cleared on a copy, since the caller's leaf is const. The signature is the last field written,
  // so when empty it adds one length byte at the very end, and taking off that byte leaves the
  // rest intact.
  unsigned_leaf.signature.clear();
  MARVEK_TRY_VOID(lift(codec::write_leaf_node(writer, unsigned_leaf)));
  Bytes tbs = std::move(writer).take();
  tbs.pop_back();  // the empty signature's length byte
  if (leaf.source != LeafNodeSource::KeyPackage) {
    const LeafPosition at = position.value_or(LeafPosition{});
    codec::Writer tail;
    MARVEK_TRY_VOID(lift(tail.vector(at.group_id)));
    tail.u32(at.leaf_index);
    tbs.insert(tbs.end(), tail.bytes().begin(), tail.bytes().end());
  }
  return tbs;
}

}  // namespace

bool CredentialTypes::accepts(std::uint16_t type) const {
  return type == kCredentialBasic || type == kCredentialX509 || contains(registered, type);
}

namespace codec {

Result<void, CodecError> write_credential(Writer& writer, const Credential& credential) {
  writer.u16(credential.type);
  return writer.vector(credential.data);
}

// The type is checked before the content is read, so an unknown type is reported as unsupported
// even when the content after it is cut short.
Result<Credential, TreeError> read_credential(Reader& reader, const CredentialTypes& types) {
  Credential credential;
  credential.type = MARVEK_TRY(lift(reader.u16("credential_type")));
  if (!types.accepts(credential.type))
    return fail(TreeError::unsupported_credential(credential.type));
  const ByteView data = MARVEK_TRY(lift(reader.vector("credential")));
  credential.data.assign(data.begin(), data.end());
  return credential;
}

Result<void, CodecError> write_extensions(Writer& writer,
                                          const std::vector<Extension>& extensions) {
  return writer.nested([&](Writer& inner) -> Result<void, CodecError> {
    for (const auto& e : extensions) {
      inner.u16(e.type);
      MARVEK_TRY_VOID(inner.vector(e.data));
    }
    return {};
  });
}

Result<std::vector<Extension>, CodecError> read_extensions(Reader& reader) {
  return read_list(reader, "extensions", [](Reader& r) -> Result<Extension, CodecError> {
    Extension e;
    e.type = MARVEK_TRY(r.u16("extension_type"));
    const ByteView data = MARVEK_TRY(r.vector("extension_data"));
    e.data.assign(data.begin(), data.end());
    return e;
  });
}

// This order is the wire format and also the signed content, so it must match read_leaf_node field
// by field. A field that does not belong to the source is not written: a lifetime set on a commit
// leaf is lost in a round trip and not covered by the signature.
Result<void, CodecError> write_leaf_node(Writer& writer, const LeafNode& leaf) {
  MARVEK_TRY_VOID(writer.vector(leaf.encryption_key));
  MARVEK_TRY_VOID(writer.vector(leaf.signature_key));
  MARVEK_TRY_VOID(write_credential(writer, leaf.credential));
  const Capabilities& c = leaf.capabilities;
  for (const auto* list :
       {&c.versions, &c.cipher_suites, &c.extensions, &c.proposals, &c.credentials})
    MARVEK_TRY_VOID(write_u16_list(writer, *list));
  writer.u8(static_cast<std::uint8_t>(leaf.source));
  switch (leaf.source) {
    case LeafNodeSource::KeyPackage:
      writer.u64(leaf.lifetime.not_before);
      writer.u64(leaf.lifetime.not_after);
      break;
    case LeafNodeSource::Update:
      break;
    case LeafNodeSource::Commit:
      MARVEK_TRY_VOID(writer.vector(leaf.parent_hash));
      break;
  }
  MARVEK_TRY_VOID(write_extensions(writer, leaf.extensions));
  return writer.vector(leaf.signature);
}

Result<LeafNode, TreeError> read_leaf_node(Reader& reader, const CredentialTypes& types) {
  LeafNode leaf;
  const ByteView encryption_key = MARVEK_TRY(lift(reader.vector("encryption_key")));
  leaf.encryption_key.assign(encryption_key.begin(), encryption_key.end());
  const ByteView signature_key = MARVEK_TRY(lift(reader.vector("signature_key")));
  leaf.signature_key.assign(signature_key.begin(), signature_key.end());
  leaf.credential = MARVEK_TRY(read_credential(reader, types));
  Capabilities& c = leaf.capabilities;
  c.versions = MARVEK_TRY(lift(read_u16_list(reader, "versions")));
  c.cipher_suites = MARVEK_TRY(lift(read_u16_list(reader, "cipher_suites")));
  c.extensions = MARVEK_TRY(lift(read_u16_list(reader, "extensions")));
  c.proposals = MARVEK_TRY(lift(read_u16_list(reader, "proposals")));
  c.credentials = MARVEK_TRY(lift(read_u16_list(reader, "credentials")));
  // The byte is matched before it becomes an enum value, so 0 or 4 is refused here and never
  // reaches a LeafNode. It also decides which bytes follow: two 64-bit times, nothing, or a parent
  // hash.
  const std::uint8_t source = MARVEK_TRY(lift(reader.u8("leaf_node_source")));
  switch (source) {
    case 1:
      leaf.source = LeafNodeSource::KeyPackage;
      leaf.lifetime.not_before = MARVEK_TRY(lift(reader.u64("not_before")));
      leaf.lifetime.not_after = MARVEK_TRY(lift(reader.u64("not_after")));
      break;
    case 2:
      leaf.source = LeafNodeSource::Update;
      break;
    case 3: {
      leaf.source = LeafNodeSource::Commit;
      const ByteView parent_hash = MARVEK_TRY(lift(reader.vector("parent_hash")));
      leaf.parent_hash.assign(parent_hash.begin(), parent_hash.end());
      break;
    }
    default:
      return fail(from_codec(CodecError::invalid_value("leaf_node_source")));
  }
  leaf.extensions = MARVEK_TRY(lift(read_extensions(reader)));
  const ByteView signature = MARVEK_TRY(lift(reader.vector("signature")));
  leaf.signature.assign(signature.begin(), signature.end());
  return leaf;
}

}  // namespace codec

// Call it after the last change to the leaf, as a later change makes the signature stale. If
// signing fails, the old signature stays in place.
Result<void, TreeError> sign_leaf_node(LeafNode& leaf, const CipherSuite& suite,
                                       ByteView signature_private_key,
                                       std::optional<LeafPosition> position) {
  const Bytes tbs = MARVEK_TRY(leaf_node_tbs(leaf, position));
  auto signature = suite.sign_with_label(signature_private_key, "LeafNodeTBS", tbs);
  if (!signature) return fail(TreeError::suite(signature.error()));
  leaf.signature = std::move(*signature);
  return {};
}

// The first failed check decides the error. The signature is verified before the lifetime and the
// capabilities, so errors about those concern content that the leaf's key has signed.
Result<void, TreeError> validate_leaf_node(const LeafNode& leaf, const CipherSuite& suite,
                                           LeafNodeSource expected_source,
                                           std::optional<std::uint64_t> now,
                                           std::optional<LeafPosition> position) {
  if (leaf.source != expected_source)
    return fail(TreeError::wrong_leaf_source(static_cast<std::uint8_t>(expected_source),
                                             static_cast<std::uint8_t>(leaf.source)));
  if (auto r = suite.check_hpke_public_key(leaf.encryption_key); !r)
    return fail(TreeError::suite(r.error()));
  const Bytes tbs = MARVEK_TRY(leaf_node_tbs(leaf, position));
  if (!suite.verify_with_label(leaf.signature_key, "LeafNodeTBS", tbs, leaf.signature))
    return fail(TreeError::bad_leaf_signature());
  // Both ends are inclusive: with not_after at 100, a time of 100 passes and 101 fails.
  if (leaf.source == LeafNodeSource::KeyPackage && now &&
      (*now < leaf.lifetime.not_before || *now > leaf.lifetime.not_after))
    return fail(TreeError::lifetime_not_current(*now));
  // Holds for the basic type too: a basic credential fails when the list names only 0xF4E1.
  if (!contains(leaf.capabilities.credentials, leaf.credential.type))
    return fail(TreeError::credential_not_in_capabilities(leaf.credential.type));
  for (const auto& e : leaf.extensions)
    if (!is_default_extension(e.type) && !contains(leaf.capabilities.extensions, e.type))
      return fail(TreeError::extension_not_in_capabilities(e.type));
  return {};
}

}  // namespace marvek::mls
