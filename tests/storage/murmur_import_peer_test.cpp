// Import mode on databases that a real mumble-server wrote: the worker confines itself with the
// real Landlock, reads the file that murmurd left, and writes every record as a frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "build_paths.hpp"
#include "storage/landlock/import.hpp"
#include "storage/murmur/fixture_test.hpp"
#include "support/mumble_server.hpp"
#include "support/temp_dir.hpp"
#include "worker_runs.hpp"

namespace marvek::storage::testing {
namespace {

using marvek::testing::TempDir;
using namespace murmur;

// Splits the worker's whole stdout into frames: a four-byte big-endian length, then that many
// payload bytes. For example, the prefix 00 00 01 02 gives n = 258, so the next prefix is looked
// for 262 bytes further on.
std::vector<ipc::framing::DecodedFrame<MurmurRecord>> records(const Bytes& out) {
  std::vector<ipc::framing::DecodedFrame<MurmurRecord>> all;
  std::size_t at = 0;
  while (at + 4 <= out.size()) {
    const std::size_t n = (std::size_t{out[at]} << 24) | (std::size_t{out[at + 1]} << 16) |
                          (std::size_t{out[at + 2]} << 8) | out[at + 3];
    // A length that reaches past the end leaves `at` on its own prefix, so the size check after
    // the loop reports the cut. One to three stray bytes at the end are caught there too, because
    // the loop needs four to go on.
    if (at + 4 + n > out.size()) break;
    auto frame = ipc::framing::decode_frame<MurmurRecord>(ByteView(out).subspan(at + 4, n));
    EXPECT_TRUE(frame) << frame.error().debug();
    // A frame that does not decode fails the test but is left out of the result, and `at` still
    // moves on, so the frames after it are decoded as well. Callers may then see fewer frames than
    // were written.
    if (frame) all.push_back(std::move(*frame));
    at += 4 + n;
  }
  EXPECT_EQ(at, out.size()) << "a cut record frame";
  return all;
}

// The record expected at the head of the stream, also when the import itself goes on to fail.
const Notes kNotice{{std::string(landlock::kConfinedNotice)}};

// Joins the items of every frame of kind K in stream order, since one kind may be spread over
// several frames. Frames of other kinds are skipped, and no frame of kind K gives an empty vector.
template <class K>
std::vector<typename K::value_type> all_of(
    const std::vector<ipc::framing::DecodedFrame<MurmurRecord>>& frames) {
  std::vector<typename K::value_type> items;
  for (const auto& f : frames) {
    if (const auto* k = std::get_if<K>(&f.message.kind)) {
      items.insert(items.end(), k->items.begin(), k->items.end());
    }
  }
  return items;
}

// Encodes the expected texture on its own, so the test does not lean on the encoder it is
// checking. Padding matters here: 1024 bytes are 341 full groups and one byte over.
std::string base64_of(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      // Missing bytes count as zero, so v always holds 24 bits and the shifts below stay the same
      // for a short group.
      v = (v << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // A group of n bytes fills n + 1 characters and '=' takes the rest. A lone last byte 0xFF
      // makes v = 0xFF0000, whose first two sextets are 63 and 48, giving "/w==".
      out += j <= n ? kAlphabet[(v >> (18 - 6 * j)) & 0x3F] : '=';
    }
  }
  return out;
}

// A murmurd-written database with a second virtual server that our Ice script filled.
struct FilledServer {
  // Null when the server did not start; the test has to check this before it uses the other
  // fields.
  std::unique_ptr<test::MumbleServer> server;
  // The id the fill script printed, or 0 if it printed nothing.
  std::int64_t second = 0;
  std::string database;
};

// Starts a server, has the script fill it over Ice, then stops it and hands over the path of its
// database.
FilledServer fill_a_server() {
  FilledServer filled;
  std::string error;
  filled.server = test::MumbleServer::start({}, error, "ice-write-secret");
  if (!filled.server) {
    // ASSERT macros return without a value and so cannot be used in a function that returns one;
    // the failure is recorded here and the caller stops on the null server.
    ADD_FAILURE() << error;
    return filled;
  }
  const std::string script =
      std::string(MARVEK_SOURCE_DIR) + "/tests/storage/murmur/fill_server.py";
  const Outcome o = run_worker(
      {"/usr/bin/python3", script, std::to_string(filled.server->ice_port()), "ice-write-secret"});
  EXPECT_EQ(o.status, 0) << text(o.err) << filled.server->log();
  std::istringstream lines(text(o.out));
  for (std::string line; std::getline(lines, line);) {
    // The last line that is not empty wins. Text that is no number makes stoll throw, which fails
    // the test.
    if (!line.empty()) filled.second = std::stoll(line);
  }
  // Stopped before the path is handed out, so the import does not read a file the server is still
  // writing.
  filled.server->stop();
  filled.database = filled.server->database_path();
  return filled;
}

TEST(MurmurImport, ARealMurmurDatabaseImportsWhole) {
  const FilledServer filled = fill_a_server();
  ASSERT_TRUE(filled.server);
  ASSERT_EQ(filled.second, 2);
  const auto folder = std::filesystem::path(filled.database).parent_path();
  // Counted before the import and compared after it, so a journal or other side file left in the
  // folder shows up as a changed count.
  const auto beside = std::distance(std::filesystem::directory_iterator(folder), {});

  const Outcome o =
      run_worker(plain({"--read-murmur", filled.database, "--murmur-server-id", "2"}));
  EXPECT_EQ(o.status, 0) << text(o.err);
  const auto frames = records(o.out);
  // Notice, Source and Done are the least a whole import can hold; this also makes the access to
  // frames[1] below valid.
  ASSERT_GE(frames.size(), 3u);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].request_id, i + 1);
  EXPECT_EQ(frames.front().message, MurmurRecord{kNotice});
  EXPECT_EQ(frames.back().message, MurmurRecord{Done{}});
  const auto* source = std::get_if<Source>(&frames[1].message.kind);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->schema, "legacy");
  EXPECT_GT(source->schema_version, 0);
  // Source lists both servers of the file, although only server 2 was asked for.
  EXPECT_EQ(source->server_ids, (std::vector<std::int64_t>{1, 2}));
  // The kinds follow the stream's order and never return to an earlier one; no reader notes.
  for (std::size_t i = 2; i + 1 < frames.size(); ++i) {
    // Equal neighbours are allowed because a long list may take several frames. The last pair
    // compared includes Done, so that must have the highest index of the stream.
    EXPECT_LE(frames[i].message.kind.index(), frames[i + 1].message.kind.index());
    EXPECT_NE(frames[i].message.kind.index(), kNotesIndex);
  }
  EXPECT_TRUE(all_of<Listeners>(frames).empty());

  const auto config = all_of<Config>(frames);
  EXPECT_NE(std::find(config.begin(), config.end(),
                      ConfigEntry{"welcometext", "Hello from the second server"}),
            config.end());
  EXPECT_NE(std::find(config.begin(), config.end(), ConfigEntry{"usersperchannel", "12"}),
            config.end());

  const auto channels = all_of<Channels>(frames);
  std::map<std::string, MurmurChannel> by_name;
  for (const auto& c : channels) by_name[c.name] = c;
  // Together with the five names required next, this count rules out duplicates, which the map
  // would have hidden by keeping only the last.
  ASSERT_EQ(channels.size(), 5u);
  ASSERT_TRUE(by_name.contains("Root") && by_name.contains("Lobby") && by_name.contains("Games") &&
              by_name.contains("Chess") && by_name.contains("Music"));
  EXPECT_EQ(by_name["Root"].id, 0);
  // Root has no parent at all; 0 would be wrong, since that is Root's own id.
  EXPECT_EQ(by_name["Root"].parent, std::nullopt);
  EXPECT_EQ(by_name["Lobby"].parent, 0);
  EXPECT_EQ(by_name["Games"].parent, by_name["Lobby"].id);
  EXPECT_EQ(by_name["Chess"].parent, by_name["Games"].id);
  EXPECT_EQ(by_name["Music"].parent, 0);
  EXPECT_EQ(by_name["Lobby"].property_0, "The lobby");
  EXPECT_EQ(by_name["Games"].property_0, "Games <b>here</b>");
  const std::int64_t lobby = by_name["Lobby"].id, games = by_name["Games"].id;

  // Each pair is stored with the smaller id first, so the direction of a link does not matter and
  // a link listed both ways counts once.
  std::set<std::pair<std::int64_t, std::int64_t>> links;
  for (const auto& l : all_of<Links>(frames))
    links.insert({std::min(l.a, l.b), std::max(l.a, l.b)});
  EXPECT_EQ(links,
            (std::set<std::pair<std::int64_t, std::int64_t>>{
                {std::min(lobby, by_name["Music"].id), std::max(lobby, by_name["Music"].id)},
                {std::min(lobby, by_name["Chess"].id), std::max(lobby, by_name["Chess"].id)}}));

  const auto users = all_of<Users>(frames);
  std::map<std::string, MurmurUser> user;
  for (const auto& u : users) user[u.name] = u;
  ASSERT_TRUE(user.contains("alice") && user.contains("bob") && user.contains("carol"));
  // 1024 bytes holding every byte value four times, so a reader that stops at a zero byte or
  // treats the picture as text gives a different result.
  std::string texture;
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 256; ++b) texture += static_cast<char>(b);
  }
  EXPECT_EQ(user["bob"].texture, base64_of(texture));
  EXPECT_EQ(user["alice"].texture, std::nullopt);
  EXPECT_EQ(user["bob"].user_property_2, "Bob's comment");
  EXPECT_TRUE(user["alice"].password_hash.has_value());
  // The ids are taken from the imported users, and the ACL and group checks below must refer to
  // the same ones.
  const std::int64_t alice = user["alice"].user_id, bob = user["bob"].user_id,
                     carol = user["carol"].user_id;

  std::vector<MurmurAcl> acls;
  // Only the rules of Games are kept, in stream order; the checks go by position, so a reordered
  // list fails.
  for (const auto& a : all_of<Acls>(frames)) {
    if (a.channel_id == games) acls.push_back(a);
  }
  ASSERT_EQ(acls.size(), 4u);
  EXPECT_EQ(acls[0].user_id, alice);
  // A rule for a user carries no group, not an empty name.
  EXPECT_EQ(acls[0].group, std::nullopt);
  EXPECT_EQ(acls[0].grant, 0x5);
  EXPECT_EQ(acls[0].revoke, 0x8);
  EXPECT_EQ(acls[1].group, "players");
  EXPECT_FALSE(acls[1].apply_sub);
  EXPECT_EQ(acls[2].group, "~sub");
  EXPECT_FALSE(acls[2].apply_here);
  EXPECT_EQ(acls[2].revoke, 0x2);
  EXPECT_EQ(acls[3].group, "!in");
  EXPECT_EQ(acls[3].revoke, 0x10);

  std::vector<MurmurGroup> groups;
  for (const auto& g : all_of<Groups>(frames)) {
    if (g.channel_id == games) groups.push_back(g);
  }
  // murmurd numbers the groups of one update, and stores their members, in its own hash order.
  std::sort(groups.begin(), groups.end(),
            [](const MurmurGroup& x, const MurmurGroup& y) { return x.name < y.name; });
  // Members are sorted to match the expected lists, which put the smaller of alice and bob first.
  for (auto& g : groups) {
    std::sort(g.add.begin(), g.add.end());
    std::sort(g.remove.begin(), g.remove.end());
  }
  EXPECT_EQ(
      groups,
      (std::vector<MurmurGroup>{
          {games, "players", true, true, {std::min(alice, bob), std::max(alice, bob)}, {carol}},
          {games, "refs", false, false, {carol}, {}}}));

  const auto bans = all_of<Bans>(frames);
  ASSERT_EQ(bans.size(), 2u);
  EXPECT_EQ(bans[0].address, "::ffff:192.0.2.7");
  // The mask counts bits of the IPv6 form: the mapped prefix takes 96, so 120 leaves 24 bits of
  // the IPv4 address.
  EXPECT_EQ(bans[0].mask, 120);
  EXPECT_EQ(bans[0].name, "mallory");
  EXPECT_EQ(bans[0].reason, "spam");
  EXPECT_EQ(bans[0].duration, 3600);
  EXPECT_EQ(bans[1].address, "2001:db8::42");
  EXPECT_EQ(bans[1].mask, 64);

  // The reader left nothing beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), beside);

  // A server that is not in the file: the notice, then the one Failed record.
  const Outcome missing =
      run_worker(plain({"--read-murmur", filled.database, "--murmur-server-id", "9"}));
  // A refused import exits with 1 and ends in Failed, with neither Source nor Done in the stream.
  EXPECT_EQ(missing.status, 1);
  const auto refused = records(missing.out);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].message, MurmurRecord{kNotice});
  EXPECT_EQ(refused[1].message,
            MurmurRecord{Failed{"virtual server 9 is not in this database (it has [1, 2])"}});
}

// No server id is passed here, and the rows of server 1 are the ones that come out, while Source
// still names both servers.
TEST(MurmurImport, A16GenerationFileImportsUnderTheRealConfinement) {
  TempDir dir;
  const auto path = dir / "murmur-1.6.sqlite";
  murmur::testing::write_database(
      path, std::string(murmur::testing::kTables16) +
                "INSERT INTO channels VALUES (1, 0, NULL, 'Root', 1), (1, 1, 0, 'Lobby', 0);"
                "INSERT INTO channel_listeners VALUES (1, 5, 1, 0.5, 1);"
                "INSERT INTO users VALUES (1, 5, 'eve', '$hash', 'salt', 8, 1, NULL, '2025');");
  const Outcome o = run_worker(plain({"--read-murmur", path.string()}));
  EXPECT_EQ(o.status, 0) << text(o.err);
  const auto frames = records(o.out);
  // Notice, Source, one frame each for channels, listeners and users, then Done: kinds without
  // rows send no frame.
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0].message, MurmurRecord{kNotice});
  EXPECT_EQ(frames[1].message, (MurmurRecord{Source{"1.6", 10, {1, 2}}}));
  EXPECT_EQ(all_of<Channels>(frames).size(), 2u);
  EXPECT_EQ(all_of<Listeners>(frames), (std::vector<MurmurListener>{{5, 1, 0.5, true}}));
  EXPECT_EQ(all_of<Users>(frames),
            (std::vector<MurmurUser>{{5, "eve", "$hash", "salt", 8, 1, "2025", std::nullopt,
                                      std::nullopt, std::nullopt, false}}));
  EXPECT_EQ(frames.back().message, MurmurRecord{Done{}});
}

// Under the confinement SQLite cannot even open the journal, and counts it as hot all the same.
TEST(MurmurImport, AHotJournalFailsTheConfinedImport) {
  TempDir dir;
  const auto path = dir / "murmur.sqlite";
  murmur::testing::write_database(
      path, std::string(murmur::testing::kTables16) +
                "INSERT INTO users VALUES (1, 5, 'eve', NULL, NULL, NULL, NULL, NULL, NULL);");
  const auto crashed = dir / "crashed.sqlite";
  // The changed name would give away a read that ignored the journal, and 3000 rows of 100
  // characters make the open transaction touch many pages.
  murmur::testing::copy_mid_transaction(
      path,
      "UPDATE users SET user_name = 'UNCOMMITTED'; CREATE TABLE filler (a TEXT); WITH RECURSIVE "
      "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO filler SELECT "
      "printf('%0100d', i) FROM n;",
      crashed);
  const Outcome o = run_worker(plain({"--read-murmur", crashed.string()}));
  EXPECT_EQ(o.status, 1);
  const auto frames = records(o.out);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].message, MurmurRecord{kNotice});
  // 776 is SQLite's extended code SQLITE_READONLY_ROLLBACK, 8 + 3 * 256: a hot journal has to be
  // rolled back first, which a read-only connection cannot do.
  EXPECT_EQ(frames[1].message,
            MurmurRecord{Failed{"the database is damaged: error returned from database: (776) "
                                "attempt to write a readonly database"}});

  // The same file once rolled back imports under the same confinement.
  const Outcome clean = run_worker(plain({"--read-murmur", path.string()}));
  EXPECT_EQ(clean.status, 0) << text(clean.err);
  const auto imported = records(clean.out);
  ASSERT_FALSE(imported.empty());
  // Finding "eve" shows that the update from the open transaction did not stay in the file.
  EXPECT_EQ(all_of<Users>(imported).at(0).name, "eve");
  EXPECT_EQ(imported.back().message, MurmurRecord{Done{}});
}

// The same failure must reach the caller three ways: as exit status, as text on stderr and as the
// closing record. The notice still comes first.
TEST(MurmurImport, AMissingFileEndsWithTheReadersError) {
  TempDir dir;
  const std::string path = (dir / "missing.sqlite").string();
  const Outcome o = run_worker(plain({"--read-murmur", path}));
  EXPECT_EQ(o.status, 1);
  const std::string failure = "cannot read " + path + ": No such file or directory";
  EXPECT_EQ(text(o.err), "Error: \"" + failure + "\"\n");
  const auto frames = records(o.out);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].message, MurmurRecord{kNotice});
  EXPECT_EQ(frames[1].request_id, 2u);
  EXPECT_EQ(frames[1].message, MurmurRecord{Failed{failure}});
  // SQLite creates a missing file when it is opened with the default flags; the import must not
  // leave such an empty database behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite"));
}

}  // namespace
}  // namespace marvek::storage::testing
