// The stored form of a group: the epoch's state, the pending commit's next state, and the
// ratchets of the epoch's secret tree, so that a restored group continues exactly where it was.

#include <utility>

#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"
#include "mls/group/group.hpp"
#include "mls/welcome/welcome.hpp"

namespace marvek::mls {

namespace {

// The stored bytes carry no field names, so a change to the order or type of any field needs a new
// number here; restore turns away every other version before it parses further.
constexpr std::uint8_t kStateVersion = 1;

// The epoch secrets in their stored order.
template <class Secrets>
auto secret_fields(Secrets& s, std::size_t i) -> decltype(&s.joiner_secret) {
  // This order is part of the stored format, and sharing it keeps writer and reader in step. Index
  // 0 gives joiner_secret, 11 gives init_secret, and 12 gives nullptr, which ends the loops of
  // both callers. The pointers are const when s is, so one template serves writing and reading.
  decltype(&s.joiner_secret) fields[] = {
      &s.joiner_secret,     &s.welcome_secret,  &s.epoch_secret,        &s.sender_data_secret,
      &s.encryption_secret, &s.exporter_secret, &s.external_secret,     &s.confirmation_key,
      &s.membership_key,    &s.resumption_psk,  &s.epoch_authenticator, &s.init_secret};
  return i < std::size(fields) ? fields[i] : nullptr;
}

// Each write here has its counterpart at the same place in read_group_state; the two must change
// together. Lists are preceded by their count, which the reader uses as its loop bound.
Result<void, CodecError> write_group_state(codec::Writer& writer, const GroupState& state) {
  writer.u16(state.cipher_suite);
  writer.fixed(MARVEK_TRY(state.context.encode()));
  auto tree = state.tree.encode();
  if (!tree) return fail(CodecError::invalid_value("tree"));
  // Written as one vector so that the reader can cut out the whole tree and pass it to
  // RatchetTree::decode by itself.
  MARVEK_TRY_VOID(writer.vector(*tree));
  writer.u32(state.own_leaf);
  writer.u8(state.active ? 1 : 0);
  writer.u32(static_cast<std::uint32_t>(state.keys.size()));
  for (const auto& [node, key] : state.keys) {
    writer.u32(node);
    MARVEK_TRY_VOID(writer.vector(key.public_key));
    MARVEK_TRY_VOID(writer.vector(key.private_key.view()));
  }
  for (std::size_t i = 0; const SecretBytes* s = secret_fields(state.secrets, i); ++i)
    MARVEK_TRY_VOID(writer.vector(s->view()));
  MARVEK_TRY_VOID(writer.vector(state.confirmation_tag));
  MARVEK_TRY_VOID(writer.vector(state.interim_transcript_hash));
  writer.u32(static_cast<std::uint32_t>(state.proposals.all().size()));
  for (const auto& p : state.proposals.all()) {
    MARVEK_TRY_VOID(writer.vector(p.ref));
    MARVEK_TRY_VOID(codec::write_proposal(writer, p.proposal));
    MARVEK_TRY_VOID(codec::write_sender(writer, p.sender));
  }
  return {};
}

// Folds whatever error type a decoder returns into corrupt_state, so the restoring code can chain
// codec and tree calls under one GroupError. A void result has no value to pass on, hence the
// separate branch.
template <class T, class E>
Result<T, GroupError> corrupt_unless(Result<T, E> r) {
  if (!r) return fail(GroupError::corrupt_state());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Reads the fields strictly in the order they were written. The first one that fails ends the read
// with an error, so a partly filled state is never returned.
Result<GroupState, GroupError> read_group_state(codec::Reader& reader,
                                                const CredentialTypes& types) {
  GroupState state;
  state.cipher_suite = MARVEK_TRY(corrupt_unless(reader.u16("cipher_suite")));
  state.context = MARVEK_TRY(corrupt_unless(codec::read_group_context(reader)));
  const ByteView tree = MARVEK_TRY(corrupt_unless(reader.vector("tree")));
  state.tree = MARVEK_TRY(corrupt_unless(RatchetTree::decode(tree, types)));
  state.own_leaf = MARVEK_TRY(corrupt_unless(reader.u32("own_leaf")));
  // Only 1 means active; 0, or any other byte such as 2, gives an inactive state and not an error.
  state.active = MARVEK_TRY(corrupt_unless(reader.u8("active"))) == 1;
  const std::uint32_t keys = MARVEK_TRY(corrupt_unless(reader.u32("keys")));
  for (std::uint32_t i = 0; i < keys; ++i) {
    const std::uint32_t node = MARVEK_TRY(corrupt_unless(reader.u32("node")));
    const ByteView pub = MARVEK_TRY(corrupt_unless(reader.vector("public_key")));
    const ByteView priv = MARVEK_TRY(corrupt_unless(reader.vector("private_key")));
    // If a node index occurs twice, the later entry replaces the earlier one.
    state.keys.insert_or_assign(node, NodeKey{Bytes(pub.begin(), pub.end()), SecretBytes(priv)});
  }
  for (std::size_t i = 0; SecretBytes* s = secret_fields(state.secrets, i); ++i)
    *s = SecretBytes(MARVEK_TRY(corrupt_unless(reader.vector("secret"))));
  const ByteView tag = MARVEK_TRY(corrupt_unless(reader.vector("confirmation_tag")));
  state.confirmation_tag.assign(tag.begin(), tag.end());
  const ByteView interim = MARVEK_TRY(corrupt_unless(reader.vector("interim_transcript_hash")));
  state.interim_transcript_hash.assign(interim.begin(), interim.end());
  const std::uint32_t proposals = MARVEK_TRY(corrupt_unless(reader.u32("proposals")));
  for (std::uint32_t i = 0; i < proposals; ++i) {
    const ByteView ref = MARVEK_TRY(corrupt_unless(reader.vector("ref")));
    auto proposal = MARVEK_TRY(corrupt_unless(codec::read_proposal(reader, types)));
    const Sender sender = MARVEK_TRY(corrupt_unless(codec::read_sender(reader)));
    state.proposals.add(StoredProposal{Bytes(ref.begin(), ref.end()), std::move(proposal), sender});
  }
  // An active member must have its leaf inside the tree: with 4 leaves, own_leaf 3 is accepted and
  // 4 is corrupt. An inactive state may name a leaf beyond the tree.
  if (state.own_leaf >= state.tree.leaf_count() && state.active)
    return fail(GroupError::corrupt_state());
  return state;
}

}  // namespace

// Writes the version, the current state, the pending commit if there is one, and the ratchets if
// there is a framer. The result includes private keys and epoch secrets, so it has to be handled
// as key material.
Result<Bytes, GroupError> Group::encode_state() const {
  codec::Writer writer;
  writer.u8(kStateVersion);
  MARVEK_TRY_VOID(lift_group(write_group_state(writer, state_)));
  writer.optional(pending_ != nullptr);
  if (pending_) {
    MARVEK_TRY_VOID(lift_group(write_group_state(writer, pending_->next_)));
    writer.u32(static_cast<std::uint32_t>(pending_->proposals_.size()));
    for (const auto& p : pending_->proposals_) {
      MARVEK_TRY_VOID(lift_group(writer.vector(p.ref)));
      MARVEK_TRY_VOID(lift_group(codec::write_proposal(writer, p.proposal)));
      MARVEK_TRY_VOID(lift_group(codec::write_sender(writer, p.sender)));
    }
    MARVEK_TRY_VOID(lift_group(codec::write_sender(writer, pending_->committer_)));
  }
  // The ratchets come last because restore can only load them into a framer, and it looks for that
  // after enter_epoch has run on the state read before them.
  writer.optional(framer_ != nullptr);
  if (framer_) MARVEK_TRY_VOID(lift_group(framer_->write_ratchets(writer)));
  return std::move(writer).take();
}

Result<Group, GroupError> Group::restore(const CipherSuite& suite, GroupConfig config,
                                         ByteView stored) {
  // Taken out before config is moved into the group, since the pending commit's state and
  // proposals are decoded with it afterwards.
  const CredentialTypes types = config.framing.credential_types;
  codec::Reader reader(stored);
  if (MARVEK_TRY(corrupt_unless(reader.u8("version"))) != kStateVersion)
    return fail(GroupError::corrupt_state());
  GroupState state = MARVEK_TRY(read_group_state(reader, types));
  // A state stored under another suite gets its own error carrying the stored id, so the caller
  // can tell a wrong suite from damaged data.
  if (state.cipher_suite != suite.id()) return fail(GroupError::wrong_suite(state.cipher_suite));
  Group group(suite, std::move(config), std::move(state));
  if (MARVEK_TRY(corrupt_unless(reader.optional("pending")))) {
    GroupState next = MARVEK_TRY(read_group_state(reader, types));
    std::vector<StoredProposal> proposals;
    const std::uint32_t count = MARVEK_TRY(corrupt_unless(reader.u32("proposals")));
    for (std::uint32_t i = 0; i < count; ++i) {
      const ByteView ref = MARVEK_TRY(corrupt_unless(reader.vector("ref")));
      auto proposal = MARVEK_TRY(corrupt_unless(codec::read_proposal(reader, types)));
      const Sender sender = MARVEK_TRY(corrupt_unless(codec::read_sender(reader)));
      proposals.push_back(
          StoredProposal{Bytes(ref.begin(), ref.end()), std::move(proposal), sender});
    }
    const Sender committer = MARVEK_TRY(corrupt_unless(codec::read_sender(reader)));
    group.pending_.reset(new StagedCommit(std::move(next), std::move(proposals), committer));
  }
  // Has to follow the loading of the state and precede the ratchets, which are read into framer_
  // as it stands after this call.
  if (auto r = group.enter_epoch(); !r) return fail(GroupError::corrupt_state());
  const bool ratchets = MARVEK_TRY(corrupt_unless(reader.optional("ratchets")));
  // The stored flag and the framer must agree. Ratchets without a framer would dereference null
  // below, and a framer without stored ratchets would not continue from where the saved group
  // stopped.
  if (ratchets != (group.framer_ != nullptr)) return fail(GroupError::corrupt_state());
  if (ratchets) MARVEK_TRY_VOID(corrupt_unless(group.framer_->read_ratchets(reader)));
  // Even with all fields read, the group is handed out only if the reader also accepts this as the
  // end of the input.
  MARVEK_TRY_VOID(corrupt_unless(reader.finish()));
  return group;
}

}  // namespace marvek::mls
