/*
 * Checks the message search against clients built by hand: which servers a scope covers, how hits
 * become labelled rows, where snippets are cut, and how a hit is found again. Small builders make
 * servers, conversations, users and stored messages with just the fields the search reads. Several
 * tests keep a reference to a server inside the client's vector, so no further server may be added
 * while that reference is in use.
 */
#include "client/search/messages.hpp"

#include <gtest/gtest.h>

#include "client/events/dispatch.hpp"

namespace marvek::client::search {
namespace {

using client::ConversationRecord;
using client::ConversationTarget;
using client::ServerEntry;
using client::UserRecord;
using ipc::records::StoredMessage;

// The storage key depends on the bookmark: two servers built with the same host get the same key,
// whatever their ids.
ServerEntry server(std::string id, std::string host) {
  ServerEntry e;
  e.id = std::move(id);
  e.name = "Server " + e.id;
  e.bookmark.host = std::move(host);
  e.bookmark.port = 64738;
  return e;
}

ConversationRecord conversation(std::int32_t id, ConversationTarget target, std::string key,
                                std::string title) {
  ConversationRecord c;
  c.id = id;
  c.target = target;
  c.key = std::move(key);
  c.title = std::move(title);
  return c;
}

UserRecord user(std::uint32_t session, std::string name, std::optional<std::string> hash) {
  UserRecord u;
  u.session = session;
  u.name = std::move(name);
  u.hash = std::move(hash);
  return u;
}

// The local id is 77 and the time 1000 in each message. With neither a sequence nor a format, the
// body is treated as markup.
StoredMessage hit(std::string server, std::string channel, std::string author, std::string body,
                  std::optional<std::int64_t> seq = std::nullopt,
                  std::optional<std::uint8_t> format = std::nullopt) {
  StoredMessage m;
  m.id = 77;
  m.message = {
      std::move(server), std::move(channel), std::move(author), 1'000, std::move(body), format,
      std::nullopt};
  m.seq = seq;
  return m;
}

TEST(SearchScopes, ServersConversationAndLimits) {
  Client c;
  // Fills the client exactly to the limit, with distinct hosts, so that one more server below tips
  // it over.
  for (int i = 0; i < 64; ++i) {
    c.servers.push_back(server(std::to_string(i), "h" + std::to_string(i) + ".example"));
  }
  c.servers[0].conversations.push_back(
      conversation(5, ConversationTarget::channel(5), "channel:5", "Five"));
  const std::string key0 = *client::storage_server_key(c.servers[0]);

  auto all = start_server_search(c, {"0", 0}, kScopeAllServers);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->servers.size(), 64u);
  EXPECT_EQ(start_server_search(c, {"0", 0}, 200)->servers.size(), 64u);  // any other byte
  EXPECT_EQ(start_server_search(c, {"0", 0}, kScopeServer), (SearchScope{{key0}, std::nullopt}));
  // The selection names the conversation by number, while the scope carries its key.
  EXPECT_EQ(start_server_search(c, {"0", 5}, kScopeConversation),
            (SearchScope{{key0}, "channel:5"}));

  // The server has a key, but no conversation 6 exists, so the search is refused and not widened
  // to the whole server.
  EXPECT_EQ(start_server_search(c, {"0", 6}, kScopeConversation).error(), kNoHistoryKey);
  // The selected server is looked up first, even though this scope does not use it.
  EXPECT_EQ(start_server_search(c, {"gone", 0}, kScopeAllServers).error(), kNoHistoryKey);
  // The 65th key arrives when 64 are held, which refuses the search as a whole.
  c.servers.push_back(server("64", "one-more.example"));
  EXPECT_EQ(start_server_search(c, {"0", 0}, kScopeAllServers).error(), kTooManyServers);
}

TEST(SearchRows, LabelsAuthorsAndUnknownServers) {
  Client c;
  c.servers.push_back(server("a", "same.example"));
  c.servers.push_back(server("b", "other.example"));
  c.servers.push_back(server("a2", "same.example"));  // the same history key as "a"
  // Conversations and users are added to this entry alone, so the labels below also prove that
  // "a2" and not "a" answers for the shared key.
  ServerEntry& later = c.servers[2];
  later.conversations.push_back(
      conversation(1, ConversationTarget::channel(1), "channel:1", "Lobby"));
  ConversationRecord with_peer =
      conversation(-1, ConversationTarget::user(4), "direct:h4", "@ someone");
  // This peer is not added to the server's users, so the author can be found only through the
  // conversation. Its title "@ someone" must give way to the nickname.
  with_peer.peer = user(4, "dora", "h4");
  later.conversations.push_back(with_peer);
  ConversationRecord plain =
      conversation(-2, ConversationTarget::user(5), "direct:h5", "@ Earlier name");
  // Nicknames are looked up by hash, so a peer without one keeps the plain name.
  plain.peer = user(5, "eve", std::nullopt);
  later.conversations.push_back(plain);
  later.conversations.push_back(
      conversation(-3, ConversationTarget::user(6), "direct:h6", "@ untitled"));
  // Found by name among the users and then shown by the nickname of hash h9.
  later.users[9] = user(9, "sam", "h9");
  c.nicknames = {{"h4", "Dee"}, {"h9", "Sammy"}};
  const std::string key = *client::storage_server_key(later);

  // One hit for each kind of label. The third from last has a direct key with no conversation, the
  // next lacks the colon and so counts as a channel, and the last names an unknown server and
  // gives no row.
  const std::vector<StoredMessage> hits = {
      hit(key, "channel:1", "sam", "hello"),
      hit(key, "direct:h4", "dora", "hi"),
      hit(key, "direct:h5", "eve", "yo"),
      hit(key, "direct:h6", "x", "x"),
      hit(key, "direct:gone", "ann", "old"),
      hit(key, "direct", "ann", "old"),
      hit("no-such-server", "channel:1", "sam", "dropped"),
  };
  const auto rows = local_matches(c, hits, "hello");
  ASSERT_EQ(rows.size(), 6u);
  std::vector<std::pair<std::string, std::string>> labels;
  for (const auto& r : rows) labels.emplace_back(r.conversation_label, r.author);
  EXPECT_EQ(labels, (std::vector<std::pair<std::string, std::string>>{
                        {"#Lobby", "Sammy"},
                        {"@ Dee", "Dee"},  // the stored peer names the author
                        {"@ eve", "eve"},
                        {"@ untitled", "x"},
                        {"Earlier direct conversation", "ann"},
                        {"Earlier channel", "ann"}}));
  EXPECT_EQ(rows[0].server_id, "a2");
  EXPECT_EQ(rows[0].server_name, "Server a2");
  // The match covers the whole body, so nothing is cut and no "…" shifts the offsets.
  EXPECT_EQ(rows[0].snippet, (Snippet{"hello", {{0, 5}}}));
  EXPECT_EQ(rows[0].local_id, 77);
  EXPECT_EQ(rows[0].observed_ms, 1'000);
}

TEST(SearchRows, SnippetsShowTheTextTheLiveMessageShowed) {
  Client c;
  c.servers.push_back(server("a", "a.example"));
  const std::string key = *client::storage_server_key(c.servers[0]);
  // The plain text has 70 letters, a space, then "kept for later" with the match at 80. The window
  // would begin at 20 and moves past the space at 70 to 71, so the highlight starts at 80 - 71 + 3
  // = 12.
  const std::string long_markup = "<p>" + std::string(70, 'x') + " kept for <b>later</b></p>";
  // The expected offsets count bytes of the plain text. A no-break space or a line break from the
  // markup becomes one space, while tags in a Markdown body stay as written.
  const struct {
    const char* what;
    StoredMessage hit;
    Snippet expected;
  } cases[] = {
      {"markup of a plain server (no format, no seq)",
       hit(key, "1", "ann", "kept&nbsp;for <b>later</b> &amp; <i>more</i>"),
       {"kept for later & more", {{9, 14}}}},
      {"markup an extension server numbered",
       hit(key, "1", "ann", "kept for<br>the <b>later</b> one", 4, ipc::records::kMarkupBody),
       {"kept for the later one", {{13, 18}}}},
      {"markup cut before the match",
       hit(key, "1", "ann", long_markup),
       {"\u2026kept for later", {{12, 17}}}},
      {"Markdown with a format",
       hit(key, "1", "ann", "**later** <b>", 4, ipc::records::kMarkdownBody),
       {"**later** <b>", {{2, 7}}}},
      {"Markdown by the seq rule",
       hit(key, "1", "ann", "`later` <b>", 4),
       {"`later` <b>", {{1, 6}}}},
  };
  for (const auto& t : cases) {
    // Goes through local_matches and not snippet alone, so the choice between markup and Markdown
    // is tested too.
    const auto rows = local_matches(c, std::vector{t.hit}, "later");
    ASSERT_EQ(rows.size(), 1u) << t.what;
    EXPECT_EQ(rows[0].snippet, t.expected) << t.what;
  }
}

TEST(SearchSnippet, WindowAroundTheFirstMatch) {
  const auto query = core::search::parse_query("needle");
  // 29 + 1 + 29 + 1 bytes, which puts a word appended to it at byte 60, exactly the lead.
  const std::string words_60 = std::string(29, 'a') + " " + std::string(29, 'b') + " ";
  // A match at byte 60 keeps the start.
  const Snippet at60 = snippet(words_60 + "needle", query);
  EXPECT_FALSE(at60.text.starts_with("\u2026"));
  EXPECT_EQ(at60.highlights, (std::vector<core::search::MatchRange>{{60, 66}}));
  // At 61 the start moves to just after the first space from byte 1 on.
  const Snippet at61 = snippet("x" + words_60 + "needle", query);
  EXPECT_EQ(at61.text, "\u2026" + std::string(29, 'b') + " needle");
  const std::size_t start = 31;
  // The 3 is the length of "…" in bytes, which gives 33 to 39.
  EXPECT_EQ(at61.highlights,
            (std::vector<core::search::MatchRange>{{61 - start + 3, 67 - start + 3}}));

  // 500 bytes with one match at 10: cut at the last space before byte 240.
  std::string body = "012345678 needle";
  while (body.size() < 500) body += " word";
  // The loop ends at 501 bytes, so this trims the last word by one.
  body.resize(500);
  const Snippet cut = snippet(body, query);
  // Mirrors the search back from end - 1. Spaces lie at 16, 21 and so on, so the last one in the
  // window is at 236 and the text is cut there.
  const std::size_t space = body.rfind(' ', 239);
  EXPECT_EQ(cut.text, body.substr(0, space) + "\u2026");
  EXPECT_EQ(cut.highlights, (std::vector<core::search::MatchRange>{{10, 16}}));

  // White space runs become one space, in the text and in the offsets.
  EXPECT_EQ(snippet("  a \t\n\n b\u00a0 needle ", query), (Snippet{"a b needle", {{4, 10}}}));
  // No match: the start of the body.
  EXPECT_EQ(snippet("nothing here", query), (Snippet{"nothing here", {}}));
}

TEST(SearchHits, LocateAndReveal) {
  Client c;
  ServerEntry& e = c.servers.emplace_back(server("a", "h.example"));
  e.history = true;
  ConversationRecord channel = conversation(1, ConversationTarget::channel(1), "channel:1", "L");
  // Together with the history flag, this id makes the channel's hits go by sequence number.
  channel.server_conversation_id = client::ConversationId{};
  e.conversations.push_back(channel);
  ConversationRecord direct = conversation(-1, ConversationTarget::user(4), "direct:h4", "@ d");
  // The same id on a direct conversation must make no difference, as its kind keeps it on the
  // local history.
  direct.server_conversation_id = client::ConversationId{};
  e.conversations.push_back(direct);
  e.users[8] = user(8, "hank", "h8");

  EXPECT_EQ(locate_hit(c, 0, "channel:1", 77, std::nullopt),
            HitLocation(hit::Unavailable{kNotInServerHistory}));
  EXPECT_EQ(locate_hit(c, 0, "channel:1", 77, 5), HitLocation(hit::Conversation{0, 5, 5}));
  // The same hit without a sequence that the channel refused is accepted here, with the local id
  // as both anchor and row.
  EXPECT_EQ(locate_hit(c, 0, "direct:h4", 77, std::nullopt),
            HitLocation(hit::Conversation{1, 77, 77}));
  // No conversation has this key, but user 8 has the hash, so the person is returned and the
  // sequence number plays no part.
  EXPECT_EQ(locate_hit(c, 0, "direct:h8", 77, 5), HitLocation(hit::Person{8}));
  EXPECT_EQ(locate_hit(c, 0, "direct:h9", 77, 5), HitLocation(hit::Unavailable{kPersonOffline}));
  // Index 1 is past the only server; this is answered before the key is looked at.
  EXPECT_EQ(locate_hit(c, 1, "channel:1", 77, 5), HitLocation(hit::Unavailable{kPersonOffline}));
  // A channel the model does not hold: removed while connected, unknown until connected.
  EXPECT_EQ(locate_hit(c, 0, "channel:9", 77, 5), HitLocation(hit::Unavailable{kConnectToOpen}));
  e.connection = ServerEntry::Connection::Connected;
  EXPECT_EQ(locate_hit(c, 0, "channel:9", 77, 5), HitLocation(hit::Unavailable{kChannelGone}));
  // Once the server keeps no history, the channel's hit without a sequence opens by its local id.
  e.history = false;
  EXPECT_EQ(locate_hit(c, 0, "channel:1", 77, std::nullopt),
            HitLocation(hit::Conversation{0, 77, 77}));

  timeline::MessageRow row;
  row.seq = 77;
  row.message_id = 77;  // a server-history row is addressed by its sequence number
  c.servers[0].conversations[1].rows.push_back(row);
  EXPECT_EQ(reveal_hit(c, 0, hit::Conversation{1, 77, 77}), (HitReveal{true, std::nullopt}));
  EXPECT_FALSE(c.follow_newest);
  // Not loaded: the page around it is asked for, and without a runtime that is refused.
  c.follow_newest = true;
  // Row 78 is not among the rows, so a request is tried; the place itself is valid, since index 1
  // exists.
  const HitReveal asked = reveal_hit(c, 0, hit::Conversation{1, 78, 78});
  EXPECT_FALSE(asked.loaded);
  EXPECT_TRUE(asked.request_refusal.has_value());
  EXPECT_FALSE(c.follow_newest);
  // A refused request must not leave the conversation marked as loading.
  EXPECT_FALSE(c.servers[0].conversations[1].history_requesting);
}

TEST(SearchHits, ALoadedRowOfTheLocalHistoryIsFoundByItsLocalId) {
  Client c;
  ServerEntry& e = c.servers.emplace_back(server("a", "h.example"));
  e.conversations.push_back(conversation(1, ConversationTarget::channel(1), "channel:1", "L"));
  // As the local history hands it over: no sequence number, addressed by its local id.
  timeline::MessageRow stored;
  stored.message_id = 12;
  // Differs from message_id on purpose: the row can be found only through message_id, which is
  // what reveal_hit compares.
  stored.local_id = 3;
  e.conversations[0].rows.push_back(stored);

  const HitLocation location = locate_hit(c, 0, "channel:1", 12, std::nullopt);
  ASSERT_EQ(location, HitLocation(hit::Conversation{0, 12, 12}));
  EXPECT_EQ(reveal_hit(c, 0, std::get<hit::Conversation>(location)),
            (HitReveal{true, std::nullopt}));
  // A row that is already loaded must not start a request.
  EXPECT_FALSE(c.servers[0].conversations[0].history_requesting);
}

// Where the server keeps no history (offline, say), a hit with a sequence number is asked for
// around its local id but found by its sequence number, the id its row carries; another row whose
// sequence number equals the hit's local id is not it.
TEST(SearchHits, AStoredHitWithASequenceIsFoundByItWhereTheServerKeepsNoHistory) {
  Client c;
  ServerEntry& e = c.servers.emplace_back(server("a", "h.example"));
  e.history = false;
  e.conversations.push_back(conversation(1, ConversationTarget::channel(1), "channel:1", "L"));
  timeline::MessageRow other;
  // This sequence equals the local id of the hit below, so a search by the anchor would stop at
  // the wrong row.
  other.seq = 7;
  other.message_id = 7;
  e.conversations[0].rows.push_back(other);

  const HitLocation location = locate_hit(c, 0, "channel:1", 7, 40);
  // The local id 7 is the anchor and the sequence 40 is the row.
  ASSERT_EQ(location, HitLocation(hit::Conversation{0, 7, 40}));
  const HitReveal missing = reveal_hit(c, 0, std::get<hit::Conversation>(location));
  EXPECT_FALSE(missing.loaded) << "the row with sequence 7 is another message";

  // With row 40 present, the same location is now found without being worked out again.
  timeline::MessageRow hit;
  hit.seq = 40;
  hit.message_id = 40;
  c.servers[0].conversations[0].rows.push_back(hit);
  EXPECT_EQ(reveal_hit(c, 0, std::get<hit::Conversation>(location)),
            (HitReveal{true, std::nullopt}));
}

}  // namespace
}  // namespace marvek::client::search
