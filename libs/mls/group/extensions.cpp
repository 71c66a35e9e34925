/*
 * Encodes and decodes the payloads of the group extensions and checks members' capabilities
 * against what a group demands. Each make function writes fields in the order its read counterpart
 * expects, so the two must change together. Codec failures while writing are lifted into Malformed
 * errors, whereas failures while reading become InvalidExtension with the extension's type. The
 * capability checks let default types pass without a listing and stop at the first type that is
 * missing.
 */
#include "mls/group/extensions.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"

namespace marvek::mls {

namespace {

// A range test, so it relies on the constants from 0x0001 to 0x0005 being contiguous. Type 0 and
// last_resort (0x000A) fall outside and must be listed in the capabilities.
bool default_extension(std::uint16_t type) {
  return type >= kExtensionApplicationId && type <= kExtensionExternalSenders;
}
bool default_proposal(std::uint16_t type) { return type >= 1 && type <= 7; }
bool listed(const std::vector<std::uint16_t>& list, std::uint16_t type) {
  return std::find(list.begin(), list.end(), type) != list.end();
}

Result<void, CodecError> write_u16_list(codec::Writer& writer,
                                        const std::vector<std::uint16_t>& list) {
  return writer.nested([&](codec::Writer& inner) -> Result<void, CodecError> {
    for (const auto v : list) inner.u16(v);
    return {};
  });
}

Result<std::vector<std::uint16_t>, CodecError> read_u16_list(codec::Reader& reader,
                                                             std::string_view field) {
  return codec::read_list(reader, field, [field](codec::Reader& r) { return r.u16(field); });
}

}  // namespace

// Returns a pointer into the given vector, valid only while that vector lives and is not modified.
// With duplicates the first match wins, and null means the type is absent.
const Extension* find_extension(const std::vector<Extension>& extensions, std::uint16_t type) {
  const auto it = std::find_if(extensions.begin(), extensions.end(),
                               [type](const Extension& e) { return e.type == type; });
  return it == extensions.end() ? nullptr : &*it;
}

Result<void, GroupError> check_unique_extensions(const std::vector<Extension>& extensions) {
  std::set<std::uint16_t> seen;
  // insert reports false for a type already in the set. Types 3, 5, 3 fail at the third entry with
  // number 3.
  for (const auto& e : extensions)
    if (!seen.insert(e.type).second) return fail(GroupError::invalid_extension(e.type));
  return {};
}

Result<Extension, GroupError> make_required_capabilities(const RequiredCapabilities& required) {
  codec::Writer writer;
  // Extensions, proposals, credentials: the payload does not label the three lists, so only this
  // order tells the reader which is which.
  MARVEK_TRY_VOID(lift_group(write_u16_list(writer, required.extensions)));
  MARVEK_TRY_VOID(lift_group(write_u16_list(writer, required.proposals)));
  MARVEK_TRY_VOID(lift_group(write_u16_list(writer, required.credentials)));
  return Extension{kExtensionRequiredCapabilities, std::move(writer).take()};
}

// Does not check that the extension has the required-capabilities type; callers select it first,
// as required_capabilities_of does.
Result<RequiredCapabilities, GroupError> read_required_capabilities(const Extension& extension) {
  auto read = [](codec::Reader& r) -> Result<RequiredCapabilities, CodecError> {
    RequiredCapabilities out;
    out.extensions = MARVEK_TRY(read_u16_list(r, "extension_types"));
    out.proposals = MARVEK_TRY(read_u16_list(r, "proposal_types"));
    out.credentials = MARVEK_TRY(read_u16_list(r, "credential_types"));
    return out;
  };
  auto r = codec::read_exactly(extension.data, read);
  // The codec error's detail is dropped here; the caller learns only which extension type was bad.
  if (!r) return fail(GroupError::invalid_extension(extension.type));
  return std::move(*r);
}

Result<Extension, GroupError> make_external_senders(const std::vector<ExternalSender>& senders) {
  codec::Writer writer;
  const auto write_senders = [&](codec::Writer& inner) -> Result<void, CodecError> {
    for (const auto& s : senders) {
      MARVEK_TRY_VOID(inner.vector(s.signature_key));
      MARVEK_TRY_VOID(codec::write_credential(inner, s.credential));
    }
    return {};
  };
  MARVEK_TRY_VOID(lift_group(writer.nested(write_senders)));
  return Extension{kExtensionExternalSenders, std::move(writer).take()};
}

Result<std::vector<ExternalSender>, GroupError> read_external_senders(
    const Extension& extension, const CredentialTypes& types) {
  codec::Reader reader(extension.data);
  auto inner = reader.nested("external_senders");
  // The outer reader is finished before any sender is parsed, so a failure there is reported
  // without looking at the entries.
  if (!inner || !reader.finish()) return fail(GroupError::invalid_extension(extension.type));
  std::vector<ExternalSender> out;
  // Senders are read until the nested data runs out, each as key then credential. An empty list
  // yields an empty vector, and one bad entry fails the whole read, discarding the senders already
  // collected.
  while (!inner->empty()) {
    const auto key = inner->vector("signature_key");
    if (!key) return fail(GroupError::invalid_extension(extension.type));
    auto credential = codec::read_credential(*inner, types);
    if (!credential) return fail(GroupError::invalid_extension(extension.type));
    out.push_back(ExternalSender{Bytes(key->begin(), key->end()), std::move(*credential)});
  }
  return out;
}

Result<Extension, GroupError> make_external_pub(ByteView public_key) {
  codec::Writer writer;
  MARVEK_TRY_VOID(lift_group(writer.vector(public_key)));
  return Extension{kExtensionExternalPub, std::move(writer).take()};
}

Result<Bytes, GroupError> read_external_pub(const Extension& extension) {
  auto r = codec::read_exactly(extension.data,
                               [](codec::Reader& reader) { return reader.vector("external_pub"); });
  if (!r) return fail(GroupError::invalid_extension(extension.type));
  // Copies the bytes that were read into a Bytes the caller owns.
  return Bytes(r->begin(), r->end());
}

Extension make_last_resort() { return Extension{kExtensionLastResort, {}}; }

// Checks extensions, then proposals, then credentials, and reports the first gap. The error
// carries just the number, not the list it came from. If proposals 3 and 8 are required and the
// member lists none, 3 passes as a default and 8 is reported.
Result<void, GroupError> check_required_capabilities(const Capabilities& capabilities,
                                                     const RequiredCapabilities& required) {
  for (const auto t : required.extensions)
    if (!default_extension(t) && !listed(capabilities.extensions, t))
      return fail(GroupError::missing_required_capability(t));
  for (const auto t : required.proposals)
    if (!default_proposal(t) && !listed(capabilities.proposals, t))
      return fail(GroupError::missing_required_capability(t));
  // Credential types have no default range, so each required one must be listed explicitly.
  for (const auto t : required.credentials)
    if (!listed(capabilities.credentials, t))
      return fail(GroupError::missing_required_capability(t));
  return {};
}

// Keeps two cases apart: a group without the extension succeeds with an empty optional, while an
// extension that is present but unreadable is an error.
Result<std::optional<RequiredCapabilities>, GroupError> required_capabilities_of(
    const std::vector<Extension>& group_extensions) {
  const Extension* e = find_extension(group_extensions, kExtensionRequiredCapabilities);
  if (e == nullptr) return std::optional<RequiredCapabilities>();
  return std::optional(MARVEK_TRY(read_required_capabilities(*e)));
}

Result<void, GroupError> check_supports_extensions(const Capabilities& capabilities,
                                                   const std::vector<Extension>& group_extensions) {
  // Looks only at the types the group carries, not at their payloads. A group extension of type 3
  // passes unlisted, while type 10 must appear in the member's extension list.
  for (const auto& e : group_extensions)
    if (!default_extension(e.type) && !listed(capabilities.extensions, e.type))
      return fail(GroupError::missing_required_capability(e.type));
  return {};
}

}  // namespace marvek::mls
