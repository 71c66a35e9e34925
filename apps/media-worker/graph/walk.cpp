/*
 * Follows a capture path upstream through a graph snapshot and reports the first echo canceller
 * and the first noise suppressor it meets. walk_capture_path() handles one link group per step: it
 * joins the members' texts in lowercase, searches them for the patterns, then picks the next group
 * through a link or, failing that, through the target of an unlinked input stream. The other
 * functions read metadata values and link ends, or judge a device by its name alone. They share no
 * state, and the walk's pointers lead into the caller's snapshot.
 */
#include "media-worker/graph/walk.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "base/json.hpp"

namespace marvek::media_worker::graph {

namespace {

constexpr std::array<std::string_view, 4> kEchoPatterns = {"echo-cancel", "echo_cancel",
                                                           "echocancel", "echo cancel"};
// Matched as substrings, so the stem "denois" covers "denoiser" and "denoising" alike. Entries
// must be lowercase, because callers lowercase the text and not the pattern.
constexpr std::array<std::string_view, 16> kNoisePatterns = {
    "rnnoise",         "noise cancel",    "noise-cancel",    "noise_cancel",
    "noisecancel",     "noise suppress",  "noise-suppress",  "noise_suppress",
    "noise reduction", "noise-reduction", "noise_reduction", "denois",
    "deepfilter",      "deep_filter",     "deep-filter",     "noisetorch"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& patterns) {
  return std::ranges::any_of(patterns,
                             [&](std::string_view p) { return text.find(p) != text.npos; });
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// intact.
void append_lowercase(std::string& out, std::string_view text) {
  for (const char c : text) {
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_default_pseudo_node(std::string_view name) {
  return name == "source_default" || name == "input_default";
}

const GraphNode* node_by_id(const GraphSnapshot& snapshot, std::uint32_t id) {
  for (const auto& node : snapshot.nodes) {
    if (node.id == id) return &node;
  }
  return nullptr;
}

std::vector<const GraphNode*> group_of(const GraphSnapshot& snapshot, const GraphNode& node) {
  // Without this return two empty link_group values would compare equal, and the ungrouped nodes
  // would be taken for one group.
  if (!node.link_group) return {&node};
  std::vector<const GraphNode*> group;
  for (const auto& member : snapshot.nodes) {
    if (member.link_group == node.link_group) group.push_back(&member);
  }
  return group;
}

}  // namespace

std::optional<std::uint32_t> parse_link_end(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  // Overflow is reported through `error`, trailing characters through `stop`: "4294967296" fails
  // the first test below, "1x" the second.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars also refuses a second sign, so "+-1" and "++1" drop too.
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::optional<std::string> read_default_source(std::string_view value) {
  // Tested before parsing, so an oversized value costs the parser nothing.
  if (value.size() > kMaxDefaultValueBytes) return std::nullopt;
  auto parsed = json::parse(value);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto found = parsed->find("name");
  if (found == parsed->end() || !found->is_string()) return std::nullopt;
  auto name = found->get<std::string>();
  if (name.empty() || name.size() > kMaxDefaultNameBytes) return std::nullopt;
  if (name.find('\0') != std::string::npos || is_default_pseudo_node(name)) return std::nullopt;
  return name;
}

const std::string& node_label(const GraphNode& node) {
  if (!node.description.empty()) return node.description;
  if (!node.media_name.empty()) return node.media_name;
  return node.name;
}

bool has_echo_pattern(std::string_view lowercase_text) {
  return contains_any(lowercase_text, kEchoPatterns);
}

bool has_noise_pattern(std::string_view lowercase_text) {
  return contains_any(lowercase_text, kNoisePatterns);
}

bool looks_like_echo_canceller(std::string_view name, std::string_view description) {
  const auto colon = name.find(':');
  std::string text;
  // "pipewire:echo-cancel-source" with the description "Mic" becomes "echo-cancel-source mic"; a
  // name without a colon is used whole.
  append_lowercase(text, colon == name.npos ? name : name.substr(colon + 1));
  text.push_back(' ');
  append_lowercase(text, description);
  return has_echo_pattern(text);
}

bool is_default_microphone(std::string_view name, bool pipewire) {
  return pipewire && is_default_pseudo_node(name);
}

GraphInspection walk_capture_path(const GraphSnapshot& snapshot, std::string_view follow) {
  GraphInspection result;
  const auto start = std::ranges::find(snapshot.nodes, follow, &GraphNode::name);
  if (start == snapshot.nodes.end()) return result;
  std::set<std::uint32_t> visited{start->id};
  const GraphNode* node = &*start;
  for (std::size_t step = 0; step < kMaxWalkSteps && node != nullptr; ++step) {
    const auto group = group_of(snapshot, *node);

    std::string text;
    bool first = true;
    for (const auto* member : group) {
      const std::string_view group_name =
          member->link_group ? std::string_view(*member->link_group) : std::string_view();
      for (const std::string_view part :
           {std::string_view(member->name), std::string_view(member->description),
            std::string_view(member->media_name), group_name}) {
        if (!first) text.push_back(' ');
        first = false;
        append_lowercase(text, part);
      }
    }

    // The label comes from the group's first source node, the one an application would select,
    // even when the walk entered through a capture stream. The prefix test also accepts
    // "Audio/Source/Virtual".
    const GraphNode* labelled = node;
    for (const auto* member : group) {
      if (starts_with(member->media_class, "Audio/Source")) {
        labelled = member;
        break;
      }
    }
    const std::string& label = node_label(*labelled);

    // The first match wins, so the filter nearest the starting node is reported. The sink is
    // looked for in that same group only.
    if (!result.echo_canceller && has_echo_pattern(text)) {
      result.echo_canceller = label;
      for (const auto* member : group) {
        if (member->media_class == "Audio/Sink") {
          result.echo_canceller_sink = member->name;
          break;
        }
      }
    }
    if (!result.noise_suppressor && has_noise_pattern(text)) result.noise_suppressor = label;

    // Sinks and output streams carry playback. Following links into them would lead to whatever
    // plays sound instead of to the microphone.
    std::set<std::uint32_t> inputs;
    for (const auto* member : group) {
      if (member->media_class != "Audio/Sink" &&
          !starts_with(member->media_class, "Stream/Output")) {
        inputs.insert(member->id);
      }
    }

    const GraphNode* next = nullptr;
    for (const auto& link : snapshot.links) {
      if (inputs.contains(link.input_node) && !visited.contains(link.output_node)) {
        // If the snapshot lacks the node at the link's far end this is null, and the search for
        // links still stops here.
        next = node_by_id(snapshot, link.output_node);
        break;
      }
    }
    if (next == nullptr) {
      for (const auto* member : group) {
        if (!starts_with(member->media_class, "Stream/Input")) continue;
        // Any link counts, even one from a visited node, so a loop does not make the path
        // incomplete.
        const bool has_link = std::ranges::any_of(
            snapshot.links, [&](const GraphLink& l) { return l.input_node == member->id; });
        if (has_link) continue;
        // Stays set even if the target below lets the walk go on, because the real link is still
        // absent.
        result.incomplete = true;
        if (member->target) {
          for (const auto& candidate : snapshot.nodes) {
            if (visited.contains(candidate.id)) continue;
            // The target may be a node name or a serial. It is known to be set here, so a
            // candidate without a serial cannot match by that comparison.
            if (candidate.name == *member->target || candidate.serial == member->target) {
              next = &candidate;
              break;
            }
          }
        }
        break;
      }
    }
    if (next == nullptr) break;
    // The whole group is marked, so a loop that returns through another member ends too.
    for (const auto* member : group_of(snapshot, *next)) visited.insert(member->id);
    node = next;
  }
  return result;
}

std::optional<std::pair<std::string, std::string>> metadata_default_source(
    const GraphSnapshot& snapshot) {
  if (!snapshot.default_source) return std::nullopt;
  for (const auto& node : snapshot.nodes) {
    // Name and class must fit the same node; a sink or stream of that name is passed over.
    if (node.name == *snapshot.default_source && starts_with(node.media_class, "Audio/Source")) {
      return std::pair{node.name, node_label(node)};
    }
  }
  return std::nullopt;
}

}  // namespace marvek::media_worker::graph
