#include "storage/murmur/stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <random>

#include "base/fd.hpp"
#include "base/files.hpp"
#include "storage/murmur/context.hpp"
#include "support/temp_dir.hpp"

namespace marvek::storage::murmur {
namespace {

// The records an emit was handed, and an optional failure from the n-th call on.
struct Captured {
  std::vector<MurmurRecord> records;
  std::size_t fail_at = SIZE_MAX;
  Emit emit() {
    return [this](const MurmurRecord& r) -> Result<void, std::string> {
      if (records.size() == fail_at) return fail(std::string("broken pipe"));
      records.push_back(r);
      return {};
    };
  }
};

std::string text_of(std::size_t n) { return std::string(n, 'x'); }

TEST(MurmurStream, EveryKindKeepsItsWireIndexAndFields) {
  using B = Bytes;
  EXPECT_EQ(ipc::framing::to_bytes(MurmurRecord{Source{"legacy", 7, {1, 2}}}).value(),
            (B{0, 6, 'l', 'e', 'g', 'a', 'c', 'y', 14, 2, 2, 4}));
  EXPECT_EQ(ipc::framing::to_bytes(MurmurRecord{Links{{{-1, 1}, {-64, 64}}}}).value(),
            (B{5, 2, 0x01, 0x02, 0x7F, 0x80, 0x01}));
  EXPECT_EQ(ipc::framing::to_bytes(MurmurRecord{Done{}}).value(), (B{10}));
  EXPECT_EQ(ipc::framing::to_bytes(MurmurRecord{Failed{"ab"}}).value(), (B{11, 2, 'a', 'b'}));
  MurmurListener listener{3, 4, 0.5, true};
  EXPECT_EQ(ipc::framing::to_bytes(MurmurRecord{Listeners{{listener}}}).value(),
            (B{7, 1, 6, 8, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 1}));
  EXPECT_FALSE(ipc::framing::from_bytes<MurmurRecord>(B{12}));

  const std::vector<MurmurRecord> all = {
      {Source{"1.6", 3, {1}}},
      {Config{{{"welcometext", "hi"}}}},
      {Channels{{{0, std::nullopt, "Root", true, "d", std::nullopt, "5"}}}},
      {Acls{{{1, 2, 3, "~sub", true, false, 0x10, 0x20}}}},
      {Groups{{{1, "admin", true, false, {1, 2}, {3}}}}},
      {Links{{{1, 2}}}},
      {Bans{{{"::1", 128, "n", "h", "r", "2024-01-01", 60}}}},
      {Listeners{{{1, 2, std::nullopt, false}}}},
      {Users{{{5, "bob", "p", "s", 1000, 3, "t", "c", "e", "AAE=", true}}}},
      {Notes{{"a", "b"}}},
      {Done{}},
      {Failed{"x"}}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto bytes = ipc::framing::to_bytes(all[i]).value();
    EXPECT_EQ(bytes.front(), i);
    EXPECT_EQ(bytes.size(), ipc::framing::encoded_size(all[i]));
    EXPECT_EQ(ipc::framing::from_bytes<MurmurRecord>(bytes).value(), all[i]);
    // The batches are cut by this charge: it is what decoding the record takes.
    ipc::framing::Decoder d(bytes);
    MurmurRecord decoded;
    ASSERT_TRUE(ipc::framing::decode(d, decoded));
    EXPECT_EQ(ipc::framing::decoded_charge(all[i]),
              ipc::framing::kMaxDecodedListBytes - d.list_allowance())
        << i;
  }
}

TEST(MurmurStream, TheSinkNumbersFramesAndRefusesOneOverTheLimit) {
  Pipe pipe = make_pipe().value();
  RecordSink sink(pipe.write.get());
  const Emit emit = sink.callable();
  EXPECT_TRUE(emit(MurmurRecord{Notes{{"one"}}}));
  EXPECT_TRUE(emit(MurmurRecord{Done{}}));
  // Frame header (version, id 3), kind, the count and the string length take 1+1+1+1+4 bytes.
  auto too_large = emit(MurmurRecord{Notes{{text_of(kRecordFrameLimit - 8 + 1)}}});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "worker frame exceeds its size limit");
  EXPECT_EQ(sink.last_id(), 3u);
  pipe.write.reset();
  for (std::uint64_t id : {1u, 2u}) {
    auto payload = ipc::framing::read_frame(pipe.read.get(), kRecordFrameLimit).value();
    auto frame = ipc::framing::decode_frame<MurmurRecord>(payload).value();
    EXPECT_EQ(frame.request_id, id);
  }
  EXPECT_FALSE(ipc::framing::read_frame(pipe.read.get(), kRecordFrameLimit));

  // The worker ignores SIGPIPE, so a closed output is an error it returns.
  ::signal(SIGPIPE, SIG_IGN);
  Pipe closed = make_pipe().value();
  closed.read.reset();
  RecordSink broken(closed.write.get());
  auto written = broken.emit(MurmurRecord{Done{}});
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
}

MurmurUser user_of_size(std::size_t size) {
  // user_id 0 (1 byte), the name (length varint and bytes), eight absent optionals (8), the
  // bool (1): the smallest user takes 11 bytes.
  MurmurUser user;
  const std::size_t rest = size - 10;
  const std::size_t prefix = ipc::framing::varint_size(rest);
  user.name = text_of(rest - prefix);
  if (ipc::framing::encoded_size(user.name) != rest) user.name.pop_back();
  return user;
}

TEST(MurmurStream, ListsAreSplitByEncodedSizeAndDecodedMemory) {
  const std::vector<MurmurUser> users = {user_of_size(1'500'000), user_of_size(2'694'304),
                                         user_of_size(11)};
  ASSERT_EQ(ipc::framing::encoded_size(users[0]), 1'500'000u);
  ASSERT_EQ(ipc::framing::encoded_size(users[1]), 2'694'304u);
  ASSERT_EQ(ipc::framing::encoded_size(users[2]), 11u);
  Captured got;
  ASSERT_TRUE(emit_batched(got.emit(), MurmurRecord{Users{users}}));
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(std::get<Users>(got.records[0].kind).items,
            (std::vector<MurmurUser>{users[0], users[1]}));
  EXPECT_EQ(std::get<Users>(got.records[1].kind).items, (std::vector<MurmurUser>{users[2]}));

  struct Case {
    std::size_t count;
    std::int64_t value;
    std::size_t records;
  };
  // Two-byte links take 16 bytes each decoded: 20,000 go in one record, and 786,432 fill the
  // decoded allowance of one exactly, far below 4 MiB on the wire; one more spills.
  constexpr std::size_t kLinksFit = kBatchCharge / sizeof(MurmurLink);
  static_assert(kLinksFit == 786'432);
  for (const Case c :
       {Case{20'000, 5, 1}, Case{kLinksFit, 5, 1}, Case{kLinksFit + 1, 5, 2}, Case{1, 5, 1}}) {
    Captured links;
    ASSERT_TRUE(emit_batched(links.emit(), MurmurRecord{Links{std::vector<MurmurLink>(
                                               c.count, MurmurLink{c.value, c.value})}}));
    ASSERT_EQ(links.records.size(), c.records) << c.count;
    EXPECT_EQ(std::get<Links>(links.records[0].kind).items.size(), std::min(c.count, kLinksFit));
  }
  // Notes of 15 characters, 16 bytes on the wire and 32 decoded: 262,144 fill one batch to
  // exactly 4 MiB, and an empty note more, 4,194,305 bytes in all, spills.
  std::vector<std::string> exact(262'144, text_of(15));
  exact.emplace_back();
  Captured spill;
  ASSERT_TRUE(emit_batched(spill.emit(), MurmurRecord{Notes{exact}}));
  ASSERT_EQ(spill.records.size(), 2u);
  EXPECT_EQ(std::get<Notes>(spill.records[0].kind).items.size(), 262'144u);
  EXPECT_EQ(std::get<Notes>(spill.records[1].kind).items, (std::vector<std::string>{""}));

  // An element above the batch size goes out alone, uncut; empty lists send nothing; the other
  // kinds go out as they are.
  Captured big;
  ASSERT_TRUE(emit_batched(big.emit(), MurmurRecord{Notes{{"a", text_of(kBatchBytes + 1), "b"}}}));
  ASSERT_EQ(big.records.size(), 3u);
  EXPECT_EQ(std::get<Notes>(big.records[1].kind).items[0].size(), kBatchBytes + 1);
  Captured none;
  ASSERT_TRUE(emit_batched(none.emit(), MurmurRecord{Channels{}}));
  ASSERT_TRUE(emit_batched(none.emit(), MurmurRecord{Source{"1.6", 0, {}}}));
  ASSERT_TRUE(emit_batched(none.emit(), MurmurRecord{Done{}}));
  ASSERT_EQ(none.records.size(), 2u);
}

// The records of a run's output, each frame decoded as the stream's reader decodes it.
std::vector<Result<MurmurRecord, ipc::WorkerFrameError>> read_back(
    const std::filesystem::path& path) {
  const Bytes out = files::read_limited(path, std::size_t{1} << 30).value();
  std::vector<Result<MurmurRecord, ipc::WorkerFrameError>> records;
  for (std::size_t at = 0; at + ipc::framing::kPrefixSize <= out.size();) {
    const std::size_t n = std::size_t{out[at]} << 24 | std::size_t{out[at + 1]} << 16 |
                          std::size_t{out[at + 2]} << 8 | std::size_t{out[at + 3]};
    at += ipc::framing::kPrefixSize;
    auto frame = ipc::framing::decode_frame<MurmurRecord>(ByteView(out).subspan(at, n));
    if (frame) {
      records.emplace_back(std::move(frame->message));
    } else {
      records.emplace_back(fail(frame.error()));
    }
    at += n;
  }
  return records;
}

// A batch of short elements takes many times its bytes once decoded, so the writers cut it by
// what the reader may decode of one frame, as full as that allows. Bans of no fields take the
// most for their bytes (7 on the wire, over 200 decoded), users are written in place by the
// other writer, and groups are charged for their members too. Each frame must decode, and the
// batches give back the list.
TEST(MurmurStream, EveryBatchOfShortElementsDecodes) {
  marvek::testing::TempDir dir;
  const auto path = dir / "frames";
  const std::vector<MurmurBan> bans(kTableRows);
  std::vector<MurmurGroup> groups(20'000);
  for (auto& group : groups) group.add.assign(100, 1);
  std::vector<MurmurUser> users(100'000);
  {
    const UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(out);
    RecordSink sink(out.get());
    ASSERT_TRUE(emit_batched(sink.callable(), MurmurRecord{Bans{bans}}));
    ASSERT_TRUE(emit_batched(sink.callable(), MurmurRecord{Groups{groups}}));
    EncodedBatches encoded(kUsersIndex);
    for (std::size_t i = 0; i < users.size(); ++i) {
      users[i].user_id = static_cast<std::int64_t>(i);
      users[i].name = "u";
      MurmurUserView view;
      view.user_id = users[i].user_id;
      view.name = users[i].name;
      encoded.add(view);
    }
    ASSERT_TRUE(std::move(encoded).emit(sink.callable()));
  }
  std::vector<MurmurBan> got_bans;
  std::vector<MurmurGroup> got_groups;
  std::vector<MurmurUser> got_users;
  std::vector<std::size_t> sizes;
  for (const auto& record : read_back(path)) {
    ASSERT_TRUE(record) << sizes.size() << ": " << record.error().debug();
    const auto append = [&](const auto* list, auto& to) {
      if (list == nullptr) return;
      to.insert(to.end(), list->items.begin(), list->items.end());
      sizes.push_back(list->items.size());
    };
    append(std::get_if<Bans>(&record->kind), got_bans);
    append(std::get_if<Groups>(&record->kind), got_groups);
    append(std::get_if<Users>(&record->kind), got_users);
  }
  EXPECT_TRUE(got_bans == bans);
  EXPECT_TRUE(got_groups == groups);
  EXPECT_TRUE(got_users == users);
  // Full batches of as many elements as the allowance holds, then the rest.
  std::vector<std::size_t> expected;
  const auto cut = [&](std::size_t total, std::size_t charge) {
    const std::size_t full = kBatchCharge / charge;
    for (; total > full; total -= full) expected.push_back(full);
    expected.push_back(total);
  };
  cut(bans.size(), sizeof(MurmurBan));
  cut(groups.size(), sizeof(MurmurGroup) + 100 * sizeof(std::int64_t));
  cut(users.size(), sizeof(MurmurUser));
  EXPECT_EQ(sizes, expected);
  EXPECT_EQ(expected.size(), 9u);
}

// The batches are cut by a user's size summed by hand: it must be the codec's to the byte, for
// every field present or absent and integers of every varint length, negative ones too.
TEST(MurmurStream, AUsersSizeIsItsEncodedSize) {
  std::mt19937_64 random(99);
  const auto integer = [&] {
    const int bits = static_cast<int>(random() % 64);
    const auto n = static_cast<std::int64_t>(random() >> bits);
    return random() % 2 == 0 ? n : -n - 1;
  };
  const auto text = [&] { return std::string(random() % 300, 'x'); };
  const auto optional_text = [&]() -> std::optional<std::string> {
    if (random() % 3 == 0) return std::nullopt;
    return text();
  };
  const auto optional_integer = [&]() -> std::optional<std::int64_t> {
    if (random() % 3 == 0) return std::nullopt;
    return integer();
  };
  for (int i = 0; i < 20'000; ++i) {
    MurmurUser u;
    u.user_id = integer();
    u.name = text();
    u.password_hash = optional_text();
    u.salt = optional_text();
    u.kdf_iterations = optional_integer();
    u.last_channel = optional_integer();
    u.last_active = optional_text();
    u.user_property_3 = optional_text();
    u.user_property_2 = optional_text();
    u.texture = optional_text();
    u.has_user_property_1 = random() % 2 == 0;
    ASSERT_EQ(element_size(u), ipc::framing::to_bytes(u).value().size()) << i;
  }
  for (const std::int64_t n :
       {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max()}) {
    MurmurUser u;
    u.user_id = n;
    u.kdf_iterations = n;
    ASSERT_EQ(element_size(u), ipc::framing::to_bytes(u).value().size()) << n;
  }
}

// Users are written straight into their batch from views: each must be the bytes of the
// MurmurUser it stands for, and a batch's record and frame those the codec builds of the list,
// for request ids of every varint length.
TEST(MurmurStream, UsersWrittenInPlaceAreTheirRecordsBytes) {
  std::mt19937_64 random(7);
  const auto integer = [&] {
    const auto n = static_cast<std::int64_t>(random() >> (random() % 64));
    return random() % 2 == 0 ? n : -n - 1;
  };
  std::vector<std::string> texts(8);
  const auto text = [&](std::size_t slot) -> std::string_view {
    texts[slot].assign(random() % 200, static_cast<char>('a' + random() % 26));
    return texts[slot];
  };
  const auto maybe = [&] { return random() % 3 != 0; };
  EncodedRecord batch(kUsersIndex, 0);
  Users users;
  for (int i = 0; i < 2'000; ++i) {
    MurmurUserView view;
    view.user_id = integer();
    view.name = text(0);
    if (maybe()) view.password_hash = text(1);
    if (maybe()) view.salt = text(2);
    if (maybe()) view.kdf_iterations = integer();
    if (maybe()) view.last_channel = integer();
    if (maybe()) view.last_active = text(3);
    if (maybe()) view.user_property_3 = text(4);
    if (maybe()) view.user_property_2 = text(5);
    if (maybe()) {
      texts[6].resize(random() % 100);
      for (char& c : texts[6]) c = static_cast<char>(random());
      view.texture_bytes = texts[6];
    }
    view.has_user_property_1 = random() % 2 == 0;
    MurmurUser& user = users.items.emplace_back();
    user.user_id = view.user_id;
    user.name = view.name;
    const auto own = [](const std::optional<std::string_view>& v) {
      return v ? std::optional<std::string>(*v) : std::nullopt;
    };
    user.password_hash = own(view.password_hash);
    user.salt = own(view.salt);
    user.kdf_iterations = view.kdf_iterations;
    user.last_channel = view.last_channel;
    user.last_active = own(view.last_active);
    user.user_property_3 = own(view.user_property_3);
    user.user_property_2 = own(view.user_property_2);
    if (view.texture_bytes) {
      user.texture.emplace(base64_size(view.texture_bytes->size()), '\0');
      base64_encode_to(*view.texture_bytes, user.texture->data());
    }
    user.has_user_property_1 = view.has_user_property_1;

    const Bytes expected = ipc::framing::to_bytes(user).value();
    ASSERT_EQ(element_size(view), expected.size()) << i;
    std::uint8_t* const at = batch.add_element(expected.size());
    encode_user(view, at);
    ASSERT_EQ(Bytes(at, at + expected.size()), expected) << i;
  }
  const MurmurRecord record{users};
  const ByteView bytes = batch.record_bytes();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), ipc::framing::to_bytes(record).value());
  for (const std::uint64_t id : {1ull, 127ull, 128ull, 1ull << 63}) {
    const ByteView frame = batch.frame(id, kRecordFrameLimit).value();
    EXPECT_EQ(Bytes(frame.begin(), frame.end()),
              ipc::framing::encode_frame(id, record, kRecordFrameLimit).value())
        << id;
  }
  // One byte over the limit is refused, as encode_frame refuses it.
  const std::size_t payload = 1 + 1 + bytes.size();
  EXPECT_TRUE(batch.frame(1, payload));
  auto over = batch.frame(1, payload - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "worker frame exceeds its size limit");
}

TEST(MurmurStream, BatchingStopsAtTheFirstError) {
  Captured got;
  got.fail_at = 1;
  auto sent = emit_batched(got.emit(), MurmurRecord{Notes{{text_of(kBatchBytes), "b", "c"}}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "broken pipe");
  EXPECT_EQ(got.records.size(), 1u);
}

}  // namespace
}  // namespace marvek::storage::murmur
