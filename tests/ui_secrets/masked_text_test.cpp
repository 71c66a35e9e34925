// What a masked text model leaves in freed memory: every block this program frees is searched
// for the typed password first, while a test watches.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "ui/text/editing.hpp"
#include "ui/text/text_model.hpp"

namespace {

// Longer than a string's inline room, so that it lives in buffers that are freed.
constexpr std::string_view kPassword = "correct-horse-battery-staple-9f3a71c2e8";
// Twice over a line break, for the input method's commit.
constexpr std::string_view kTwoLines =
    "correct-horse-battery-staple-9f3a71c2e8\ncorrect-horse-battery-staple-9f3a71c2e8";
// A part every buffer of the growing text holds once it is long enough. The tests themselves
// put the password in no buffer of their own.
constexpr std::string_view kNeedle = "horse-batt";

std::atomic<bool> watching{false};
std::atomic<int> found{0};

void inspect(void* p, std::size_t size) noexcept {
  if (p == nullptr || !watching.load(std::memory_order_relaxed)) return;
  if (::memmem(p, size, kNeedle.data(), kNeedle.size()) != nullptr) ++found;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  inspect(p, p == nullptr ? 0 : ::malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t size) noexcept {
  inspect(p, size);
  std::free(p);
}

namespace marvek::ui {
namespace {

// Counts the freed blocks that held the password while `run` runs.
template <class F>
int leaks_of(F&& run) {
  found = 0;
  watching = true;
  std::forward<F>(run)();
  watching = false;
  return found.load();
}

// Types the password one character at a time, as the keys arrive.
void type_password(TextModel& model) {
  for (char c : kPassword) model.insert(std::string_view(&c, 1));
}

const TextModelOptions kMasked{true, false, true};

TEST(MaskedText, LeavesNoCopyOfThePasswordInFreedMemory) {
  struct Case {
    const char* name;
    void (*run)();
  };
  const Case cases[] = {
      {"typed, then dropped",
       [] {
         TextModel model(kMasked);
         type_password(model);
         EXPECT_EQ(model.text(), kPassword);
       }},
      {"set whole, replaced by a longer text, then emptied",
       [] {
         TextModel model(kMasked);
         model.set_text(kPassword);
         model.select_all();
         model.insert(kPassword);
         model.insert(kPassword);
         model.set_text("");
       }},
      {"moved into another model, both dropped",
       [] {
         TextModel model(kMasked);
         type_password(model);
         TextModel moved(std::move(model));
         TextModel assigned(kMasked);
         assigned.set_text("an older password, long enough");
         assigned = std::move(moved);
         EXPECT_EQ(assigned.text(), kPassword);
       }},
      {"copied over another, both dropped",
       [] {
         TextModel model(kMasked);
         type_password(model);
         TextModel copy(kMasked);
         type_password(copy);
         copy.set_text("x");
         copy = model;
         EXPECT_EQ(copy.text(), kPassword);
       }},
      {"typed through the input method and made single-line",
       [] {
         TextModel model(TextModelOptions{false, false, true});
         model.set_marked_text(std::nullopt, kPassword, std::nullopt);
         model.commit_text(std::nullopt, kTwoLines);
         model.set_single_line(true);
       }},
      {"a preedit with a cursor, as the input method hands it",
       [] {
         TextModel model(kMasked);
         editing::replace_and_mark(model, std::nullopt, kPassword, Utf16Range{3, 3});
         EXPECT_EQ(model.text(), kPassword);
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(leaks_of(c.run), 0) << c.name;
}

// Without the mask the old buffers go back as they were: the watch does see them.
TEST(MaskedText, TheWatchSeesWhatAnUnmaskedModelLeaves) {
  EXPECT_GT(leaks_of([] {
              TextModel model(TextModelOptions{true, false, false});
              type_password(model);
            }),
            0);
}

// Edits past the buffer's room keep the text exact.
TEST(MaskedText, GrowingEditsKeepTheText) {
  TextModel model(kMasked);
  type_password(model);
  model.move_to(5);
  model.insert("-INSERTED-IN-THE-MIDDLE-OF-IT-ALL-");
  EXPECT_EQ(model.text(), std::string(kPassword.substr(0, 5)) +
                              "-INSERTED-IN-THE-MIDDLE-OF-IT-ALL-" +
                              std::string(kPassword.substr(5)));
  EXPECT_EQ(model.head(), 5u + 34u);
  EXPECT_EQ(model.display_text().size(), model.text().size() * TextModel::kMask.size());
}

}  // namespace
}  // namespace marvek::ui
