#pragma once

// The table and column names of the two Murmur schema generations. Every query of the import is
// built from these constants and the fixed names beside them, never from a name read out of the
// file.

#include <string_view>

namespace marvek::storage::murmur {

struct MurmurSchema {
  std::string_view label;
  std::string_view meta_table;
  std::string_view meta_key;
  std::string_view meta_value;
  std::string_view version_key;
  std::string_view servers_table;
  std::string_view config_table;
  std::string_view config_key;
  std::string_view config_value;
  std::string_view channels_table;
  std::string_view channel_name;
  std::string_view channel_inherit;
  std::string_view channel_properties_table;
  std::string_view channel_property_key;
  std::string_view channel_property_value;
  std::string_view users_table;
  std::string_view user_name;
  std::string_view password;
  std::string_view kdf_iterations;
  std::string_view last_channel;
  std::string_view user_properties_table;
  std::string_view user_property_key;
  std::string_view user_property_value;
  std::string_view group_name;
  std::string_view group_inheritable;
  std::string_view member_add;
  std::string_view links_table;
  std::string_view first_link;
  std::string_view second_link;

  std::string_view acl_table() const noexcept {
    return label == "legacy" ? std::string_view("acl") : std::string_view("access_control_lists");
  }
};

inline constexpr MurmurSchema kSchema16{"1.6",
                                        "meta",
                                        "meta_key",
                                        "meta_value",
                                        "schema_version",
                                        "virtual_servers",
                                        "config",
                                        "config_name",
                                        "config_value",
                                        "channels",
                                        "channel_name",
                                        "inherit_acl",
                                        "channel_properties",
                                        "property_key",
                                        "property_value",
                                        "users",
                                        "user_name",
                                        "password_hash",
                                        "kdf_iterations",
                                        "last_channel_id",
                                        "user_properties",
                                        "property_key",
                                        "property_value",
                                        "group_name",
                                        "is_inheritable",
                                        "add_to_group",
                                        "channel_links",
                                        "first_channel_id",
                                        "second_channel_id"};

inline constexpr MurmurSchema kSchemaLegacy{
    "legacy",        "meta",        "keystring",     "value",      "version", "servers",
    "config",        "key",         "value",         "channels",   "name",    "inheritacl",
    "channel_info",  "key",         "value",         "users",      "name",    "pw",
    "kdfiterations", "lastchannel", "user_info",     "key",        "value",   "name",
    "inheritable",   "addit",       "channel_links", "channel_id", "link_id"};

// The names that are the same in both generations.
inline constexpr std::string_view kGroupsTable = "groups";
inline constexpr std::string_view kGroupMembersTable = "group_members";
inline constexpr std::string_view kListenersTable = "channel_listeners";
inline constexpr std::string_view kBansTable = "bans";

}  // namespace marvek::storage::murmur
