// The runtime's rendering tasks on the real content worker in its sandbox (real prlimit and
// bwrap): received Markdown and markup bodies, a history page and a rendered text come back as
// the worker's documents, with highlighted code and math spans.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "client/native/render/chat_render.hpp"
#include "client/native/render/content_jobs.hpp"
#include "render_fixture.hpp"

namespace marvek::client::native {
namespace {

using ipc::records::Document;
using testing::drain;
namespace blocks = ipc::records::block;

// Runs the render tasks against the built worker binary and checks the documents that come back.
// The tests for chat and history queue their input, drop the sender, run the task to its end with
// block_on and then drain its output channels; a drain ends only when the last sender is gone, so
// that order matters. The text tests call the render task directly and keep their own event
// sender, which they must drop before draining. Text is compared exactly, and styles through the
// start and end offsets of spans.
const std::filesystem::path kWorker =
    std::filesystem::path(MARVEK_BIN_DIR) / "marvek-content-worker";

// Format 0 has the body read as Markdown and 1 as markup, as the tests below use it. The entries
// share one server id and generation, so they differ only in body and format.
ChatRenderEntry message(std::string body, std::uint8_t format) {
  ChatRenderEntry entry;
  entry.server_id = "srv";
  entry.generation = 1;
  entry.body = std::move(body);
  entry.format = format;
  return entry;
}

// A missing block or one of another kind throws here and fails the test, instead of reading the
// wrong alternative. The reference points into the document, which must outlive it.
const blocks::Text& text_block(const Document& d, std::size_t i) {
  return std::get<blocks::Text>(d.blocks.at(i));
}

class RealWorkerRender : public ::testing::Test {
 protected:
  // The tests' channels run on this runtime's executor; being a fixture member, it outlives the
  // channel ends that a test holds as locals.
  runtime::Runtime rt_;
};

TEST_F(RealWorkerRender, ReceivedMarkdownAndMarkupBodiesGetTheWorkersDocuments) {
  // The three entries are queued before any task reads them, so the capacity must hold them all,
  // as try_send does not wait for room.
  auto [entries, entry_receiver] = connection::make_channel<ChatRenderEntry>(rt_.executor(), 8);
  auto [storage, storage_receiver] = connection::make_channel<StorageRequest>(rt_.executor(), 8);
  auto [events, event_receiver] = connection::make_channel<ClientEvent>(rt_.executor(), 8);
  ASSERT_TRUE(entries.try_send(message("**bold** and `code` and $x^2$", 0)));
  ASSERT_TRUE(entries.try_send(message("```python\ndef f():\n    return 1\n```", 0)));
  ASSERT_TRUE(entries.try_send(message("<b>loud</b> &amp; clear", 1)));
  { auto gone = std::move(entries); }
  // The task gets the only storage and event senders by move, so both drains below can end after
  // it returns. Nothing reads those channels while it runs, so its output has to fit their
  // capacity of 8.
  rt_.block_on(chat_render_task(std::move(entry_receiver), std::move(storage), std::move(events),
                                worker_batches(kWorker)));
  const auto stored = rt_.block_on(drain(std::move(storage_receiver)));
  // Rendered entries leave through the storage channel; this batch gives the desktop no event of
  // its own.
  EXPECT_TRUE(rt_.block_on(drain(std::move(event_receiver))).empty());
  ASSERT_EQ(stored.size(), 3U);
  for (const auto& s : stored) ASSERT_TRUE(s.document) << s.entry->body;

  const blocks::Text& styled = text_block(*stored[0].document, 0);
  // The markers are gone from the text: "bold and code " is 14 characters, and the bold span
  // covers 0 up to but not including 4.
  EXPECT_EQ(styled.text.substr(0, 14), "bold and code ");
  ASSERT_GE(styled.spans.size(), 2U);
  EXPECT_EQ(styled.spans[0].start, 0U);
  EXPECT_EQ(styled.spans[0].end, 4U);
  EXPECT_TRUE(styled.spans[0].style.bold);
  bool code = false;
  bool math = false;
  // The position of the code and math spans in the list is left open, so they are searched for. A
  // math span is known by the source it carries, without the dollar signs.
  for (const auto& span : styled.spans) {
    if (span.style.code && styled.text.substr(span.start, span.end - span.start) == "code")
      code = true;
    if (span.math == "x^2") math = true;
  }
  EXPECT_TRUE(code);
  EXPECT_TRUE(math);

  // The highlighter colours the keyword apart from the name it defines.
  const auto& block = std::get<blocks::Code>(stored[1].document->blocks.at(0));
  EXPECT_EQ(block.language, "python");
  std::string joined;
  std::optional<std::array<std::uint8_t, 4>> def_colour;
  std::optional<std::array<std::uint8_t, 4>> name_colour;
  // Matching whole runs also proves that the highlighter split the line: "def" and "f" must each
  // be a run of their own for the colours to be set.
  for (const auto& run : block.runs) {
    joined += run.text;
    if (run.text == "def") def_colour = run.foreground;
    if (run.text == "f") name_colour = run.foreground;
  }
  // Only the first 21 characters are compared (8 for the first line, a newline, 4 spaces and 8 for
  // "return 1"), so a trailing newline does no harm.
  EXPECT_EQ(joined.substr(0, 21), "def f():\n    return 1");
  ASSERT_TRUE(def_colour && name_colour);
  EXPECT_NE(*def_colour, *name_colour);

  const blocks::Text& markup = text_block(*stored[2].document, 0);
  EXPECT_EQ(markup.text, "loud & clear");
  ASSERT_FALSE(markup.spans.empty());
  EXPECT_TRUE(markup.spans[0].style.bold);
  EXPECT_EQ(markup.spans[0].end, 4U);
}

TEST_F(RealWorkerRender, AHistoryPageIsRenderedInEachRowsFormat) {
  storage::RenderJob page;
  ipc::records::StoredMessage extension;  // numbered by an extension server: Markdown
  extension.id = 1;
  extension.seq = 7;
  extension.message.body = "*said*";
  // No seq and no format are set here, which is what makes the row count as markup.
  ipc::records::StoredMessage plain;  // a plain server's row: markup
  plain.id = 2;
  plain.message.body = "*kept* <i>as</i> sent";
  // Rows that carry their format: markup an extension server numbered, and Markdown not yet
  // numbered (an own message before the server's answer).
  ipc::records::StoredMessage extension_markup;
  extension_markup.id = 3;
  extension_markup.seq = 8;
  extension_markup.message.body = "sent in <b>bold</b>";
  extension_markup.message.format = ipc::records::kMarkupBody;
  ipc::records::StoredMessage own_markdown;
  own_markdown.id = 4;
  own_markdown.message.body = "**own** <i>words</i>";
  own_markdown.message.format = ipc::records::kMarkdownBody;
  // The order matters: the documents come back by position, so index 0 is the numbered Markdown
  // row and index 3 the own message.
  page.messages = {extension, plain, extension_markup, own_markdown};
  page.requester.origin = 3;
  auto [jobs, job_receiver] = connection::make_channel<storage::RenderJob>(rt_.executor(), 4);
  auto [events, event_receiver] = connection::make_channel<ClientEvent>(rt_.executor(), 4);
  ASSERT_TRUE(jobs.try_send(std::move(page)));
  { auto gone = std::move(jobs); }
  rt_.block_on(
      history_render_task(std::move(job_receiver), std::move(events), worker_batches(kWorker)));
  const auto out = rt_.block_on(drain(std::move(event_receiver)));
  // The four rows form one job and come back as one event, not one event for each row.
  ASSERT_EQ(out.size(), 1U);
  ASSERT_TRUE(out[0].local_page);
  const auto& documents = out[0].local_page->documents;
  ASSERT_EQ(documents.size(), 4U);
  // Each row's document can be absent on its own, so all four are checked before any is
  // dereferenced.
  ASSERT_TRUE(documents[0] && documents[1] && documents[2] && documents[3]);
  const blocks::Text& said = text_block(*documents[0], 0);
  EXPECT_EQ(said.text, "said");
  ASSERT_EQ(said.spans.size(), 1U);
  EXPECT_TRUE(said.spans[0].style.italic);
  // The tag takes effect, and so does Markdown typed inside the markup.
  const blocks::Text& kept = text_block(*documents[1], 0);
  EXPECT_EQ(kept.text, "kept as sent");
  // One span comes from the asterisks around "kept" and one from the tag around "as", which sits
  // at 5 to 7 in "kept as sent".
  ASSERT_EQ(kept.spans.size(), 2U);
  EXPECT_TRUE(kept.spans[0].style.italic && kept.spans[1].style.italic);
  EXPECT_EQ(kept.text.substr(kept.spans[1].start, kept.spans[1].end - kept.spans[1].start), "as");

  const blocks::Text& bold = text_block(*documents[2], 0);
  // The row has a seq, which without a format would mean Markdown; the tag is applied because the
  // format it carries decides.
  EXPECT_EQ(bold.text, "sent in bold");
  ASSERT_EQ(bold.spans.size(), 1U);
  EXPECT_TRUE(bold.spans[0].style.bold);
  EXPECT_EQ(bold.text.substr(bold.spans[0].start, bold.spans[0].end - bold.spans[0].start), "bold");
  // Markdown leaves the tag as text.
  const blocks::Text& own = text_block(*documents[3], 0);
  // This row has no seq, like the plain one, yet its format makes it Markdown: the asterisks style
  // "own" and the tag stays in the text.
  EXPECT_EQ(own.text, "own <i>words</i>");
  ASSERT_EQ(own.spans.size(), 1U);
  EXPECT_TRUE(own.spans[0].style.bold);
  EXPECT_EQ(own.spans[0].end, 3U);
}

// A welcome text (the own target, 0) and a channel description (1) are the server's markup:
// its tags become the document's structure, never literal text.
TEST_F(RealWorkerRender, AWelcomeTextAndADescriptionAreRenderedFromTheServersMarkup) {
  // Both targets take the same text, and the trace names the target whose check failed.
  for (const std::uint32_t target : {0U, 1U}) {
    SCOPED_TRACE(target);
    auto permits = ContentPermits::create();
    auto [events, receiver] = connection::make_channel<ClientEvent>(rt_.executor(), 4);
    const std::string text = "<h1>Title</h1><ul><li>one</li><li><b>two</b></li></ul>";
    // The test still holds an event sender after this call, so the drain would never end without
    // the release that follows.
    rt_.block_on(render_text_task(text, "srv", 5, target, 9, permits, events, kWorker));
    { auto gone = std::move(events); }
    const auto out = rt_.block_on(drain(std::move(receiver)));
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].kind, 24);
    const auto& items = std::get<client::update::TargetedItems>(out[0].update->value);
    EXPECT_EQ(items.target_kind, target);
    EXPECT_EQ(items.text, text);
    // Two levels are checked, the optional field and the value inside it, because the next line
    // dereferences both.
    ASSERT_TRUE(out[0].rendered && *out[0].rendered);
    const Document& d = (*out[0].rendered)->document;
    // The heading and the two list items make at least three blocks; the list is flattened into
    // items instead of nesting.
    ASSERT_GE(d.blocks.size(), 3U);
    EXPECT_EQ(text_block(d, 0).text, "Title");
    EXPECT_EQ(std::get<ipc::records::role::Heading>(text_block(d, 0).role).depth, 1);
    const blocks::Text& last = text_block(d, d.blocks.size() - 1);
    EXPECT_EQ(last.text, "two");
    EXPECT_TRUE(std::holds_alternative<ipc::records::role::Item>(last.role));
    // The permit taken for the render must be back once the task has returned, or repeated renders
    // would use up the supply.
    EXPECT_EQ(permits->available(), kContentPermits);
  }
}

TEST_F(RealWorkerRender, AUserCommentIsRenderedFromTheServersMarkup) {
  auto permits = ContentPermits::create();
  auto [events, receiver] = connection::make_channel<ClientEvent>(rt_.executor(), 4);
  const std::string comment = "<b>loud</b> &amp; <a href=\"https://example.org/\">here</a>";
  // Target 2 is the user comment; the numbers before and after it are the server's generation and
  // the id the text belongs to.
  rt_.block_on(render_text_task(comment, "srv", 5, 2, 7, permits, events, kWorker));
  { auto gone = std::move(events); }
  const auto out = rt_.block_on(drain(std::move(receiver)));
  ASSERT_EQ(out.size(), 1U);
  ASSERT_TRUE(out[0].rendered && *out[0].rendered);
  // The event names the comment as the server sent it, which the desktop compares.
  EXPECT_EQ(std::get<client::update::TargetedItems>(out[0].update->value).text, comment);
  const blocks::Text& t = text_block((*out[0].rendered)->document, 0);
  EXPECT_EQ(t.text, "loud & here");
  // The bold span may come first, so the link is found by its field. In "loud & here" it covers 7
  // to 11.
  const auto link = std::find_if(t.spans.begin(), t.spans.end(),
                                 [](const ipc::records::Span& s) { return s.link.has_value(); });
  ASSERT_NE(link, t.spans.end());
  EXPECT_EQ(*link->link, "https://example.org/");
  EXPECT_EQ(t.text.substr(link->start, link->end - link->start), "here");
}

}  // namespace
}  // namespace marvek::client::native
