#include "storage/murmur/tables.hpp"

#include <fmt/format.h>

#include <map>
#include <utility>

namespace marvek::storage::murmur {

namespace {

constexpr std::size_t kConfigKeyLimit = 128;
constexpr std::size_t kValueLimit = 1'048'576;
constexpr std::size_t kChannelNameLimit = 4'096;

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
  const std::array<std::string, 2> columns = {
      capped_expr_with_length(s.config_key, kConfigKeyLimit),
      capped_expr_with_length(s.config_value, kValueLimit)};
  std::vector<ConfigEntry> entries;
  MARVEK_TRY_VOID(context.read_paged(s.config_table, columns, [&](std::span<const Cell> row) {
    auto key = context.capped_value("config: a key", row[0], row[1]);
    if (!key) return;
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
        const bool id_ok = context.require_row_integer(row_context, id);
        const bool key_ok = context.require_row_integer(row_context, key);
        if (!id_ok || !key_ok) return;
        if (key.value < 0 || key.value > 2) return;
        auto value = context.capped_value(
            fmt::format("channel {} property {}", id.value, key.value), row[2], row[3]);
        if (!value) return;
        properties[{id.value, key.value}] = std::move(*value);
      }));
  return properties;
}

std::optional<std::string> take_property(PropertyMap& properties, std::int64_t id,
                                         std::int64_t key) {
  const auto it = properties.find({id, key});
  if (it == properties.end()) return std::nullopt;
  std::string value = std::move(it->second);
  properties.erase(it);
  return value;
}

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
    if (parent.outcome == Outcome::Malformed) {
      context.add_note(fmt::format("channel {}: parent: malformed, ignored", id.value));
    }
    if (parent.has_value()) channel.parent = parent.value;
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
    channel.inherit_acl = inherit.has_value() ? inherit.value : true;
    channel.property_0 = take_property(properties, id.value, 0);
    channel.property_1 = take_property(properties, id.value, 1);
    channel.property_2 = take_property(properties, id.value, 2);
    channels.push_back(std::move(channel));
  }));
  return channels;
}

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

}  // namespace

Result<void, std::string> read_tables(ImportContext& context, const MurmurSchema& schema,
                                      const Catalogue& catalogue) {
  (void)catalogue;
  auto config = MARVEK_TRY(read_config(context, schema));
  MARVEK_TRY_VOID(emit_batched(context.emit, MurmurRecord{Config{std::move(config)}}));
  auto properties = MARVEK_TRY(read_channel_properties(context, schema));
  auto channels = MARVEK_TRY(read_channels(context, schema, std::move(properties)));
  MARVEK_TRY_VOID(emit_batched(context.emit, MurmurRecord{Channels{std::move(channels)}}));
  auto links = MARVEK_TRY(read_links(context, schema));
  MARVEK_TRY_VOID(emit_batched(context.emit, MurmurRecord{Links{std::move(links)}}));
  return {};
}

}  // namespace marvek::storage::murmur
