/*
 * Maps groups and key packages onto a plain key-value store and joins groups from it. Each kind of
 * record has its own key prefix, and what is read back sits in a holder that wipes it on the way
 * out. A join looks up the key package a Welcome addresses, retires it, stages the Welcome and
 * only then checks for an existing group; saving the finished group is left to the caller.
 */
#include "mls/storage/group_store.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "base/secret.hpp"
#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"
#include "mls/group/extensions.hpp"

namespace marvek::mls {

namespace {

// The id follows the prefix as raw bytes, so id "x" under "group/" gives the key "group/x". The
// two prefixes differ in their first byte, so no group id can collide with a key package
// reference.
Bytes key_of(std::string_view prefix, ByteView id) {
  Bytes key(prefix.begin(), prefix.end());
  key.insert(key.end(), id.begin(), id.end());
  return key;
}

Bytes group_key(ByteView id) { return key_of("group/", id); }
Bytes key_package_key(ByteView ref) { return key_of("key_package/", ref); }

// A stored group or key package holds secrets: the copy read here is wiped once used.
struct WipedCopy {
  std::optional<Bytes> value;
  // Runs on every return path, so what a function hands out must own its bytes and not point into
  // this copy.
  ~WipedCopy() {
    if (value) secure_wipe(value->data(), value->size());
  }
};

}  // namespace

Result<void, GroupError> store_group(KeyValueStore& store, const Group& group) {
  store.put(group_key(group.group_id()), MARVEK_TRY(group.encode_state()));
  return {};
}

Result<Group, GroupError> load_group(const KeyValueStore& store, const CipherSuite& suite,
                                     GroupConfig config, ByteView group_id) {
  const WipedCopy stored{store.get(group_key(group_id))};
  if (!stored.value) return fail(GroupError::no_such_group());
  return Group::restore(suite, std::move(config), *stored.value);
}

bool has_group(const KeyValueStore& store, ByteView group_id) {
  // The value is fetched only to see whether it exists; the temporary wipes it at the end of the
  // statement.
  return WipedCopy{store.get(group_key(group_id))}.value.has_value();
}

void delete_group(KeyValueStore& store, ByteView group_id) { store.erase(group_key(group_id)); }

Result<Bytes, GroupError> store_key_package(KeyValueStore& store, const CipherSuite& suite,
                                            const KeyPackageBundle& bundle) {
  const Bytes encoded = MARVEK_TRY(lift_group(encode_key_package(bundle.key_package)));
  // The reference is a hash of the exact bytes stored, the same ones a Welcome's sender hashes to
  // address this package.
  const Bytes ref = MARVEK_TRY(lift_group(suite.make_key_package_ref(encoded)));
  codec::Writer writer;
  MARVEK_TRY_VOID(lift_group(writer.vector(encoded)));
  MARVEK_TRY_VOID(lift_group(writer.vector(bundle.init_private_key.view())));
  MARVEK_TRY_VOID(lift_group(writer.vector(bundle.encryption_private_key.view())));
  store.put(key_package_key(ref), std::move(writer).take());
  return ref;
}

std::optional<KeyPackageBundle> load_key_package(const KeyValueStore& store, ByteView ref,
                                                 const CredentialTypes& types) {
  const WipedCopy stored{store.get(key_package_key(ref))};
  if (!stored.value) return std::nullopt;
  codec::Reader reader(*stored.value);
  const auto encoded = reader.vector("key_package");
  const auto init = reader.vector("init_private_key");
  const auto encryption = reader.vector("encryption_private_key");
  // finish() refuses bytes left over after the three fields. A damaged record looks like a missing
  // one to the caller, so a join moves on to the next entry.
  if (!encoded || !init || !encryption || !reader.finish()) return std::nullopt;
  auto key_package = decode_key_package(*encoded, types);
  if (!key_package) return std::nullopt;
  return KeyPackageBundle{std::move(*key_package), SecretBytes(*init), SecretBytes(*encryption)};
}

void delete_key_package(KeyValueStore& store, ByteView ref) { store.erase(key_package_key(ref)); }

Result<StagedJoin, GroupError> stage_stored_welcome(KeyValueStore& store, const CipherSuite& suite,
                                                    const GroupConfig& config,
                                                    const Welcome& welcome, ByteView tree) {
  for (const auto& secrets : welcome.secrets) {
    auto bundle = load_key_package(store, secrets.new_member, config.framing.credential_types);
    // A Welcome lists one entry per new member, most of them for others; the first one with a
    // stored key package is used.
    if (!bundle) continue;
    // Retired before staging, so a Welcome that fails to stage has still used up the package. The
    // bundle in hand is a copy and outlives the deletion.
    if (find_extension(bundle->key_package.extensions, kExtensionLastResort) == nullptr)
      delete_key_package(store, secrets.new_member);
    auto staged = MARVEK_TRY(Group::stage_welcome(suite, config, welcome, tree, *bundle));
    // The group id is known only once the Welcome has been staged, so this check cannot come
    // earlier.
    if (has_group(store, staged.context().group_id)) return fail(GroupError::group_exists());
    return staged;
  }
  return fail(GroupError::no_matching_key_package());
}

}  // namespace marvek::mls
