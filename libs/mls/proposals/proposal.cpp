/*
 * Turns proposals and commits into their wire bytes and back, computes the reference by which a
 * commit can name a proposal, and keeps received proposals under that reference. The codec
 * functions work on a reader or writer in mid-stream, so a commit can nest proposals; the encode
 * and decode functions wrap them for a whole buffer. Writers and readers must agree field by
 * field, because signatures and references are taken over these bytes. Reading checks form alone;
 * whether a proposal is allowed in the group is decided elsewhere.
 */
#include "mls/proposals/proposal.hpp"

#include <algorithm>
#include <utility>

namespace marvek::mls {

namespace {

// A tree error that wraps a codec error is reported as malformed input, so a caller sees the same
// kind of error whether the bad bytes lay in a leaf or around it.
template <class T>
Result<T, GroupError> lift_tree(Result<T, TreeError> r) {
  if (!r) {
    if (r.error().codec_error()) return fail(GroupError::malformed(*r.error().codec_error()));
    return fail(GroupError::tree(r.error()));
  }
  return std::move(*r);
}

// The field order is the wire order and must match read_key_package.
Result<void, CodecError> write_key_package(codec::Writer& writer, const KeyPackage& kp) {
  writer.u16(kp.version);
  writer.u16(kp.cipher_suite);
  MARVEK_TRY_VOID(writer.vector(kp.init_key));
  MARVEK_TRY_VOID(codec::write_leaf_node(writer, kp.leaf_node));
  MARVEK_TRY_VOID(codec::write_extensions(writer, kp.extensions));
  return writer.vector(kp.signature);
}

Bytes to_bytes(ByteView view) { return Bytes(view.begin(), view.end()); }

// Fields are read in wire order, and the first failure ends the read. Byte fields are copied out,
// so the key package does not depend on the input buffer.
Result<KeyPackage, GroupError> read_key_package(codec::Reader& reader,
                                                const CredentialTypes& types) {
  KeyPackage kp;
  kp.version = MARVEK_TRY(lift_group(reader.u16("version")));
  kp.cipher_suite = MARVEK_TRY(lift_group(reader.u16("cipher_suite")));
  kp.init_key = to_bytes(MARVEK_TRY(lift_group(reader.vector("init_key"))));
  kp.leaf_node = MARVEK_TRY(lift_tree(codec::read_leaf_node(reader, types)));
  kp.extensions = MARVEK_TRY(lift_group(codec::read_extensions(reader)));
  kp.signature = to_bytes(MARVEK_TRY(lift_group(reader.vector("signature"))));
  return kp;
}

Result<void, CodecError> write_hpke_ciphertext(codec::Writer& writer, const HpkeCiphertext& c) {
  MARVEK_TRY_VOID(writer.vector(c.kem_output));
  return writer.vector(c.ciphertext);
}

Result<HpkeCiphertext, CodecError> read_hpke_ciphertext(codec::Reader& reader) {
  HpkeCiphertext c;
  c.kem_output = to_bytes(MARVEK_TRY(reader.vector("kem_output")));
  c.ciphertext = to_bytes(MARVEK_TRY(reader.vector("ciphertext")));
  return c;
}

// A list whose elements read with GroupError results.
template <class ReadOne>
auto read_group_list(codec::Reader& reader, std::string_view field, ReadOne read_one)
    -> Result<std::vector<typename decltype(read_one(reader))::value_type>, GroupError> {
  using Element = typename decltype(read_one(reader))::value_type;
  // The nested reader is confined to this list, so running out of its bytes ends the list and
  // leaves the outer reader at the next field.
  auto inner = MARVEK_TRY(lift_group(reader.nested(field)));
  std::vector<Element> out;
  while (!inner.empty()) {
    const std::size_t before = inner.position();
    auto element = read_one(inner);
    if (!element) return fail(std::move(element).error());
    // An element that consumes nothing would keep the loop running forever on the same bytes, so
    // it is refused.
    if (inner.position() == before)
      return fail(GroupError::malformed(CodecError::invalid_value(field)));
    out.push_back(std::move(*element));
  }
  return out;
}

}  // namespace

// Relies on the order of the alternatives in Proposal: index 0 is Add and index 4 falls to the
// default. Reordering or extending the variant means changing this switch too, or proposals would
// be written under the wrong type.
ProposalType proposal_type(const Proposal& proposal) {
  switch (proposal.index()) {
    case 0:
      return ProposalType::Add;
    case 1:
      return ProposalType::Update;
    case 2:
      return ProposalType::Remove;
    case 3:
      return ProposalType::ExternalInit;
    default:
      return ProposalType::GroupContextExtensions;
  }
}

namespace codec {

// The type comes first, so that a reader knows which body follows. The last line needs no test,
// because the other four alternatives have been ruled out; std::get would throw on a further one.
Result<void, CodecError> write_proposal(Writer& writer, const Proposal& proposal) {
  writer.u16(static_cast<std::uint16_t>(proposal_type(proposal)));
  if (const auto* add = std::get_if<AddProposal>(&proposal))
    return write_key_package(writer, add->key_package);
  if (const auto* update = std::get_if<UpdateProposal>(&proposal))
    return write_leaf_node(writer, update->leaf_node);
  if (const auto* remove = std::get_if<RemoveProposal>(&proposal)) {
    writer.u32(remove->removed);
    return {};
  }
  if (const auto* init = std::get_if<ExternalInitProposal>(&proposal))
    return writer.vector(init->kem_output);
  return write_extensions(writer, std::get<GroupContextExtensionsProposal>(proposal).extensions);
}

// Reads the type and then the body that belongs to it. An unknown type is an error and cannot be
// skipped, since a bare proposal carries no length that says where it ends; the error keeps the
// number.
Result<Proposal, GroupError> read_proposal(Reader& reader, const CredentialTypes& types) {
  const std::uint16_t type = MARVEK_TRY(lift_group(reader.u16("proposal_type")));
  switch (static_cast<ProposalType>(type)) {
    case ProposalType::Add:
      return Proposal(AddProposal{MARVEK_TRY(read_key_package(reader, types))});
    case ProposalType::Update:
      return Proposal(UpdateProposal{MARVEK_TRY(lift_tree(read_leaf_node(reader, types)))});
    case ProposalType::Remove:
      return Proposal(RemoveProposal{MARVEK_TRY(lift_group(reader.u32("removed")))});
    case ProposalType::ExternalInit:
      return Proposal(
          ExternalInitProposal{to_bytes(MARVEK_TRY(lift_group(reader.vector("kem_output"))))});
    case ProposalType::GroupContextExtensions:
      return Proposal(
          GroupContextExtensionsProposal{MARVEK_TRY(lift_group(read_extensions(reader)))});
    default:
      return fail(GroupError::unsupported_proposal(type));
  }
}

// Writes the proposal list, a flag for the path and, if there is one, the path's leaf and nodes. A
// missing path ends the commit right after the flag.
Result<void, CodecError> write_commit(Writer& writer, const Commit& commit) {
  const auto write_proposals = [&](Writer& inner) -> Result<void, CodecError> {
    for (const auto& item : commit.proposals) {
      if (const auto* proposal = std::get_if<Proposal>(&item)) {
        // Tag 1 marks a whole proposal and tag 2 a reference to one sent earlier. A Remove given
        // whole takes 1 byte of tag, 2 of type and 4 of leaf index, 7 in all.
        inner.u8(1);
        MARVEK_TRY_VOID(write_proposal(inner, *proposal));
      } else {
        inner.u8(2);
        MARVEK_TRY_VOID(inner.vector(std::get<Bytes>(item)));
      }
    }
    return {};
  };
  MARVEK_TRY_VOID(writer.nested(write_proposals));
  writer.optional(commit.path.has_value());
  if (!commit.path) return {};
  MARVEK_TRY_VOID(write_leaf_node(writer, commit.path->leaf_node));
  const auto write_nodes = [&](Writer& inner) -> Result<void, CodecError> {
    // Each node is its public key followed by its own nested list of ciphertexts, so nodes may
    // carry different numbers of them, or none.
    for (const auto& node : commit.path->nodes) {
      MARVEK_TRY_VOID(inner.vector(node.encryption_key));
      const auto write_secrets = [&](Writer& list) -> Result<void, CodecError> {
        for (const auto& c : node.encrypted_path_secret)
          MARVEK_TRY_VOID(write_hpke_ciphertext(list, c));
        return {};
      };
      MARVEK_TRY_VOID(inner.nested(write_secrets));
    }
    return {};
  };
  return writer.nested(write_nodes);
}

// The mirror of write_commit. References are kept as bytes and not looked up here, since reading
// has no access to the stored proposals.
Result<Commit, GroupError> read_commit(Reader& reader, const CredentialTypes& types) {
  Commit commit;
  const auto read_item = [&](Reader& r) -> Result<ProposalOrRef, GroupError> {
    const std::uint8_t type = MARVEK_TRY(lift_group(r.u8("proposal_or_ref_type")));
    if (type == 1) return ProposalOrRef(MARVEK_TRY(read_proposal(r, types)));
    if (type == 2) return ProposalOrRef(to_bytes(MARVEK_TRY(lift_group(r.vector("ref")))));
    // Tags other than 1 and 2 make the whole commit malformed.
    return fail(GroupError::malformed(CodecError::invalid_value("proposal_or_ref_type")));
  };
  commit.proposals = MARVEK_TRY(read_group_list(reader, "proposals", read_item));
  // A commit without a path is complete here; whether it should have had one depends on its
  // proposals and is not a matter of form.
  if (!MARVEK_TRY(lift_group(reader.optional("path")))) return commit;
  UpdatePath path;
  path.leaf_node = MARVEK_TRY(lift_tree(read_leaf_node(reader, types)));
  // A ciphertext fails with a codec error and not a group error, so its list goes through
  // read_list and is lifted afterwards.
  const auto read_ciphertext = [](Reader& c) { return read_hpke_ciphertext(c); };
  const auto read_node = [&](Reader& r) -> Result<UpdatePathNode, GroupError> {
    UpdatePathNode node;
    node.encryption_key = to_bytes(MARVEK_TRY(lift_group(r.vector("encryption_key"))));
    node.encrypted_path_secret =
        MARVEK_TRY(lift_group(read_list(r, "encrypted_path_secret", read_ciphertext)));
    return node;
  };
  path.nodes = MARVEK_TRY(read_group_list(reader, "nodes", read_node));
  commit.path = std::move(path);
  return commit;
}

}  // namespace codec

Result<Bytes, GroupError> encode_proposal(const Proposal& proposal) {
  codec::Writer writer;
  MARVEK_TRY_VOID(lift_group(codec::write_proposal(writer, proposal)));
  return std::move(writer).take();
}

// finish() belongs here and not in read_proposal, which also runs inside a commit's list, where
// further bytes may rightly follow.
Result<Proposal, GroupError> decode_proposal(ByteView input, const CredentialTypes& types) {
  codec::Reader reader(input);
  auto proposal = MARVEK_TRY(codec::read_proposal(reader, types));
  MARVEK_TRY_VOID(lift_group(reader.finish()));
  return proposal;
}

// The writer is given up by move at the end, so the encoded bytes are taken out of it.
Result<Bytes, GroupError> encode_commit(const Commit& commit) {
  codec::Writer writer;
  MARVEK_TRY_VOID(lift_group(codec::write_commit(writer, commit)));
  return std::move(writer).take();
}

Result<Commit, GroupError> decode_commit(ByteView input, const CredentialTypes& types) {
  codec::Reader reader(input);
  auto commit = MARVEK_TRY(codec::read_commit(reader, types));
  MARVEK_TRY_VOID(lift_group(reader.finish()));
  return commit;
}

// The wire format comes first and the authentication data last, so the bytes differ when the same
// content is framed or signed differently. The content type is passed along because the shape of
// the authentication data depends on it.
Result<Bytes, GroupError> encode_authenticated_content(const AuthenticatedContent& content) {
  codec::Writer writer;
  writer.u16(static_cast<std::uint16_t>(content.wire_format));
  MARVEK_TRY_VOID(lift_group(codec::write_framed_content(writer, content.content)));
  MARVEK_TRY_VOID(
      lift_group(codec::write_auth_data(writer, content.auth, content.content.content_type)));
  return std::move(writer).take();
}

// Hashes the whole authenticated content, signature included, under a label of its own. The label
// is fixed by MLS; changing it would give references that other implementations do not recognise.
Result<Bytes, GroupError> make_proposal_ref(const CipherSuite& suite,
                                            const AuthenticatedContent& content) {
  const Bytes encoded = MARVEK_TRY(encode_authenticated_content(content));
  return lift_group(suite.ref_hash("MLS 1.0 Proposal Reference", encoded));
}

// A second proposal with the same reference is dropped and the first one stays, so receiving a
// message twice does not store it twice. Otherwise the order of arrival is kept.
void ProposalStore::add(StoredProposal proposal) {
  if (find(proposal.ref) != nullptr) return;
  proposals_.push_back(std::move(proposal));
}

// Compares length and bytes, one stored proposal after another, and gives null if none matches.
// The pointer leads to the stored element itself, so it is good only while that element stays in
// place.
const StoredProposal* ProposalStore::find(ByteView ref) const {
  const auto it = std::find_if(proposals_.begin(), proposals_.end(), [&](const auto& p) {
    return std::equal(p.ref.begin(), p.ref.end(), ref.begin(), ref.end());
  });
  return it == proposals_.end() ? nullptr : &*it;
}

}  // namespace marvek::mls
