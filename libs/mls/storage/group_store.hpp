#pragma once

// Groups and key packages in a key-value store: each group's whole state under its id, each key
// package with its private keys under its reference. Joining from a Welcome through the store
// retires the key package it used, unless that one is a last-resort key package.

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "mls/group/group.hpp"
#include "mls/storage/store.hpp"
#include "mls/tree/key_package.hpp"
#include "mls/welcome/welcome.hpp"

namespace marvek::mls {

Result<void, GroupError> store_group(KeyValueStore& store, const Group& group);
// NoSuchGroup when nothing is stored under the id.
Result<Group, GroupError> load_group(const KeyValueStore& store, const CipherSuite& suite,
                                     GroupConfig config, ByteView group_id);
bool has_group(const KeyValueStore& store, ByteView group_id);
void delete_group(KeyValueStore& store, ByteView group_id);

// The key package's reference, under which it is stored.
Result<Bytes, GroupError> store_key_package(KeyValueStore& store, const CipherSuite& suite,
                                            const KeyPackageBundle& bundle);
std::optional<KeyPackageBundle> load_key_package(const KeyValueStore& store, ByteView ref,
                                                 const CredentialTypes& types = {});
void delete_key_package(KeyValueStore& store, ByteView ref);

// Stages a Welcome with the stored key package it addresses (NoMatchingKeyPackage if none), which
// is then retired, whatever the outcome, unless it is a last-resort one; a Welcome for a group
// already stored is refused.
Result<StagedJoin, GroupError> stage_stored_welcome(KeyValueStore& store, const CipherSuite& suite,
                                                    const GroupConfig& config,
                                                    const Welcome& welcome, ByteView tree);

}  // namespace marvek::mls
