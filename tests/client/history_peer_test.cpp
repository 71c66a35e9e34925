// The local history side of the runtime against a real mumble-server, with the real storage and
// content workers under the real sandbox: a message from a second client is stored before the
// model hears of it and carries its local id, the open conversation's newest page comes back from
// the local history rendered as the live message was and applied, a search finds the message, and
// after the worker has gone the history file holds it as received (read with the sqlite3 program).

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "build_paths.hpp"
#include "client/chat/requests.hpp"
#include "client/client/classify.hpp"
#include "client/client/update.hpp"
#include "client/events/dispatch.hpp"
#include "client/native/handle.hpp"
#include "client/native/render/chat_render.hpp"
#include "client/native/storage/chat_handover.hpp"
#include "client/search/messages.hpp"
#include "model_events.hpp"
#include "model_fixture.hpp"
#include "runtime_fixture.hpp"
#include "sandbox/host.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
namespace model = client::client;
namespace proto = session::proto;
namespace storage = native::storage;
namespace upd = client::client::update;

constexpr std::uint16_t kTextMessage = proto::type_number(proto::ControlMessageType::TextMessage);
// A plain server's message is voice-server markup: it is stored as received, and the page must
// render it as markup, as the live message was, so that its tags show as bold text.
constexpr char kBody[] = "kept for <b>later</b>";
constexpr char kShown[] = "kept for later";

// The storage worker is the one built beside this test; bwrap and prlimit come from PATH. It
// outlives every runtime task that may still hold it.
const sandbox::Host& built_workers() {
  static const sandbox::OverlayHost* host = [] {
    auto* overlay = new sandbox::OverlayHost();
    overlay->set_program_dir(MARVEK_BIN_DIR);
    return overlay;
  }();
  return *host;
}

// The processes whose parent is this test, other than `except`.
std::size_t children_except(pid_t except) {
  std::size_t count = 0;
  const std::string me = std::to_string(::getpid());
  const std::string other = std::to_string(except);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    std::string parent;
    rest >> state >> parent;
    if (parent == me && entry.path().filename() != other) ++count;
  }
  return count;
}

// The texts of a document's text blocks, and of their bold spans.
std::pair<std::string, std::vector<std::string>> text_and_bold(const native::Document& document) {
  std::pair<std::string, std::vector<std::string>> out;
  for (const auto& block : document.blocks) {
    const auto* text = std::get_if<ipc::records::block::Text>(&block);
    if (text == nullptr) continue;
    out.first += text->text;
    for (const auto& span : text->spans) {
      if (span.style.bold && span.start <= span.end && span.end <= text->text.size()) {
        out.second.push_back(text->text.substr(span.start, span.end - span.start));
      }
    }
  }
  return out;
}

// What the sqlite3 program prints for `query` on `database`.
std::string sqlite(const std::filesystem::path& database, const std::string& query) {
  const std::string command = "sqlite3 '" + database.string() + "' \"" + query + "\"";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

class HistoryPeer : public ModelFixture {
 protected:
  void SetUp() override {
    std::string error;
    server_ = MumbleServer::start({}, error);
    ASSERT_TRUE(server_) << error;
    std::filesystem::create_directories(profile_.identity);
    std::filesystem::create_directories(profile_.policy_dir);
    std::filesystem::create_directories(profile_.history);
    native::NativeHooks hooks;
    auto seen = seen_;
    hooks.media_task = [seen](std::unique_ptr<native::MediaInputs> inputs) {
      return record_media(seen, std::move(inputs));
    };
    hooks.storage_task = [](std::unique_ptr<native::StorageInputs> inputs) {
      inputs->options.host = &built_workers();
      return native::run_storage_task(std::move(inputs));
    };
    hooks.worker_path = [](std::string_view name) -> Result<std::filesystem::path, IoError> {
      return std::filesystem::path(MARVEK_BIN_DIR) / name;
    };
    auto [client, receiver] =
        native::start_native_client(rt_, profile_, settings_, std::move(hooks));
    client_ = std::move(client);
    collector_ = rt_.spawn(record_events(std::move(receiver), seen_));

    ASSERT_NO_FATAL_FAILURE(learn_pin());
    add_entry(bookmark());
    ASSERT_NO_FATAL_FAILURE(connect_entry([&] {
      return entry().connection == model::ServerEntry::Connection::Connected &&
             entry().own_session && root() != nullptr;
    }));
  }

  // The index of the first event at or after `from` that `match` accepts, or none.
  template <class F>
  std::optional<std::size_t> first_event(F&& match, std::size_t from = 0) {
    const auto all = events();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (match(all[i])) return i;
    }
    return std::nullopt;
  }
  template <class T>
  static bool history_event(const native::ClientEvent& event) {
    return event.history && std::holds_alternative<T>(*event.history);
  }
};

TEST_F(HistoryPeer, AReceivedMessageIsStoredPagedSearchedAndLeftInTheHistoryFile) {
  std::string error;
  auto other = MumbleClient::connect(server_->port(), error);
  ASSERT_TRUE(other) << error;
  ASSERT_TRUE(other->login("other").has_value());
  ASSERT_TRUE(until([&] { return entry().users.contains(other->session()); }));

  proto::TextMessage text;
  text.channel_id = {0};
  text.message = kBody;
  ASSERT_TRUE(other->send(kTextMessage, proto::wire::encode(text)));
  ASSERT_TRUE(until([&] { return !root()->rows.empty(); })) << server_->log();
  const model::MessageRow live = root()->rows.back();
  EXPECT_EQ(live.text, kShown);
  EXPECT_FALSE(live.seq);
  // A plain server numbers nothing, so the desktop addresses the row by its local id.
  ASSERT_TRUE(live.message_id);

  // Stored before the model heard of it.
  const auto stored = first_event(history_event<storage::LocalHistoryStored>);
  const auto delivered =
      first_event([](const native::ClientEvent& event) { return event.kind == 9; });
  ASSERT_TRUE(stored && delivered);
  EXPECT_LT(*stored, *delivered);

  // The newest page of the open conversation comes back from the local history.
  model_.selected_server = "server-a";
  model_.selected_conversation = root()->id;
  root()->rows.clear();
  const std::size_t before_page = events().size();
  ASSERT_EQ(client::chat::request_open_conversation_history(model_, {0, 0}), std::nullopt);
  ASSERT_TRUE(until([&] { return !root()->rows.empty(); })) << server_->log();
  EXPECT_FALSE(root()->history_requesting);
  ASSERT_EQ(root()->rows.size(), 1u);
  // The page row shows what the live message showed, not the tags.
  EXPECT_EQ(root()->rows[0].text, live.text);
  EXPECT_EQ(root()->rows[0].author, "other");
  EXPECT_EQ(root()->rows[0].message_id, live.message_id);
  EXPECT_TRUE(model_.follow_newest);
  // The content worker rendered the page's markup: bold text, no tags and no fallback.
  const auto page = first_event(
      [](const native::ClientEvent& event) { return event.local_page.has_value(); }, before_page);
  ASSERT_TRUE(page);
  const native::LocalPageReady ready = *events()[*page].local_page;
  ASSERT_EQ(ready.documents.size(), 1u);
  ASSERT_TRUE(ready.documents[0]);
  EXPECT_NE(*ready.documents[0], native::fallback_document(kBody));
  const auto [shown, bold] = text_and_bold(*ready.documents[0]);
  EXPECT_EQ(shown, kShown);
  EXPECT_EQ(bold, std::vector<std::string>{"later"});

  // A search through the runtime's storage requests finds it.
  ASSERT_TRUE(native::ClientHandle(client_).search_history(
      native::SearchRequest{{*model::storage_server_key(entry())}, std::nullopt, "later", 5}));
  ASSERT_TRUE(eventually(
      [&] { return first_event(history_event<storage::LocalSearchResults>).has_value(); }));
  const auto results = std::get<storage::LocalSearchResults>(
      *events()[*first_event(history_event<storage::LocalSearchResults>)].history);
  EXPECT_EQ(results.token, 5u);
  const auto* hits = std::get_if<ipc::storage::reply::SearchPage>(&results.result);
  ASSERT_NE(hits, nullptr) << std::get<std::string>(results.result);
  ASSERT_EQ(hits->hits.size(), 1u);
  EXPECT_EQ(hits->hits[0].id, *live.message_id);
  // Its snippet is the text the live message showed, the matched word highlighted.
  const auto found = client::search::local_matches(model_, hits->hits, "later");
  ASSERT_EQ(found.size(), 1u);
  const auto& snippet = found[0].snippet;
  EXPECT_EQ(snippet.text, kShown);
  ASSERT_EQ(snippet.highlights.size(), 1u);
  EXPECT_EQ(snippet.text.substr(snippet.highlights[0].start,
                                snippet.highlights[0].end - snippet.highlights[0].start),
            "later");

  // Once the runtime has gone, so has its worker, and the file holds the message.
  model_.handle.reset();
  client_.reset();
  ASSERT_TRUE(eventually([&] { return children_except(server_->pid()) == 0; }));
  EXPECT_EQ(sqlite(profile_.history / "history.sqlite3",
                   "SELECT id, channel, author, body, format FROM messages"),
            std::to_string(*live.message_id) + "|0|other|" + kBody + "|1\n");
}

}  // namespace
}  // namespace marvek::test
