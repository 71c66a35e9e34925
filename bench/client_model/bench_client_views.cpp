// The views the client model derives on every use. The quick finder's keystroke over 8 servers
// with 4,000 users and channels against one lower-cased substring test per title; the channel
// sidebar's rows of 1,000 channels (and a user per four channels) against sorting the same
// channel conversations by position and id.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "client/finder/finder.hpp"
#include "client/tree/tree.hpp"

namespace {

using marvek::client::client::Client;
using marvek::client::client::ConversationRecord;
using marvek::client::client::ConversationTarget;
using marvek::client::client::ServerEntry;

constexpr const char* kWords[] = {"General", "Lobby",  "Gaming", "Music",  "Study", "Raid",
                                  "Chill",   "Voice",  "Team",   "Red",    "Blue",  "AFK",
                                  "Support", "Events", "Movie",  "Lounge", "Dev",   "Art"};
constexpr std::size_t kWordCount = std::size(kWords);

// Two independent draws, which may be the same word, and then the index, which keeps names
// distinct within one call series. One word of the 18 contains "gam", so about 1 - (17/18)², or 11
// %, of the names match the query used below.
std::string name(std::mt19937& rng, std::size_t i) {
  return std::string(kWords[rng() % kWordCount]) + " " + kWords[rng() % kWordCount] + " " +
         std::to_string(i);
}

// A server of `channels` channels, each under one of the first eighth of the earlier ones (a
// bushy tree three or four levels deep, like categories of rooms), and `users` users spread
// over them.
ServerEntry server(std::mt19937& rng, std::size_t index, std::size_t channels, std::size_t users) {
  ServerEntry e;
  e.id = "server-" + std::to_string(index);
  e.connection = ServerEntry::Connection::Connected;
  for (std::size_t i = 0; i < channels; ++i) {
    ConversationRecord c;
    c.id = static_cast<std::int32_t>(i);
    c.target = ConversationTarget::channel(static_cast<std::uint32_t>(i));
    // The root keeps no parent, and channels 1 to 8 go directly under it. A later channel picks an
    // id from 0 to i / 8, so channel 80 lands under one of 0 to 10. The parent is thus an earlier
    // channel, and the tree cannot contain a cycle.
    if (i > 0) c.parent = static_cast<std::uint32_t>(i < 9 ? 0 : rng() % (i / 8 + 1));
    c.title = i == 0 ? "Root" : name(rng, i);
    // With four possible positions many siblings tie, so the id has to settle their order.
    c.position = static_cast<std::int32_t>(rng() % 4);
    e.conversations.push_back(std::move(c));
  }
  for (std::size_t u = 0; u < users; ++u) {
    auto& user = e.users[static_cast<std::uint32_t>(u + 1)];
    user.session = static_cast<std::uint32_t>(u + 1);
    user.name = name(rng, u);
    user.channel = static_cast<std::uint32_t>(rng() % channels);
    user.stamp = u + 1;
  }
  // Sessions are numbered from 1, so this is the first user; it names somebody only if `users` is
  // at least 1.
  e.own_session = 1;
  return e;
}

// `total` counts channels and users together: 4,000 gives 500 per server, 250 of each. The fixed
// seed gives the finder and its baseline the same titles, while the one generator running through
// all servers makes their contents differ.
Client finder_client(std::size_t total) {
  std::mt19937 rng(7);
  Client c;
  const std::size_t per_server = total / 8;
  for (std::size_t s = 0; s < 8; ++s) {
    c.servers.push_back(server(rng, s, per_server / 2, per_server / 2));
  }
  return c;
}

void BM_Find(benchmark::State& state) {
  const Client client = finder_client(static_cast<std::size_t>(state.range(0)));
  const marvek::client::finder::RecentList recent = {{"server-0", 3}, {"server-1", 9}};
  std::size_t found = 0;
  for (auto _ : state) {
    auto items = marvek::client::finder::find(client, recent, "gam");
    found = items.size();
    benchmark::DoNotOptimize(items.data());
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_Find)->Arg(4'000);

// The pointers are gathered before the timed loop, so only the scan is measured. They stay valid
// because the client is const and outlives the loop.
void BM_ScanTitles_Baseline(benchmark::State& state) {
  const Client client = finder_client(static_cast<std::size_t>(state.range(0)));
  std::vector<const std::string*> titles;
  for (const auto& e : client.servers) {
    for (const auto& c : e.conversations) titles.push_back(&c.title);
    for (const auto& [session, user] : e.users) titles.push_back(&user.name);
  }
  std::size_t hits = 0;
  for (auto _ : state) {
    // Reset on each pass, so that the counter reports the matches of one scan and not their sum
    // over the run.
    hits = 0;
    for (const std::string* t : titles) {
      hits += marvek::unicode::to_lower(*t).find("gam") != std::string::npos;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["found"] = static_cast<double>(hits);
}
BENCHMARK(BM_ScanTitles_Baseline)->Arg(4'000);

ServerEntry tree_server(std::size_t channels) {
  std::mt19937 rng(11);
  ServerEntry e = server(rng, 0, channels, channels / 4);
  marvek::client::tree::sort_conversations(e);
  return e;
}

void BM_BuildChannelTree(benchmark::State& state) {
  ServerEntry e = tree_server(static_cast<std::size_t>(state.range(0)));
  // Opens every third conversation by its place in the sorted list, which mixes open and closed
  // channels: 334 of 1,000. The map is keyed by the channel id, which after sorting differs from
  // the index.
  for (std::size_t i = 0; i < e.conversations.size(); i += 3) {
    e.expanded[e.conversations[i].target.id] = true;
  }
  for (auto _ : state) {
    auto rows = marvek::client::tree::build_channel_tree(e);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_BuildChannelTree)->Arg(1'000);

void BM_SortChannels_Baseline(benchmark::State& state) {
  const ServerEntry e = tree_server(static_cast<std::size_t>(state.range(0)));
  std::vector<const ConversationRecord*> list;
  for (const auto& c : e.conversations) list.push_back(&c);
  for (auto _ : state) {
    // Each pass sorts a fresh copy of the pointers; sorting `list` itself would give every pass
    // after the first an already sorted input. The copy is part of the measured time.
    std::vector<const ConversationRecord*> order = list;
    std::ranges::sort(order, [](const ConversationRecord* a, const ConversationRecord* b) {
      // The id makes this a total order, so the result is fixed although the sort is not stable.
      return std::tie(a->position, a->id) < std::tie(b->position, b->id);
    });
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(BM_SortChannels_Baseline)->Arg(1'000);

}  // namespace

BENCHMARK_MAIN();
