/*
 * Copies the tables of a Murmur database into MurmurRecord lists and hands them to the context's
 * emit function. read_tables drives the run: for each table a reader builds its SQL columns from
 * the schema, the context pages through the rows, and a callback turns cells into one element. A
 * bad value or row becomes a note or is dropped and reading goes on, while a failed read or emit
 * ends the run with its error. Some tables are read first because later ones look things up in
 * them: properties before their channels or users, groups before ACLs. Users differ from the rest:
 * they are encoded row by row into finished batches instead of being collected as structs.
 */
#include "storage/murmur/tables.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "base/utf8.hpp"

namespace marvek::storage::murmur {

namespace {

// These limits go into the SQL column expressions, so they apply to a value in the query itself.
constexpr std::size_t kConfigKeyLimit = 128;
constexpr std::size_t kValueLimit = 1'048'576;
constexpr std::size_t kChannelNameLimit = 4'096;

// Accepts ASCII letters, digits and underscore, compared by range so that the locale has no say.
// "a_1" passes; "a-b" and the empty string do not.
bool is_config_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::vector<ConfigEntry>, std::string> read_config(ImportContext& context,
                                                          const MurmurSchema& s) {
  // capped_expr_with_length fills two result cells, the value and then its length, while
  // capped_expr fills one. These two columns therefore arrive as row[0] to row[3]; adding or
  // reordering columns shifts each later index in the callback.
  const std::array<std::string, 2> columns = {
      capped_expr_with_length(s.config_key, kConfigKeyLimit),
      capped_expr_with_length(s.config_value, kValueLimit)};
  std::vector<ConfigEntry> entries;
  MARVEK_TRY_VOID(context.read_paged(s.config_table, columns, [&](std::span<const Cell> row) {
    auto key = context.capped_value("config: a key", row[0], row[1]);
    if (!key) return;
    // The key is checked before the value is read because it becomes part of the value's note
    // context: only keys of plain characters get into that text.
    if (!is_config_key(*key)) {
      context.add_note("config: a key with characters Murmur does not use; ignored");
      return;
    }
    auto value = context.capped_value(fmt::format("config {}", *key), row[2], row[3]);
    if (!value) return;
    entries.push_back(ConfigEntry{std::move(*key), std::move(*value)});
  }));
  return entries;
}

using PropertyMap = std::map<std::pair<std::int64_t, std::int64_t>, std::string>;

// Collects the properties by channel id and key, so that read_channels can attach them without a
// query per channel.
Result<PropertyMap, std::string> read_channel_properties(ImportContext& context,
                                                         const MurmurSchema& s) {
  const std::array<std::string, 3> columns = {
      capped_expr("channel_id"), capped_expr(s.channel_property_key),
      capped_expr_with_length(s.channel_property_value, kValueLimit)};
  PropertyMap properties;
  MARVEK_TRY_VOID(
      context.read_paged(s.channel_properties_table, columns, [&](std::span<const Cell> row) {
        const std::string table(s.channel_properties_table);
        const std::string row_context = table + ": a row";
        const auto id = read_integer(row[0]);
        const auto key = read_integer(row[1]);
        // Both results are taken before the test, so a row with two bad columns has both checked
        // instead of stopping at the first.
        const bool id_ok = context.require_row_integer(row_context, id);
        const bool key_ok = context.require_row_integer(row_context, key);
        if (!id_ok || !key_ok) return;
        // read_channels asks for keys 0, 1 and 2 only, so rows with other keys are dropped without
        // a note and before their value is looked at.
        if (key.value < 0 || key.value > 2) return;
        auto value = context.capped_value(
            fmt::format("channel {} property {}", id.value, key.value), row[2], row[3]);
        if (!value) return;
        // If a channel has the same key twice, the row read last wins.
        properties[{id.value, key.value}] = std::move(*value);
      }));
  return properties;
}

// Moves the value out and erases its entry, which spares a copy. A second channel row with the
// same id would find nothing left.
std::optional<std::string> take_property(PropertyMap& properties, std::int64_t id,
                                         std::int64_t key) {
  const auto it = properties.find({id, key});
  if (it == properties.end()) return std::nullopt;
  std::string value = std::move(it->second);
  properties.erase(it);
  return value;
}

// Takes the properties by value because it empties them as it goes. Whatever belongs to a channel
// that is skipped or does not exist is discarded with the map on return.
Result<std::vector<MurmurChannel>, std::string> read_channels(ImportContext& context,
                                                              const MurmurSchema& s,
                                                              PropertyMap properties) {
  const std::array<std::string, 4> columns = {
      capped_expr("channel_id"), capped_expr("parent_id"),
      capped_expr_with_length(s.channel_name, kChannelNameLimit), capped_expr(s.channel_inherit)};
  std::vector<MurmurChannel> channels;
  MARVEK_TRY_VOID(context.read_paged(s.channels_table, columns, [&](std::span<const Cell> row) {
    const auto id = read_integer(row[0]);
    if (!context.require_row_integer("channels: channel_id", id)) return;
    MurmurChannel channel;
    channel.id = id.value;
    const auto parent = read_integer(row[1]);
    // A malformed parent counts as no parent. Channel 5 with such a parent gets this note and then
    // the one about being skipped; channel 0 gets this note alone and is kept.
    if (parent.outcome == Outcome::Malformed) {
      context.add_note(fmt::format("channel {}: parent: malformed, ignored", id.value));
    }
    if (parent.has_value()) channel.parent = parent.value;
    // Channel 0 is the root and the one channel that may lack a parent.
    if (!channel.parent && id.value != 0) {
      context.add_note(fmt::format("channel {}: no parent and not the root; skipped", id.value));
      return;
    }
    auto name = context.capped_value(fmt::format("channel {}: name", id.value), row[2], row[3]);
    if (!name) {
      context.add_note(fmt::format("channel {}: no usable name; skipped", id.value));
      return;
    }
    channel.name = std::move(*name);
    const auto inherit = read_boolean(row[4]);
    if (inherit.outcome == Outcome::Malformed) {
      context.add_note(fmt::format("channel {}: inherit_acl: malformed, ignored", id.value));
    }
    // Absent and malformed both mean true, but only malformed leaves a note.
    channel.inherit_acl = inherit.has_value() ? inherit.value : true;
    // Taken only once the channel is certain to be kept, since taking a property removes it from
    // the map.
    channel.property_0 = take_property(properties, id.value, 0);
    channel.property_1 = take_property(properties, id.value, 1);
    channel.property_2 = take_property(properties, id.value, 2);
    channels.push_back(std::move(channel));
  }));
  return channels;
}

// Keeps a pair only when both ends are integers. Whether the channels exist, or the pair occurs
// twice, is not checked here.
Result<std::vector<MurmurLink>, std::string> read_links(ImportContext& context,
                                                        const MurmurSchema& s) {
  const std::array<std::string, 2> columns = {capped_expr(s.first_link),
                                              capped_expr(s.second_link)};
  std::vector<MurmurLink> links;
  const std::string row_context = std::string(s.links_table) + ": a row";
  MARVEK_TRY_VOID(context.read_paged(s.links_table, columns, [&](std::span<const Cell> row) {
    const auto a = read_integer(row[0]);
    const auto b = read_integer(row[1]);
    const bool a_ok = context.require_row_integer(row_context, a);
    const bool b_ok = context.require_row_integer(row_context, b);
    if (a_ok && b_ok) links.push_back(MurmurLink{a.value, b.value});
  }));
  return links;
}

// Besides group names this limit caps user names and the names and reasons of bans, so changing it
// affects all of them.
constexpr std::size_t kGroupNameLimit = 4'096;
constexpr std::size_t kTokenLimit = 255;
constexpr std::size_t kModifiersLimit = 31;
// The legacy schema stores a ban address as 16 raw bytes, the other one as text, hence two limits.
constexpr std::size_t kBanAddressLimit = 16;
constexpr std::size_t kBanTextAddressLimit = 64;
constexpr std::size_t kHashLimit = 256;
constexpr std::size_t kSecretLimit = 256;
// Counts the raw bytes. A texture of exactly this size grows to 1,398,104 characters as Base64.
constexpr std::size_t kTextureLimit = 1'048'576;

// The column when the file's table has it, else NULL: optional columns read as absent.
std::string column_or_null(const Catalogue& catalogue, std::string_view table,
                           std::string_view column) {
  // The literal NULL keeps the column's place in the query, so the cell indexes stay the same
  // whether or not the table has it.
  return catalogue.has_column(table, column) ? std::string(column) : std::string("NULL");
}

// A boolean column with a default of true: malformed adds the note.
bool flag_or_true(ImportContext& context, const Cell& cell, std::string_view note) {
  // An absent value gives true without a note, which is also what a NULL column ends up as.
  const auto value = read_boolean(cell);
  if (value.outcome == Outcome::Malformed) context.add_note(std::string(note));
  return value.has_value() ? value.value : true;
}

// An optional integer: malformed adds "{context}: malformed, ignored".
std::optional<std::int64_t> optional_integer(ImportContext& context, const Cell& cell,
                                             std::string_view where) {
  const auto value = read_integer(cell);
  if (value.outcome == Outcome::Malformed) {
    context.add_note(fmt::format("{}: malformed, ignored", where));
  }
  if (!value.has_value()) return std::nullopt;
  return value.value;
}

using GroupMap = std::map<std::int64_t, MurmurGroup>;

// Keyed by group id because read_members and read_acls look groups up by it. The sorted map also
// makes read_tables send the groups in ascending id order.
Result<GroupMap, std::string> read_groups(ImportContext& context, const MurmurSchema& s) {
  const std::array<std::string, 5> columns = {
      capped_expr("group_id"), capped_expr("channel_id"),
      capped_expr_with_length(s.group_name, kGroupNameLimit), capped_expr("inherit"),
      capped_expr(s.group_inheritable)};
  GroupMap groups;
  MARVEK_TRY_VOID(context.read_paged(kGroupsTable, columns, [&](std::span<const Cell> row) {
    const auto id = read_integer(row[0]);
    const auto channel = read_integer(row[1]);
    const bool id_ok = context.require_row_integer("groups: a row", id);
    const bool channel_ok = context.require_row_integer("groups: a row", channel);
    if (!id_ok || !channel_ok) return;
    auto name = context.capped_value(fmt::format("group {}: name", id.value), row[2], row[3]);
    // A group dropped here is missing from the map, so its member rows and the ACLs that refer to
    // it are later noted as naming a group that does not exist.
    if (!name) return;
    MurmurGroup group;
    group.channel_id = channel.value;
    group.name = std::move(*name);
    // The name takes cells 2 and 3, so the two flags are cells 4 and 5.
    group.inherit = flag_or_true(context, row[4],
                                 fmt::format("group {}: inherit: malformed, ignored", id.value));
    group.inheritable = flag_or_true(
        context, row[5], fmt::format("group {}: inheritable: malformed, ignored", id.value));
    // A repeated group id replaces the earlier group.
    groups[id.value] = std::move(group);
  }));
  return groups;
}

// A group's members are rows of one table, so that a group alone always decodes within its
// batch's allowance: a batch is cut between elements, never inside one.
static_assert(sizeof(MurmurGroup) + kTableRows * sizeof(std::int64_t) <= kBatchCharge);

// Adds the members to groups already read, so it has to run after read_groups and before
// read_tables moves the groups out.
Result<void, std::string> read_members(ImportContext& context, const MurmurSchema& s,
                                       GroupMap& groups) {
  const std::array<std::string, 3> columns = {capped_expr("group_id"), capped_expr("user_id"),
                                              capped_expr(s.member_add)};
  constexpr std::string_view kLabel = "group_members: a row";
  return context.read_paged(kGroupMembersTable, columns, [&](std::span<const Cell> row) {
    const auto group = read_integer(row[0]);
    const auto user = read_integer(row[1]);
    const bool group_ok = context.require_row_integer(kLabel, group);
    const bool user_ok = context.require_row_integer(kLabel, user);
    const auto add = read_boolean(row[2]);
    // Unlike the inherit flags this one has no default: without it there is no telling which of
    // the two lists the user belongs in, so an absent value also drops the row.
    if (!add.has_value()) {
      context.add_note(fmt::format("{}: {}, row skipped", kLabel,
                                   add.outcome == Outcome::Absent ? "missing" : "malformed"));
    }
    // Tested only after all three columns were checked, so one bad row can report more than one
    // problem.
    if (!group_ok || !user_ok || !add.has_value()) return;
    const auto it = groups.find(group.value);
    if (it == groups.end()) {
      context.add_note(fmt::format("group_members: group {} does not exist; skipped", group.value));
      return;
    }
    (add.value ? it->second.add : it->second.remove).push_back(user.value);
  });
}

// The position is the id stored in affected_meta_group_id: 0 is "none", 2 is "auth", 6 is "sub".
// Reordering the names would change what imported ACLs mean.
constexpr std::array<std::string_view, 7> kMetaGroups = {"none", "all", "auth", "strong",
                                                         "in",   "out", "sub"};

// Parts of the modifiers that begin with "," follow the name; each other part goes in front of
// everything put in front so far.
std::string apply_modifiers(std::string_view name, std::string_view modifiers) {
  // For the name "sub" and the modifiers "~;!;,1,2", "~" goes in front, "!" goes in front of that,
  // and ",1,2" is kept for the end with its comma: the result is "!~sub,1,2".
  std::string prefix, suffix;
  while (!modifiers.empty()) {
    // Without a further ";" find returns npos, and min makes the part run to the end.
    const std::size_t end = std::min(modifiers.find(';'), modifiers.size());
    const std::string_view part = modifiers.substr(0, end);
    // Also steps over the ";". The last part has none, and remove_prefix must not go past the end,
    // hence the min.
    modifiers.remove_prefix(std::min(end + 1, modifiers.size()));
    // Two separators in a row give an empty part, on which front() would be undefined.
    if (part.empty()) continue;
    if (part.front() == ',') {
      suffix += part;
    } else {
      prefix.insert(0, part);
    }
  }
  return prefix + std::string(name) + suffix;
}

// Legacy rows hold the finished group text. The other schema spreads it over a group id, a meta
// group id, a token and modifiers, from which the callback composes the same kind of text.
Result<std::vector<MurmurAcl>, std::string> read_acls(ImportContext& context, const MurmurSchema& s,
                                                      const GroupMap& groups) {
  const bool legacy = s.label == kSchemaLegacy.label;
  std::vector<std::string> columns;
  if (legacy) {
    // Eight columns, one with a length, make nine cells: the group is in 3 and 4 and the last four
    // values start at 5.
    columns = {capped_expr("channel_id"), capped_expr("priority"),
               capped_expr("user_id"),    capped_expr_with_length("group_name", kGroupNameLimit),
               capped_expr("apply_here"), capped_expr("apply_sub"),
               capped_expr("grantpriv"),  capped_expr("revokepriv")};
  } else {
    // Eleven columns, two with a length, make thirteen cells: the token is in 5 and 6, the
    // modifiers in 7 and 8, and the last four values start at 9.
    columns = {capped_expr("channel_id"),
               capped_expr("priority"),
               capped_expr("affected_user_id"),
               capped_expr("affected_group_id"),
               capped_expr("affected_meta_group_id"),
               capped_expr_with_length("access_token", kTokenLimit),
               capped_expr_with_length("group_modifiers", kModifiersLimit),
               capped_expr("apply_in_current_channel"),
               capped_expr("apply_in_sub_channels"),
               capped_expr("granted_privilege_flags"),
               capped_expr("revoked_privilege_flags")};
  }
  const std::string table(s.acl_table());
  const std::string label = table + ": a row";
  std::vector<MurmurAcl> acls;
  MARVEK_TRY_VOID(context.read_paged(table, columns, [&](std::span<const Cell> row) {
    const auto channel = read_integer(row[0]);
    const auto priority = read_integer(row[1]);
    const bool channel_ok = context.require_row_integer(label, channel);
    const bool priority_ok = context.require_row_integer(label, priority);
    if (!channel_ok || !priority_ok) return;
    const std::string where = fmt::format("ACL {} in channel {}", priority.value, channel.value);
    MurmurAcl acl;
    acl.channel_id = channel.value;
    acl.priority = priority.value;
    acl.user_id = optional_integer(context, row[2], where);
    // Index of the first of the four closing cells (apply here, apply to subs, grant, revoke),
    // whose order is the same in both schemas. It has to follow any change to the columns above.
    std::size_t at = 3;
    if (legacy) {
      acl.group = context.capped_value(where, row[3], row[4]);
      at = 5;
    } else {
      const auto group_id = optional_integer(context, row[3], where);
      const auto meta_id = optional_integer(context, row[4], where);
      const auto token = context.capped_value(where, row[5], row[6]);
      const auto modifiers = context.capped_value(where, row[7], row[8]);
      std::optional<std::string> name;
      // The first one present decides: group id, then meta group id, then token. A group id that
      // leads nowhere drops the ACL instead of falling through to the next, which would apply the
      // rule to other users.
      if (group_id) {
        const auto it = groups.find(*group_id);
        if (it == groups.end()) {
          context.add_note(fmt::format("{}: group {} does not exist; skipped", where, *group_id));
          return;
        }
        name = it->second.name;
      } else if (meta_id) {
        // Checked while still signed, because a negative id cast to size_t would become a huge
        // index. With seven names, 6 is the last id accepted.
        if (*meta_id < 0 || *meta_id >= static_cast<std::int64_t>(kMetaGroups.size())) {
          context.add_note(fmt::format("{}: unknown meta group {}; skipped", where, *meta_id));
          return;
        }
        name = std::string(kMetaGroups[static_cast<std::size_t>(*meta_id)]);
      } else if (token) {
        // The leading "#" marks the text as an access token rather than a group name.
        name = "#" + *token;
      }
      // With no group of any kind, as in an ACL for a single user, the group stays unset and the
      // modifiers are ignored.
      if (name) acl.group = apply_modifiers(*name, modifiers.value_or(std::string()));
      at = 9;
    }
    const std::string malformed = where + ": malformed, ignored";
    acl.apply_here = flag_or_true(context, row[at], malformed);
    acl.apply_sub = flag_or_true(context, row[at + 1], malformed);
    // Missing or malformed flags become 0, so the ACL is kept but grants nothing through this
    // field.
    acl.grant = optional_integer(context, row[at + 2], where).value_or(0);
    acl.revoke = optional_integer(context, row[at + 3], where).value_or(0);
    acls.push_back(std::move(acl));
  }));
  return acls;
}

// RFC 5952 text of a 16-byte IPv6 address; only IPv4-mapped ones get the dotted tail (inet_ntop
// would also write one for the deprecated IPv4-compatible form, "::1.2.3.4").
std::string ipv6_text(std::string_view bytes) {
  // The caller must pass at least 16 bytes, since nothing here checks the size. The cast matters
  // where char is signed: 0xff would otherwise widen to 0xffffffff.
  const auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(bytes[i]); };
  std::array<unsigned, 8> groups{};
  // The address is in network order, high byte first: 0x20 and 0x01 give 0x2001.
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = (byte(2 * i) << 8) | byte(2 * i + 1);
  if (std::all_of(groups.begin(), groups.begin() + 5, [](unsigned g) { return g == 0; }) &&
      groups[5] == 0xffff) {
    return fmt::format("::ffff:{}.{}.{}.{}", byte(12), byte(13), byte(14), byte(15));
  }
  // The first of the longest runs of two or more zero groups becomes "::".
  std::size_t run_at = groups.size(), run_length = 1;
  // run_length starts at 1, so a single zero group is not shortened, and the strict comparison
  // keeps the first of equal runs. In 2001:db8:0:0:1:0:0:1 the runs at 2 and 5 both have length 2;
  // the one at 2 wins and the text is "2001:db8::1:0:0:1".
  for (std::size_t i = 0; i < groups.size();) {
    std::size_t end = i;
    while (end < groups.size() && groups[end] == 0) ++end;
    if (end - i > run_length) {
      run_at = i;
      run_length = end - i;
    }
    // Continues after the run, or one group further when there was none; without that step the
    // loop would not end.
    i = end == i ? i + 1 : end;
  }
  std::string text;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i == run_at) {
      text += "::";
      // One less than the run, because the loop's own increment adds the last step. For the
      // all-zero address the run covers all eight groups and the text is just "::".
      i += run_length - 1;
      continue;
    }
    // No separator at the start or right after "::", which already ends in a colon.
    if (!text.empty() && text.back() != ':') text += ':';
    fmt::format_to(std::back_inserter(text), "{:x}", groups[i]);
  }
  return text;
}

// Does not drop a row: whatever cannot be read is left unset and the ban is still added.
Result<std::vector<MurmurBan>, std::string> read_bans(ImportContext& context,
                                                      const MurmurSchema& s) {
  const bool legacy = s.label == kSchemaLegacy.label;
  // Both layouts have seven columns, four of them with a length in the same places, so they give
  // the same eleven cells and all but the address is read by shared code.
  const std::array<std::string, 7> columns =
      legacy ? std::array<std::string, 7>{capped_expr_with_length("base", kBanAddressLimit),
                                          capped_expr("mask"),
                                          capped_expr_with_length("name", kGroupNameLimit),
                                          capped_expr_with_length("hash", kHashLimit),
                                          capped_expr_with_length("reason", kGroupNameLimit),
                                          capped_text_expr("start"),
                                          capped_expr("duration")}
             : std::array<std::string, 7>{
                   capped_expr_with_length("ipv6_base_address", kBanTextAddressLimit),
                   capped_expr("prefix_length"),
                   capped_expr_with_length("banned_user_name", kGroupNameLimit),
                   capped_expr_with_length("banned_user_cert_hash", kHashLimit),
                   capped_expr_with_length("reason", kGroupNameLimit),
                   capped_text_expr("start_date"),
                   capped_expr("duration")};
  std::vector<MurmurBan> bans;
  // The query selects no id, so notes call a ban by its place in reading order, starting at 1.
  std::uint64_t number = 0;
  MARVEK_TRY_VOID(context.read_paged(kBansTable, columns, [&](std::span<const Cell> row) {
    const std::string where = fmt::format("ban {}", ++number);
    MurmurBan ban;
    if (legacy) {
      if (auto base = context.capped_value(where, row[0], row[1], true)) {
        // ipv6_text reads 16 bytes unchecked, so any other length must stop here.
        if (base->size() == 16) {
          ban.address = ipv6_text(*base);
        } else {
          context.add_note(fmt::format("{}: address of {} bytes; ignored", where, base->size()));
        }
      }
    } else {
      // This schema already stores text, which is passed on without being parsed.
      ban.address = context.capped_value(where, row[0], row[1]);
    }
    ban.mask = optional_integer(context, row[2], where);
    ban.name = context.capped_value(where, row[3], row[4]);
    ban.hash = context.capped_value(where, row[5], row[6]);
    ban.reason = context.capped_value(where, row[7], row[8]);
    const auto start = read_text(row[9]);
    if (start.outcome == Outcome::Malformed) {
      context.add_note(fmt::format("{}: malformed, ignored", where));
    }
    if (start.has_value()) ban.start = start.value;
    ban.duration = optional_integer(context, row[10], where);
    bans.push_back(std::move(ban));
  }));
  return bans;
}

Result<std::vector<MurmurListener>, std::string> read_listeners(ImportContext& context,
                                                                const Catalogue& catalogue) {
  std::vector<MurmurListener> listeners;
  // A file without this table gives an empty list, not an error, and emit_batched sends nothing
  // for an empty list.
  if (!catalogue.has_table(kListenersTable)) return listeners;
  // A file whose table lacks the last two columns reads them as NULL: the volume stays unset and
  // the listener counts as enabled.
  const std::array<std::string, 4> columns = {
      capped_expr("user_id"), capped_expr("channel_id"),
      capped_expr(column_or_null(catalogue, kListenersTable, "volume_adjustment")),
      capped_expr(column_or_null(catalogue, kListenersTable, "enabled"))};
  MARVEK_TRY_VOID(context.read_paged(kListenersTable, columns, [&](std::span<const Cell> row) {
    const auto user = read_integer(row[0]);
    const auto channel = read_integer(row[1]);
    const bool user_ok = context.require_row_integer("channel_listeners: a row", user);
    const bool channel_ok = context.require_row_integer("channel_listeners: a row", channel);
    if (!user_ok || !channel_ok) return;
    const std::string where =
        fmt::format("listener of user {} in channel {}", user.value, channel.value);
    MurmurListener listener;
    listener.user_id = user.value;
    listener.channel_id = channel.value;
    const auto volume = read_float(row[2]);
    if (volume.outcome == Outcome::Malformed) {
      context.add_note(fmt::format("{}: malformed, ignored", where));
    }
    if (volume.has_value()) listener.volume = volume.value;
    listener.enabled = flag_or_true(context, row[3], where + ": malformed, ignored");
    listeners.push_back(listener);
  }));
  return listeners;
}

struct UserProperties {
  std::map<std::pair<std::int64_t, std::int64_t>, std::string> values;  // keys 2 and 3
  // Users that have a row with key 1; only the fact that it exists is kept.
  std::set<std::int64_t> key_1;
};

Result<UserProperties, std::string> read_user_properties(ImportContext& context,
                                                         const MurmurSchema& s) {
  const std::array<std::string, 3> columns = {
      capped_expr("user_id"), capped_expr(s.user_property_key),
      capped_expr_with_length(s.user_property_value, kValueLimit)};
  const std::string label = std::string(s.user_properties_table) + ": a row";
  UserProperties properties;
  MARVEK_TRY_VOID(
      context.read_paged(s.user_properties_table, columns, [&](std::span<const Cell> row) {
        const auto user = read_integer(row[0]);
        const auto key = read_integer(row[1]);
        const bool user_ok = context.require_row_integer(label, user);
        const bool key_ok = context.require_row_integer(label, key);
        if (!user_ok || !key_ok) return;
        // The value's cells are not looked at for key 1, so even a row with a NULL value counts.
        // Keys other than 1, 2 and 3 are ignored without a note.
        if (key.value == 1) {
          properties.key_1.insert(user.value);
        } else if (key.value == 2 || key.value == 3) {
          auto value = context.capped_value(
              fmt::format("user {} property {}", user.value, key.value), row[2], row[3]);
          if (value) properties.values[{user.value, key.value}] = std::move(*value);
        }
      }));
  return properties;
}

}  // namespace

void base64_into(std::string_view bytes, std::string& out) {
  // Sizes the string first, because the encoder writes through a bare pointer. Earlier content is
  // overwritten, so a string can be reused for many values.
  out.resize(base64_size(bytes.size()));
  base64_encode_to(bytes, out.data());
}

namespace {

// "user {id}" and the note contexts made from it, written only when a note needs one: most rows
// make none.
class UserContext {
 public:
  explicit UserContext(std::int64_t id) : id_(id) {}
  std::string_view where() {
    write();
    // The view points into this object: it must not outlive it, and its bytes stay the same once
    // written.
    return {text_.data(), size_};
  }
  // where() followed by the suffix (at most 16 bytes).
  std::string_view with(std::string_view suffix) {
    write();
    // size_ is left alone, so the next call writes its suffix over this one. A view returned by an
    // earlier call then shows the new bytes, so use it before calling again.
    std::copy(suffix.begin(), suffix.end(), text_.begin() + static_cast<std::ptrdiff_t>(size_));
    return {text_.data(), size_ + suffix.size()};
  }

 private:
  void write() {
    // Zero means not yet written; once written the size is at least 6, the prefix and one digit.
    if (size_ != 0) return;
    constexpr std::string_view kPrefix = "user ";
    std::copy(kPrefix.begin(), kPrefix.end(), text_.begin());
    // Cannot run out of room: the 20 characters hold even "-9223372036854775808".
    const auto end = std::to_chars(text_.data() + kPrefix.size(), text_.data() + kIdEnd, id_).ptr;
    size_ = static_cast<std::size_t>(end - text_.data());
  }
  static constexpr std::size_t kIdEnd = 5 + 20;  // "user " and the longest int64
  std::int64_t id_;
  std::array<char, kIdEnd + 16> text_{};
  std::size_t size_ = 0;
};

// is_valid_utf8 with the all-ASCII case, nearly every value of a users table, checked inline.
[[gnu::always_inline]] inline bool valid_text(std::string_view text) {
  std::size_t i = 0;
  // Gathers the bits of all bytes and tests them once at the end. ASCII bytes have their top bit
  // clear, so if none is set the text is valid UTF-8 as it stands; otherwise the full check
  // decides. Eleven bytes are taken as one word of eight and three single bytes.
  std::uint64_t high = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // memcpy because the text may start at any address, and a direct 64-bit load needs alignment.
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080ull) == 0 || is_valid_utf8(text);
}

// Each user is encoded into its batch as soon as its row is read, from views into the statement,
// the properties and a few strings reused from row to row: a users table is held as its frames'
// bytes, never as a MurmurUser with strings of its own per user.
Result<EncodedBatches, std::string> read_users(ImportContext& context, const MurmurSchema& s,
                                               const Catalogue& catalogue,
                                               const UserProperties& properties) {
  const std::string_view t = s.users_table;
  // The cells are: 0 id, 1 and 2 name, 3 and 4 password, 5 and 6 salt, 7 iterations, 8 last
  // channel, 9 last active, 10 and 11 texture. The calls below use these numbers directly.
  const std::array<std::string, 8> columns = {
      capped_expr("user_id"),
      capped_expr_with_length(s.user_name, kGroupNameLimit),
      capped_expr_with_length(s.password, kSecretLimit),
      capped_expr_with_length(column_or_null(catalogue, t, "salt"), kSecretLimit),
      capped_expr(column_or_null(catalogue, t, s.kdf_iterations)),
      capped_expr(column_or_null(catalogue, t, s.last_channel)),
      capped_text_expr(column_or_null(catalogue, t, "last_active")),
      capped_expr_with_length(column_or_null(catalogue, t, "texture"), kTextureLimit)};
  EncodedBatches users(kUsersIndex);
  // Scratch cells shared by the lambdas below; the next fetch overwrites them.
  Cell value, length;
  // The general decoders for values that are not of the column's usual kind.
  const auto cells = [&](const RowView& row, std::size_t at) {
    row.fetch(at, value);
    row.fetch(at + 1, length);
  };
  const auto integer = [&](const RowView& row, std::size_t at) {
    // Integers and NULL are answered from the row directly; any other type goes to read_integer,
    // which the other tables use too.
    switch (row.type(at)) {
      case SQLITE_INTEGER:
        return Decoded<std::int64_t>::of(row.integer(at));
      case SQLITE_NULL:
        return Decoded<std::int64_t>::absent();
      default:
        row.fetch(at, value);
        return read_integer(value);
    }
  };
  // accept_blob, naming the value only when it is refused.
  const auto accept = [&](UserContext& where, std::string_view suffix, std::size_t n) {
    // The first test keeps the subtraction from going below zero, and comparing n with what is
    // left avoids a sum that could overflow. The counter belongs to the context, not to this
    // table.
    if (context.blob_bytes <= kBlobBudget && n <= kBlobBudget - context.blob_bytes) {
      context.blob_bytes += n;
      return true;
    }
    return context.accept_blob(where.with(suffix), n);
  };
  // capped_value of a text column: a UTF-8 text is viewed where the statement holds it, any other
  // value decoded into `owned`, which the view then points into.
  const auto capped_text =
      [&](const RowView& row, std::size_t at, UserContext& where, std::string_view suffix,
          std::optional<std::string>& owned) -> std::optional<std::string_view> {
    if (row.type(at) == SQLITE_TEXT) {
      // This view points into the statement's current row, so it has to be used before the
      // callback returns.
      const std::string_view text = row.bytes(at, SQLITE_TEXT);
      if (!valid_text(text)) {
        context.add_note(fmt::format("{}: malformed, ignored", where.with(suffix)));
      } else if (accept(where, suffix, text.size())) {
        return text;
      }
      return std::nullopt;
    }
    // NULL and values of other types come here, where the length cell is taken into account as
    // well.
    cells(row, at);
    owned = context.capped_value(where.with(suffix), value, length);
    if (!owned) return std::nullopt;
    return std::string_view(*owned);
  };
  const auto property = [&](std::int64_t id, std::int64_t key) -> std::optional<std::string_view> {
    // Spares a lookup per user when the file has no such properties.
    if (properties.values.empty()) return std::nullopt;
    const auto it = properties.values.find({id, key});
    if (it == properties.values.end()) return std::nullopt;
    return std::string_view(it->second);
  };
  // One string per column, because the views of one user are all in use together until add encodes
  // them; a shared string would overwrite an earlier field.
  std::optional<std::string> name_text, password_text, salt_text, active_text;
  MARVEK_TRY_VOID(context.read_paged_rows(t, columns, [&](const RowView& row) {
    const auto id = integer(row, 0);
    if (!context.require_row_integer("users: user_id", id)) return;
    UserContext where(id.value);
    MurmurUserView user;
    user.user_id = id.value;
    const auto name = capped_text(row, 1, where, ": name", name_text);
    // The name is the one field besides the id that a user cannot do without. The other fields are
    // left unset when unusable.
    if (!name) {
      context.add_note(std::string(where.where()) + ": no usable name; skipped");
      return;
    }
    user.name = *name;
    user.password_hash = capped_text(row, 3, where, "", password_text);
    user.salt = capped_text(row, 5, where, "", salt_text);
    const auto optional = [&](std::size_t at, std::optional<std::int64_t>& out) {
      const auto n = integer(row, at);
      if (n.outcome == Outcome::Malformed) {
        context.add_note(fmt::format("{}: malformed, ignored", where.where()));
      }
      if (n.has_value()) out = n.value;
    };
    optional(7, user.kdf_iterations);
    optional(8, user.last_channel);
    if (const int kind = row.type(9); kind == SQLITE_TEXT) {
      const std::string_view active = row.bytes(9, SQLITE_TEXT);
      if (valid_text(active)) {
        user.last_active = active;
      } else {
        context.add_note(std::string(where.where()) + ": malformed, ignored");
      }
    } else if (kind != SQLITE_NULL) {
      row.fetch(9, value);
      auto active = take_text(value);
      if (active.outcome == Outcome::Malformed) {
        context.add_note(std::string(where.where()) + ": malformed, ignored");
      }
      if (active.has_value()) {
        // Moved to the string outside the callback before it is viewed, since the local result
        // ends with this block while the view is needed until add.
        active_text = std::move(active.value);
        user.last_active = *active_text;
      }
    }
    user.user_property_3 = property(id.value, 3);
    user.user_property_2 = property(id.value, 2);
    // Encoded as Base64 straight from the statement's bytes.
    if (const int kind = row.type(10); kind == SQLITE_BLOB || kind == SQLITE_TEXT) {
      const std::string_view texture = row.bytes(10, kind);
      // An empty texture is treated as none, so the field stays absent instead of becoming an
      // empty string.
      if (accept(where, ": texture", texture.size()) && !texture.empty()) {
        user.texture_bytes = texture;
      }
    } else {
      // No texture can come from these types, so the result is discarded; the call is made for its
      // checks on the value and length.
      cells(row, 10);
      (void)context.capped_bytes_view(where.with(": texture"), value, length);
    }
    user.has_user_property_1 = !properties.key_1.empty() && properties.key_1.contains(id.value);
    // Must come last and inside the callback: the views go stale once the statement moves to the
    // next row.
    users.add(user);
  }));
  return users;
}

}  // namespace

// Each table is read to its end before its records are sent, so a read that fails sends nothing of
// that table, though earlier tables have already gone out.
Result<void, std::string> read_tables(ImportContext& context, const MurmurSchema& schema,
                                      const Catalogue& catalogue) {
  auto config = MARVEK_TRY(read_config(context, schema));
  MARVEK_TRY_VOID(emit_batched(context.emit, MurmurRecord{Config{std::move(config)}}));
  auto properties = MARVEK_TRY(read_channel_properties(context, schema));
  auto channels = MARVEK_TRY(read_channels(context, schema, std::move(properties)));
  MARVEK_TRY_VOID(emit_batched(context.emit, MurmurRecord{Channels{std::move(channels)}}));
  // The ACL rows name groups by id, so the groups are read first and sent after the ACLs.
  auto groups = MARVEK_TRY(read_groups(context, schema));
  // The members have to be in place before the groups are sent; the ACLs need only the group
  // names.
  MARVEK_TRY_VOID(read_members(context, schema, groups));
  auto acls = MARVEK_TRY(read_acls(context, schema, groups));
  MARVEK_TRY_VOID(emit_batched(context.emit, MurmurRecord{Acls{std::move(acls)}}));
  Groups group_list;
  // Empties the groups in the map, names included, so it must not move ahead of read_acls.
  for (auto& [id, group] : groups) group_list.items.push_back(std::move(group));
  MARVEK_TRY_VOID(emit_batched(context.emit, MurmurRecord{std::move(group_list)}));
  auto links = MARVEK_TRY(read_links(context, schema));
  MARVEK_TRY_VOID(emit_batched(context.emit, MurmurRecord{Links{std::move(links)}}));
  auto bans = MARVEK_TRY(read_bans(context, schema));
  MARVEK_TRY_VOID(emit_batched(context.emit, MurmurRecord{Bans{std::move(bans)}}));
  auto listeners = MARVEK_TRY(read_listeners(context, catalogue));
  MARVEK_TRY_VOID(emit_batched(context.emit, MurmurRecord{Listeners{std::move(listeners)}}));
  auto properties_of_users = MARVEK_TRY(read_user_properties(context, schema));
  auto users = MARVEK_TRY(read_users(context, schema, catalogue, properties_of_users));
  // Sends the finished user batches, and the outcome of that is the result of the whole run.
  return std::move(users).emit(context.emit);
}

}  // namespace marvek::storage::murmur
