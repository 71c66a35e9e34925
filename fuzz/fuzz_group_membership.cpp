// Group names and channel trees as a server may send them: membership must answer without
// crashing for any name and any parent links (loops included), and the `!` prefix must invert
// exactly the answer of the name without it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "acl/membership.hpp"

namespace {

using namespace marvek::acl_editor;

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  std::size_t at = 0;
  const auto next = [&] { return data[at++]; };
  const std::uint32_t n = next() % 16 + 1;
  if (size < 5 + n) return 0;
  ChannelTable table;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t p = next();
    ChannelEntry& e = table[i];
    if (p % (n + 1) != n) e.parent = p % (n + 1);
  }
  const std::uint8_t a = next(), b = next(), c = next(), flags = next();
  MembershipSubject subject;
  subject.channel = a % (n + 1);  // sometimes not in the table
  if (flags & 1) subject.account_id = flags >> 4;
  subject.strong = (flags & 2) != 0;
  const std::string_view name(reinterpret_cast<const char*>(data + at), size - at);
  if (flags & 4) subject.certificate_hash = std::string(name.substr(name.size() / 2));
  subject.token_digests.push_back(token_digest(name.substr(name.size() / 2)));
  const std::size_t body = name.find_first_not_of("!~#$");
  const std::string_view prefixes = name.substr(0, body);
  // The name without its prefixes as a group in every other channel, members from the flags.
  for (auto& [id, e] : table) {
    if (id % 2 != 0) continue;
    ChannelGroup& g = e.groups[std::string(name.substr(prefixes.size()))];
    g.inherit = (id & 2) != 0;
    g.inheritable = (flags & 8) != 0;
    (id & 4 ? g.remove : g.add).insert(flags >> 4);
  }

  const bool m = is_group_member(table, b % (n + 1), c % (n + 1), name, subject);
  if (body != std::string_view::npos && prefixes.find('!') == std::string_view::npos) {
    const std::string inverted = "!" + std::string(name);
    require(is_group_member(table, b % (n + 1), c % (n + 1), inverted, subject) == !m);
  }
  if (body == std::string_view::npos) require(!m);
  for (std::uint32_t i = 0; i <= n; ++i) require(channel_chain(table, i).size() <= n);
  return 0;
}
