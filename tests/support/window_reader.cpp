/*
 * Runs a Python helper as a child process and talks to it over two pipes, one line for each
 * request and one for each answer. A reading asks for the tree of a pid, turns the JSON answer
 * into a flat list of nodes linked by parent index, and keeps a copy as the last reading. Actions
 * go back through the same pipes and name a node by its index, while clicks and keys bypass the
 * helper and run xdotool in the session. Requests and answers share one buffer without a lock, so
 * a reader serves one caller at a time.
 */
#include "support/window_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/clock.hpp"
#include "build_paths.hpp"

namespace marvek::test {

using namespace std::chrono_literals;

bool AccessibleNode::has_state(std::string_view state) const {
  return std::ranges::find(states, state) != states.end();
}

const AccessibleNode* WindowTree::find(std::string_view role, std::string_view name) const {
  return find_if([&](const AccessibleNode& n) { return n.role == role && n.name == name; });
}

// The pointer leads into `nodes`: it is valid only while this tree lives and its list is
// unchanged.
const AccessibleNode* WindowTree::find_if(
    const std::function<bool(const AccessibleNode&)>& test) const {
  for (const AccessibleNode& n : nodes) {
    if (test(n)) return &n;
  }
  return nullptr;
}

// Climbs the parent links until -1. The climb starts at the parent, so a node is not below itself.
bool WindowTree::is_below(const AccessibleNode& node, const AccessibleNode& ancestor) const {
  for (int p = node.parent; p >= 0; p = nodes[static_cast<std::size_t>(p)].parent) {
    if (p == ancestor.index) return true;
  }
  return false;
}

const AccessibleNode* WindowTree::find_below(
    const AccessibleNode& ancestor, const std::function<bool(const AccessibleNode&)>& test) const {
  return find_if([&](const AccessibleNode& n) { return is_below(n, ancestor) && test(n); });
}

std::string WindowTree::dump() const {
  std::string out;
  // One pass is enough because a parent stands before its children, so its depth is already known.
  // A node at depth 2 is indented by four spaces.
  std::vector<int> depth(nodes.size(), 0);
  for (const AccessibleNode& n : nodes) {
    const int d = n.parent >= 0 ? depth[static_cast<std::size_t>(n.parent)] + 1 : 0;
    depth[static_cast<std::size_t>(n.index)] = d;
    out += std::string(static_cast<std::size_t>(d) * 2, ' ') + n.role + " \"" + n.name + "\"";
    if (n.text) out += " text=\"" + *n.text + "\"";
    out += "\n";
  }
  return out;
}

std::unique_ptr<WindowReader> WindowReader::start(const DesktopSession& session,
                                                  std::string& error) {
  auto in = make_pipe();
  auto out = make_pipe();
  if (!in || !out) {
    error = "no pipe for the reader";
    return nullptr;
  }
  const std::string log = (session.dir() / "reader.log").string();
  // Appending keeps the output of earlier readers in the same session.
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  auto child = sandbox::spawn_process(
      sandbox::Command{"/usr/bin/python3", {"-W", "ignore", MARVEK_ATSPI_READER}, session.env()},
      in->read.get(), out->write.get(), log_fd);
  ::close(log_fd);
  if (!child) {
    error = "could not start the reader";
    return nullptr;
  }
  std::unique_ptr<WindowReader> r(new WindowReader());
  r->child_ = std::move(*child);
  // Only this process's two ends move into the reader. The child's ends stay in `in` and `out` and
  // go with them on return; a write end of `out` left open here would keep ask() from ever seeing
  // the end of the stream.
  r->to_ = std::move(in->write);
  r->from_ = std::move(out->read);
  return r;
}

WindowReader::~WindowReader() {
  to_.reset();  // the reader ends at the end of its input
  // Gives the child up to 100 waits of 20 ms, about two seconds, to end by itself before it is
  // killed.
  for (int i = 0; i < 100 && child_.valid() && !child_.try_wait(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  if (child_.valid() && !child_.try_wait()) (void)child_.kill();
}

// Sends one command line and collects the answer up to its newline. `command` must not contain a
// newline itself, or it would count as two requests.
std::optional<std::string> WindowReader::ask(const std::string& command) {
  const std::string line = command + "\n";
  if (::write(to_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    error_ = "the reader is gone";
    return std::nullopt;
  }
  // One deadline for the whole answer, not for each chunk: the time left is worked out again
  // before every poll.
  const auto deadline = clock::steady_now() + 20s;
  for (;;) {
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string answer = buffer_.substr(0, nl);
      // Bytes after the newline stay in the buffer for the next call.
      buffer_.erase(0, nl + 1);
      return answer;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::steady_now());
    // The cast drops fractions, so less than one millisecond left already counts as timed out.
    if (left <= 0ms) {
      error_ = "the reader did not answer " + command;
      return std::nullopt;
    }
    pollfd p{from_.get(), POLLIN, 0};
    // Timeouts and interrupted polls both go round again, and the deadline check above decides
    // whether to give up.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(from_.get(), chunk, sizeof chunk);
    if (n <= 0) {
      error_ = "the reader ended";
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<WindowTree> WindowReader::read(pid_t pid) {
  const auto answer = ask("tree " + std::to_string(pid));
  if (!answer) return std::nullopt;
  // With exceptions off, broken JSON comes back as a discarded value and is reported together with
  // the raw answer.
  const nlohmann::json doc = nlohmann::json::parse(*answer, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    error_ = "the reader said " + *answer;
    return std::nullopt;
  }
  if (!doc.value("ok", false)) {
    error_ = doc.value("error", std::string("no reason"));
    return std::nullopt;
  }
  WindowTree tree;
  for (const nlohmann::json& item : doc.at("nodes")) {
    AccessibleNode n;
    // The index is the position in the answer. Parent links and act() use the same numbering, so
    // no item may be skipped or reordered here.
    n.index = static_cast<int>(tree.nodes.size());
    n.parent = item.at("parent").get<int>();
    n.role = item.at("role").get<std::string>();
    n.name = item.at("name").get<std::string>();
    n.description = item.at("description").get<std::string>();
    if (!item.at("text").is_null()) n.text = item.at("text").get<std::string>();
    n.states = item.at("states").get<std::vector<std::string>>();
    n.actions = item.at("actions").get<std::vector<std::string>>();
    // A node without a box keeps zeros for position and size.
    if (const auto box = item.find("box"); box != item.end()) {
      n.x = (*box)[0].get<int>();
      n.y = (*box)[1].get<int>();
      n.width = (*box)[2].get<int>();
      n.height = (*box)[3].get<int>();
    }
    tree.nodes.push_back(std::move(n));
  }
  // Reached only by a successful reading; a failed one leaves the previous tree in place.
  last_ = tree;
  return tree;
}

// Reads at least once, even with a `wait` of zero. A failed reading counts as not done yet, so
// this can start before the window exists. The deadline is checked only between readings, so a
// slow answer can stretch the call beyond `wait`.
bool WindowReader::wait_until(pid_t pid, const std::function<bool(const WindowTree&)>& done,
                              std::chrono::milliseconds wait, const std::function<void()>& tick) {
  const auto deadline = clock::steady_now() + wait;
  for (;;) {
    if (const auto tree = read(pid); tree && done(*tree)) return true;
    if (clock::steady_now() > deadline) return false;
    if (tick) tick();
    std::this_thread::sleep_for(150ms);
  }
}

// Only the index is sent, so `node` has to come from the latest reading: in an older tree the same
// number may stand for another object.
bool WindowReader::act(const AccessibleNode& node, std::string_view action) {
  const auto answer = ask("act " + std::to_string(node.index) + " " + std::string(action));
  if (!answer) return false;
  const nlohmann::json doc = nlohmann::json::parse(*answer, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.value("ok", false)) {
    error_ = "the action failed: " + *answer;
    return false;
  }
  return true;
}

// Aims at the middle of the box: x 100 and width 50 give 125. The node needs a box from a recent
// reading, as the position is not looked up again. `--sync` holds the click back until the pointer
// has moved.
bool click(const DesktopSession& session, const AccessibleNode& node) {
  const int x = node.x + node.width / 2;
  const int y = node.y + node.height / 2;
  return session.run("/usr/bin/xdotool", {"mousemove", "--sync", std::to_string(x),
                                          std::to_string(y), "click", "1"}) == 0;
}

// The keystrokes go to whatever has the keyboard focus, so focus the input first. They are sent 20
// ms apart.
bool type_text(const DesktopSession& session, const std::string& text) {
  return session.run("/usr/bin/xdotool", {"type", "--delay", "20", text}) == 0;
}

// `key` is an xdotool key name or combination, such as "Return" or "ctrl+a".
bool press_key(const DesktopSession& session, const std::string& key) {
  return session.run("/usr/bin/xdotool", {"key", key}) == 0;
}

}  // namespace marvek::test
