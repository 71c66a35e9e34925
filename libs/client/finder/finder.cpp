/*
 * Ranks the channels, direct conversations and present people of all servers against a typed
 * query. For each server, find() builds lookup tables and gives each candidate a prior from
 * recency, unread state and place; Search::offer adds the text score and keeps what matches. One
 * Matcher serves the whole search and overwrites its buffers with each text it decodes, so its
 * results hold copies of offsets, not references. An empty query skips matching and leaves recent
 * or unread conversations, ordered by prior alone. remember_recent maintains the kind of list from
 * which recency is read.
 */
#include "client/finder/finder.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/unicode.hpp"
#include "client/finder/score_text.hpp"
#include "client/names.hpp"

namespace marvek::client::finder {
namespace {

using client::ConversationRecord;
using client::ServerEntry;
using client::UserRecord;
using Kind = client::ConversationTarget::Kind;

constexpr std::string_view kPathSeparator = " \u203A ";
// Also the bound that ends the walk in append_path if parent ids form a loop. On a deeper path the
// names nearest the channel are kept.
constexpr std::size_t kMaxPathNames = 32;
// An alias that equals the query scores 1000 - 150 = 850, below a title that starts with the query
// and runs 10 characters longer, at 890.
constexpr std::int32_t kAliasPenalty = 150;

// Only ASCII letters and characters from U+00C0 up change; the simple mapping keeps one
// character per character, so positions in the folded text are positions in the text.
char32_t fold(char32_t c) noexcept {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  if (c < 0xC0) return c;
  return unicode::simple_lower(c);
}

// Reused across the candidates of one search, so matching allocates only for its result.
class Matcher {
 public:
  // `retry`: a subsequence that cannot be placed preferring word starts is placed again at the
  // next occurrence of each character (the picker's rule; the quick finder gives up).
  std::optional<Match> match(std::u32string_view query, std::string_view text, bool retry = false) {
    const std::size_t q = query.size();
    // A character takes at least one byte.
    if (q == 0 || q > text.size()) return std::nullopt;
    // Every match holds the query as a subsequence of the folded characters: a cheap scan that
    // rejects most candidates before they are decoded in full.
    std::size_t placed = 0;
    // The query must already be folded, as query_characters does; a capital letter in it would
    // match nothing. The folding here has to agree with decode(), since the retry relies on this
    // scan's finding.
    for (std::size_t pos = 0; pos < text.size() && placed < q;) {
      const auto b = static_cast<unsigned char>(text[pos]);
      char32_t folded;
      if (b < 0x80) {
        folded = b >= 'A' && b <= 'Z' ? b + 0x20 : b;
        ++pos;
      } else {
        const unicode::Decoded d = unicode::decode(text, pos);
        folded = fold(d.scalar);
        pos += d.size;
      }
      if (folded == query[placed]) ++placed;
    }
    if (placed < q) return std::nullopt;
    // Fills the buffers that substring() and subsequence() read, so it must run before both.
    decode(text);
    const std::size_t n = count_;
    if (q > n) return std::nullopt;
    // Tried first because any contiguous hit outranks a scattered one: the lowest score here is
    // 500 - 99 = 401, the highest of subsequence() is 400.
    if (auto m = substring(query)) return m;
    // Preferring word starts can overshoot. For "ac" in "xaxc a" it picks the last "a", after
    // which no "c" follows; the retry places "a" at 1 and "c" at 3 and scores 199.
    if (auto m = subsequence(query, true)) return m;
    // The pre-scan found the greedy placement, so this one always succeeds.
    if (retry) return subsequence(query, false);
    return std::nullopt;
  }

 private:
  // Bits of a character's class: alphanumeric, lower case, upper case.
  static constexpr std::uint8_t kAlnum = 1, kLower = 2, kUpper = 4;
  static constexpr std::uint8_t ascii_class(unsigned char b) {
    if (b >= 'a' && b <= 'z') return kAlnum | kLower;
    if (b >= 'A' && b <= 'Z') return kAlnum | kUpper;
    if (b >= '0' && b <= '9') return kAlnum;
    return 0;
  }

  void decode(std::string_view text) {
    const std::size_t size = text.size();
    // The buffers only grow, so a shorter text writes no fill.
    if (lower_.size() < size) {
      // A character takes at least one byte, so the byte count is room enough; offset_ needs one
      // more entry for the end of the text.
      lower_.resize(size);
      start_.resize(size);
      offset_.resize(size + 1);
    }
    std::size_t n = 0;
    std::uint8_t previous = 0;
    for (std::size_t pos = 0; pos < size;) {
      const auto b = static_cast<unsigned char>(text[pos]);
      char32_t folded;
      std::uint8_t cls;
      std::size_t step;
      if (b < 0x80) {
        cls = ascii_class(b);
        folded = b >= 'A' && b <= 'Z' ? b + 0x20 : b;
        step = 1;
      } else {
        const unicode::Decoded d = unicode::decode(text, pos);
        cls = (unicode::is_alphanumeric(d.scalar) ? kAlnum : 0) |
              (unicode::is_lowercase(d.scalar) ? kLower : 0) |
              (unicode::is_uppercase(d.scalar) ? kUpper : 0);
        folded = fold(d.scalar);
        step = d.size;
      }
      // In "fooBar baz" the starts are "f", "B" and "b". In "#general" both "#" and "g" count: the
      // first character is a start whatever its class, and "g" follows a character that is not
      // alphanumeric.
      const bool word_start = pos == 0 || (!(previous & kAlnum) && (cls & kAlnum)) ||
                              ((previous & kLower) && (cls & kUpper));
      offset_[n] = static_cast<std::uint32_t>(pos);
      lower_[n] = folded;
      start_[n] = word_start ? 1 : 0;
      ++n;
      previous = cls;
      pos += step;
    }
    // The end entry lets offset_[i + 1] close the range of the last character as well.
    offset_[n] = static_cast<std::uint32_t>(size);
    count_ = n;
  }

  // The earliest hit on a word start wins, else the earliest hit of all. "art" in "party art"
  // skips position 1 and takes 6, for 700 - 6 = 694. The query must not be empty, which match()
  // ensures.
  std::optional<Match> substring(std::u32string_view query) const {
    const std::size_t q = query.size();
    const std::size_t n = count_;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i + q <= n; ++i) {
      if (lower_[i] != query[0] ||
          !std::equal(query.begin() + 1, query.end(), lower_.begin() + static_cast<long>(i) + 1)) {
        continue;
      }
      if (start_[i]) {
        found = i;
        break;
      }
      if (!found) found = i;
    }
    if (!found) return std::nullopt;
    const std::size_t h = *found;
    // Capping at 99 keeps the tiers apart: however long the text or late the hit, 900 does not
    // fall to 700, nor 700 to 500.
    const auto spread = [](std::size_t v) {
      return static_cast<std::int32_t>(std::min<std::size_t>(v, 99));
    };
    std::int32_t score;
    if (h == 0) {
      // An exact match gets 1000. "gen" in "general" leaves four characters over and gets 896.
      score = n == q ? 1'000 : 900 - spread(n - q);
    } else {
      score = (start_[h] ? 700 : 500) - spread(h);
    }
    // Highlights are half-open byte ranges of the original text, not character positions.
    return Match{score, {{offset_[h], offset_[h + q]}}};
  }

  // Places the query's characters left to right, each after the one before. With `prefer_starts`,
  // a later word start beats a nearer occurrence; without it, the nearest is taken.
  std::optional<Match> subsequence(std::u32string_view query, bool prefer_starts) const {
    const std::size_t n = count_;
    std::size_t from = 0;
    std::size_t first = 0, last = 0;
    bool all_starts = true;
    Match m;
    for (std::size_t k = 0; k < query.size(); ++k) {
      std::optional<std::size_t> any, at_start;
      for (std::size_t j = from; j < n; ++j) {
        if (lower_[j] != query[k]) continue;
        if (!any) any = j;
        // Without the preference the first occurrence fills `at_start` at once and ends the scan.
        if (start_[j] || !prefer_starts) {
          at_start = j;
          break;
        }
      }
      if (!any) return std::nullopt;
      const std::size_t placed = at_start.value_or(*any);
      all_starts = all_starts && start_[placed];
      if (k == 0) first = placed;
      last = placed;
      from = placed + 1;
      const ByteRange r{offset_[placed], offset_[placed + 1]};
      // Neighbouring characters are merged into one range, so a run is highlighted as a whole.
      if (!m.highlights.empty() && m.highlights.back().end == r.start) {
        m.highlights.back().end = r.end;
      } else {
        m.highlights.push_back(r);
      }
    }
    // Characters skipped between the first and last placement. Placements strictly increase, so
    // the subtraction cannot wrap. "gl" in "general" sits at 0 and 6, giving a gap of 5 and a
    // score of 195.
    const std::size_t gap = last - first + 1 - query.size();
    m.score = all_starts ? 400 : 200 - static_cast<std::int32_t>(std::min<std::size_t>(gap, 150));
    return m;
  }

  std::vector<char32_t> lower_;
  std::vector<std::uint32_t> offset_;  // of each character, then the text's end
  std::vector<std::uint8_t> start_;
  std::size_t count_ = 0;  // characters of the text decoded last
};

// `name` points at a title held by the client's records, which must outlive the label; null marks
// a free slot in LabelMap. No parent means a top-level channel.
struct Label {
  const std::string* name = nullptr;
  std::optional<std::uint32_t> parent;
};

// Channel id to label, open addressing in one allocation: each step of a path is one probe.
class LabelMap {
 public:
  // The size is a power of two, as the mask in hash() requires, and at least twice `count`, so
  // free slots remain to end a probe. A count of 20 gives 64. Adding more labels than announced
  // would break this.
  explicit LabelMap(std::size_t count) {
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    slots_.resize(size);
  }
  // The first label of an id stays.
  void try_emplace(std::uint32_t id, Label label) {
    for (std::size_t i = hash(id);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (!s.label.name) {
        s = {id, label};
        return;
      }
      if (s.id == id) return;
    }
  }
  const Label* find(std::uint32_t id) const {
    for (std::size_t i = hash(id);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      // Entries are not removed, so a free slot proves the id is absent.
      if (!s.label.name) return nullptr;
      if (s.id == id) return &s.label;
    }
  }

 private:
  struct Slot {
    std::uint32_t id = 0;
    Label label;
  };
  std::size_t hash(std::uint32_t id) const {
    // The multiplication is done before the shift, and its overflow wraps harmlessly in unsigned
    // arithmetic. Taking bits from 17 up lets higher bits of the product choose the slot.
    return (static_cast<std::size_t>(id) * 0x9E3779B97F4A7C15ULL >> 17) & (slots_.size() - 1);
  }
  std::vector<Slot> slots_;
};

// The names from the top down of the channel's ancestors below the top level, and of the
// channel itself when `with_self`.
void append_path(std::string& out, const LabelMap& labels, std::uint32_t channel, bool with_self) {
  // Pointers are enough here, since the titles stay in place while the path is built.
  const std::string* names[kMaxPathNames];
  std::size_t count = 0;
  const Label* at = labels.find(channel);
  // An unknown channel adds nothing to `out`.
  if (!at) return;
  if (!with_self) at = at->parent ? labels.find(*at->parent) : nullptr;
  // The walk stops at a label without a parent, so the top-level name is left out. For Chess under
  // Games under Root, the path is "Games" without self and "Games › Chess" with it. A parent id
  // with no label ends the walk too.
  while (at && at->parent && count < kMaxPathNames) {
    names[count++] = at->name;
    at = labels.find(*at->parent);
  }
  // Names were gathered from the bottom up, so they are written in reverse.
  for (std::size_t i = count; i-- > 0;) {
    out += *names[i];
    if (i > 0) out += kPathSeparator;
  }
}

std::string_view strip_at_prefixes(std::string_view title) {
  while (title.starts_with("@ ")) title.remove_prefix(2);
  return title;
}

struct Search {
  const Client& client;
  std::u32string_view query;
  Matcher matcher;
  std::vector<FinderItem> out;

  // Scores the candidate and keeps it when it survives; `alias` is asked for only when the
  // title does not match, `make` builds the item only when it is kept.
  template <class Alias, class Make>
  void offer(std::string_view title, Alias&& alias, std::int32_t prior, Make&& make) {
    // The exclusion mark is tested in this branch alone, because find() sets it only when the
    // query is empty.
    if (query.empty()) {
      if (prior == kExcluded) return;
      FinderItem item = make();
      item.score = prior;
      out.push_back(std::move(item));
      return;
    }
    if (auto m = matcher.match(query, title)) {
      FinderItem item = make();
      item.score = prior + m->score;
      item.highlights = std::move(m->highlights);
      out.push_back(std::move(item));
      return;
    }
    // The view has to last just until the match below is done, which lets find() hand out one
    // reused buffer.
    const std::optional<std::string_view> other = alias();
    if (!other) return;
    if (auto a = matcher.match(query, *other)) {
      FinderItem item = make();
      item.score = prior + a->score - kAliasPenalty;
      out.push_back(std::move(item));
    }
  }
};

}  // namespace

std::u32string query_characters(std::string_view text) {
  // A query of nothing but white space becomes empty and so gets the empty-query behaviour.
  const std::string_view trimmed = unicode::trim_white_space(text);
  std::u32string out;
  out.reserve(trimmed.size());
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const unicode::Decoded d = unicode::decode(trimmed, pos);
    out.push_back(fold(d.scalar));
    pos += d.size;
  }
  return out;
}

std::optional<Match> match_score(std::u32string_view query, std::string_view text) {
  // A fresh Matcher allocates its buffers per call; find() avoids that by keeping one for the
  // whole search.
  Matcher m;
  return m.match(query, text);
}

std::optional<Match> score_text(std::u32string_view query, std::string_view text) {
  Matcher m;
  return m.match(query, text, true);
}

std::vector<FinderItem> find(const Client& client, const RecentList& recent,
                             std::string_view query) {
  const std::u32string q = query_characters(query);
  Search search{client, q, {}, {}};
  const bool empty_query = q.empty();
  // Holds the alias of one channel at a time; the next alias request overwrites it.
  std::string alias_buffer;
  std::size_t candidates = 0;
  for (const ServerEntry& entry : client.servers) {
    // An upper bound, as a conversation or a user yields at most one item.
    candidates += entry.conversations.size() + entry.users.size();
  }
  search.out.reserve(candidates);

  for (const ServerEntry& entry : client.servers) {
    const bool connected = entry.connection == ServerEntry::Connection::Connected;
    // The recent list's entries of this server: conversation id and rank.
    std::vector<std::pair<std::int32_t, std::int32_t>> ranks;
    for (std::size_t k = 0; k < recent.size(); ++k) {
      if (recent[k].server_id == entry.id) {
        // `k` counts through the whole list, not this server's share. The newest entry gets 120,
        // the fourth 120 - 18 = 102.
        ranks.emplace_back(recent[k].conversation, 120 - 6 * static_cast<std::int32_t>(k));
      }
    }
    const auto recency = [&](std::int32_t conversation) -> std::optional<std::int32_t> {
      for (const auto& [id, score] : ranks) {
        if (id == conversation) return score;
      }
      return std::nullopt;
    };
    // Ids are compared within the selected server alone, so an equal conversation id on another
    // server does not count as open.
    const bool selected_here = client.selected_server && *client.selected_server == entry.id;
    const auto is_open = [&](std::int32_t conversation) {
      return selected_here && client.selected_conversation == conversation;
    };

    // Stays empty when there is no own session or its user is not in the list; the same-channel
    // bonus then does not apply.
    std::optional<std::uint32_t> own_channel;
    if (entry.own_session) {
      if (const auto me = entry.users.find(*entry.own_session); me != entry.users.end()) {
        own_channel = me->second.channel;
      }
    }

    // Sized by all conversations, which is at least the number of channels added.
    LabelMap labels(entry.conversations.size());
    for (const ConversationRecord& c : entry.conversations) {
      if (c.target.kind == Kind::Channel)
        labels.try_emplace(c.target.id, Label{&c.title, c.parent});
    }

    const auto conversation_prior = [&](const ConversationRecord& c) {
      const auto rank = recency(c.id);
      // With nothing typed, a conversation must be recent or have a nonzero unread count to be
      // listed.
      if (empty_query && !rank && c.unread == 0) return kExcluded;
      std::int32_t prior = rank.value_or(0);
      // has_unread outweighs a plain unread count, and the two do not add up. The newest
      // conversation, with has_unread set, on a connected server and currently open, gets 120 + 80
      // + 20 - 40 = 180.
      prior += c.has_unread ? 80 : (c.unread > 0 ? 40 : 0);
      if (connected) prior += 20;
      if (is_open(c.id)) prior -= 40;
      if (c.target.kind == Kind::Channel && own_channel && c.target.id == *own_channel) prior += 30;
      return prior;
    };

    // Filled only while connected, as it serves to drop conversations whose partner the people
    // loop lists.
    std::unordered_set<std::uint32_t> present_registered;
    if (connected) {
      for (const auto& [session, user] : entry.users) {
        if (user.registered_id) present_registered.insert(*user.registered_id);
      }
    }

    for (const ConversationRecord& c : entry.conversations) {
      if (c.target.kind == Kind::Channel) {
        // The alias is the path, a space and the title; with no path it is the title behind a
        // space, which matches nothing the title does not.
        const auto path_alias = [&]() -> std::optional<std::string_view> {
          alias_buffer.clear();
          append_path(alias_buffer, labels, c.target.id, false);
          if (alias_buffer.empty()) return std::nullopt;
          alias_buffer += ' ';
          alias_buffer += c.title;
          return alias_buffer;
        };
        search.offer(c.title, path_alias, conversation_prior(c), [&] {
          FinderItem item;
          item.server_id = entry.id;
          item.title = c.title;
          append_path(item.detail, labels, c.target.id, false);
          item.alias = item.detail + " " + c.title;
          item.item_kind = kChannelItem;
          item.item_id = c.id;
          item.unread = c.unread;
          return item;
        });
        continue;
      }
      // While connected, a present partner is offered as a person further down; skipping the
      // conversation here keeps the two from appearing side by side.
      if (connected) {
        if (c.target.kind == Kind::User) {
          const auto user = entry.users.find(c.target.id);
          // A session id alone does not prove it is the same person. If the stamps differ, the
          // conversation stays as its own item; without a stored peer the id is accepted.
          if (user != entry.users.end() && (!c.peer || c.peer->stamp == user->second.stamp)) {
            continue;
          }
        } else if (c.peer && c.peer->registered_id &&
                   present_registered.contains(*c.peer->registered_id)) {
          continue;
        }
      }
      std::string title;
      std::optional<std::string> alias;
      if (c.peer) {
        auto [shown, second] = names::display_name(*c.peer, client.nicknames);
        title = std::move(shown);
        if (!second.empty()) alias = std::move(second);
      } else {
        title = strip_at_prefixes(c.title);
      }
      // Returns a view into the local `alias`, which lives past the offer call.
      const auto conversation_alias = [&]() -> std::optional<std::string_view> { return alias; };
      search.offer(title, conversation_alias, conversation_prior(c), [&] {
        FinderItem item;
        item.server_id = entry.id;
        item.title = title;
        item.detail = "Direct conversation";
        item.alias = alias;
        item.item_kind = kDirectItem;
        item.item_id = c.id;
        item.unread = c.unread;
        return item;
      });
    }

    // People are listed for connected servers only.
    if (!connected) continue;
    // The conversations a present user may have with us: by registered id and by session.
    std::unordered_map<std::uint32_t, std::size_t> by_registered;
    std::vector<std::pair<std::uint32_t, std::size_t>> by_session;
    for (std::size_t i = 0; i < entry.conversations.size(); ++i) {
      const ConversationRecord& c = entry.conversations[i];
      if (c.target.kind == Kind::Server && c.peer && c.peer->registered_id) {
        // Keeps the first conversation for a registered id; later ones with the same id are
        // ignored.
        by_registered.try_emplace(*c.peer->registered_id, i);
      } else if (c.target.kind == Kind::User) {
        by_session.emplace_back(c.target.id, i);
      }
    }
    // Pairs sort by session and then by index, which equal_range needs and which puts the lowest
    // index first within a session.
    std::ranges::sort(by_session);
    for (const auto& [session, user] : entry.users) {
      if (entry.own_session && *entry.own_session == session) continue;
      std::optional<std::size_t> direct;
      if (user.registered_id) {
        if (const auto it = by_registered.find(*user.registered_id); it != by_registered.end()) {
          direct = it->second;
        }
      }
      const auto mine = std::ranges::equal_range(by_session, session, {},
                                                 &std::pair<std::uint32_t, std::size_t>::first);
      for (const auto& [s, i] : mine) {
        const ConversationRecord& c = entry.conversations[i];
        if (!c.peer || c.peer->stamp == user.stamp) {
          // If both the registered id and the session lead to a conversation, the one earlier in
          // the list wins. The loop can stop here because indices rise within a session.
          if (!direct || i < *direct) direct = i;
          break;
        }
      }
      const ConversationRecord* conv = direct ? &entry.conversations[*direct] : nullptr;
      // The base for a person without a conversation equals the connected bonus in
      // conversation_prior.
      std::int32_t prior = 20;
      if (conv) {
        const auto rank = recency(conv->id);
        if (empty_query && !rank && conv->unread == 0) prior = kExcluded;
        if (prior != kExcluded) {
          // The values 100, 60 and 20 are conversation_prior's 80, 40 and 0 with the connected
          // bonus of 20 included, so people and conversations rank on one scale.
          prior = rank.value_or(0) + (conv->has_unread ? 100 : (conv->unread > 0 ? 60 : 20));
          if (is_open(conv->id)) prior -= 40;
        }
      } else if (empty_query) {
        prior = kExcluded;
      }
      // The mark is recognised by equality, so adding a bonus to it would turn an excluded person
      // into a listed one.
      if (prior != kExcluded) {
        if (entry.marked_sessions.contains(session)) prior += 20;
        if (own_channel && user.channel == *own_channel) prior += 30;
      }
      // The user's own name becomes the alias only when something else is shown, so a person can
      // be found by either.
      const std::string& shown = names::nickname_or_name(user, client.nicknames);
      const std::optional<std::string_view> alias =
          shown != user.name ? std::optional<std::string_view>(user.name) : std::nullopt;
      const auto person_alias = [&] { return alias; };
      search.offer(shown, person_alias, prior, [&] {
        FinderItem item;
        item.server_id = entry.id;
        item.title = shown;
        item.detail = "in ";
        const std::size_t before = item.detail.size();
        append_path(item.detail, labels, user.channel, true);
        // No path was added, as happens in a top-level channel; its own name is then used, giving
        // for example "in Root".
        if (item.detail.size() == before) {
          if (const Label* label = labels.find(user.channel)) item.detail += *label->name;
        }
        if (alias) item.alias = std::string(*alias);
        item.item_kind = kPersonItem;
        // For people this is the session, for the other kinds the conversation id, so item_kind
        // must be read before item_id.
        item.item_id = static_cast<std::int32_t>(session);
        item.unread = conv ? conv->unread : 0;
        return item;
      });
    }
  }

  // Sorting places, not the items, keeps the sort cheap.
  std::vector<std::uint32_t> order(search.out.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Higher scores come first, then titles in byte order. Items equal in both keep the order in
  // which they were offered.
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) {
    const FinderItem& x = search.out[a];
    const FinderItem& y = search.out[b];
    if (x.score != y.score) return x.score > y.score;
    return x.title < y.title;
  });
  std::vector<FinderItem> sorted;
  sorted.reserve(order.size());
  // `order` holds each index once, so no item is moved from twice.
  for (std::uint32_t i : order) sorted.push_back(std::move(search.out[i]));
  return sorted;
}

// Reopening an entry moves it to the front instead of listing it twice: opening C in A, B, C gives
// C, A, B. `opened` is a copy, so changing the list cannot disturb it.
void remember_recent(RecentList& recent, RecentEntry opened) {
  std::erase(recent, opened);
  recent.insert(recent.begin(), std::move(opened));
  // The cut comes after the insertion and drops the oldest entry.
  if (recent.size() > kMaxRecent) recent.resize(kMaxRecent);
}

}  // namespace marvek::client::finder
