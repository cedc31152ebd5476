#include "gui/refs.h"

#include <functional>
#include <map>

#include "core/command_error.h"
#include "gui/apps.h"
#include "gui/ax_text.h"

namespace qv::gui {
namespace {

using core::CommandErrorCode;
using core::coded_error;
using core::err;

// FNV-1a over the key's inputs, then a final avalanche; the key is only
// compared within this process.
struct KeyHasher {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void bytes(std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 0x100000001b3ULL;
    }
  }
  std::uint64_t finish() const {
    std::uint64_t z = h;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

bool same_label(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

}  // namespace

std::vector<std::uint64_t> child_element_keys(std::uint64_t parent, const std::vector<AxElement>& children) {
  std::vector<std::uint64_t> keys;
  keys.reserve(children.size());
  std::map<std::pair<std::string, std::string>, std::uint64_t> seen;
  for (const auto& c : children) {
    const std::string role(platform::ax_role_name(c.role));
    const std::string label = element_label(c).value_or("");
    std::uint64_t& occurrence = seen[{role, label}];
    KeyHasher k;
    k.u64(parent);
    k.bytes(role);
    k.bytes("\xff");
    k.bytes(label);
    k.bytes("\xff");
    k.u64(occurrence++);
    keys.push_back(k.finish());
  }
  return keys;
}

core::Result<AxElement> resolve_ref(GuiEnv& env, std::string_view raw) {
  const std::string ref = normalise_ref(raw);
  auto rec = env.refs.copy(ref);
  if (!rec) {
    return err(coded_error(CommandErrorCode::NOT_FOUND,
                           ref + " not found: no snapshot has been taken, or the last snapshot was replaced by a newer "
                                 "one. Call snapshot first."));
  }
  if (rec->role_name == "OcrText") {
    std::string at;
    if (rec->bounds) {
      at = " at @" + std::to_string(rec->bounds->x + std::int64_t(rec->bounds->width / 2)) + "," +
           std::to_string(rec->bounds->y + std::int64_t(rec->bounds->height / 2));
    }
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT,
                           ref + " is on-screen text found by OCR" + at +
                               ", not a control: the only thing that works on it is click with this ref (it clicks "
                               "the centre of that text)."));
  }
  auto app = app_by_pid(env, rec->pid, kAttachWait);
  if (!app) {
    return err("the application owning " + ref + " (pid " + std::to_string(rec->pid) + ") is gone: " + app.error());
  }
  auto matches = [&](const AxElement& e) {
    return platform::ax_role_name(e.role) == rec->role_name && same_label(element_label(e), rec->name);
  };
  // 1. The stored path.
  {
    AxElement cur = app->root;
    bool walked = true;
    for (std::uint32_t i : rec->path) {
      auto kids = env.ax.element_children(cur);
      if (!kids || i >= kids->size()) {
        walked = false;
        break;
      }
      cur = (*kids)[i];
    }
    if (walked && matches(cur)) return cur;
  }
  // 2. The element key, anywhere in the application.
  {
    std::uint32_t budget = kSearchBudget;
    std::vector<std::uint32_t> prefix;
    std::optional<AxElement> found;
    std::function<void(const AxElement&, std::uint64_t)> visit = [&](const AxElement& e, std::uint64_t key) {
      if (budget == 0 || found) return;
      --budget;
      auto kids = env.ax.element_children(e);
      if (!kids) return;
      auto keys = child_element_keys(key, *kids);
      for (std::size_t i = 0; i < kids->size(); ++i) {
        if (keys[i] == rec->element_key) {
          prefix.push_back(static_cast<std::uint32_t>(i));
          found = (*kids)[i];
          return;
        }
      }
      for (std::size_t i = 0; i < kids->size() && !found; ++i) {
        if (!(*kids)[i].states.visible) continue;
        prefix.push_back(static_cast<std::uint32_t>(i));
        visit((*kids)[i], keys[i]);
        if (!found) prefix.pop_back();
      }
    };
    visit(app->root, kRootElementKey);
    if (found) {
      env.refs.write_back(ref, prefix, std::nullopt, found->bounds);
      return *found;
    }
  }
  // 3. Role and label, confined to the window that held the element.
  std::size_t match_count = 0;
  bool searched = false;
  if (rec->name && !rec->name->empty()) {
    searched = true;
    AxElement start = app->root;
    std::uint64_t start_key = kRootElementKey;
    std::vector<std::uint32_t> prefix;
    if (!rec->path.empty()) {
      if (auto top = env.ax.element_children(app->root); top && rec->path[0] < top->size()) {
        start = (*top)[rec->path[0]];
        start_key = child_element_keys(kRootElementKey, *top)[rec->path[0]];
        prefix.push_back(rec->path[0]);
      }
    }
    struct Match {
      AxElement e;
      std::vector<std::uint32_t> path;
      std::uint64_t key;
    };
    std::vector<Match> found;
    std::uint32_t budget = kSearchBudget;
    std::function<void(const AxElement&, std::uint64_t)> visit = [&](const AxElement& e, std::uint64_t key) {
      if (budget == 0 || found.size() >= 2) return;
      --budget;
      auto kids = env.ax.element_children(e);
      if (!kids) return;
      auto keys = child_element_keys(key, *kids);
      for (std::size_t i = 0; i < kids->size(); ++i) {
        const AxElement& c = (*kids)[i];
        if (!c.states.visible) continue;
        prefix.push_back(static_cast<std::uint32_t>(i));
        auto label = element_label(c);
        if (platform::ax_role_name(c.role) == rec->role_name && label && *label == *rec->name) {
          found.push_back({c, prefix, keys[i]});
        }
        visit(c, keys[i]);
        prefix.pop_back();
      }
    };
    visit(start, start_key);
    match_count = found.size();
    if (found.size() == 1) {
      env.refs.write_back(ref, found[0].path, found[0].key, found[0].e.bounds);
      return found[0].e;
    }
  }
  std::string role;
  for (char c : rec->role_name) role.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (rec->name && !rec->name->empty()) {
    std::string plain;
    for (std::size_t i = 0; i < rec->name->size(); ++i) {
      if (rec->name->compare(i, 2, "\xc2\xa0") == 0) {
        plain.push_back(' ');
        ++i;
      } else {
        plain.push_back((*rec->name)[i]);
      }
    }
    role += " \"" + single_line_preview(plain, 60) + "\"";
  }
  std::string count;
  if (searched && match_count >= 2) count = " (" + std::to_string(match_count) + " elements now look like it)";
  return err(ref + " is stale: the " + role + " it pointed to is no longer in the UI" + count +
             ". Take a new snapshot before acting.");
}

ValueCheck verify_value_after_action(GuiEnv& env, const std::optional<std::string>& before, std::string_view ref,
                                     std::string_view expected, std::string_view action) {
  ValueCheck out;
  for (int wait : {60, 100, 160}) {
    env.clock.sleep_for(std::chrono::milliseconds(wait));
    auto e = resolve_ref(env, ref);
    if (!e || !e->value) {
      out = {};
      continue;
    }
    const std::string& v = *e->value;
    if (action == "set_value") {
      if (v == expected || trim_text(v) == trim_text(expected)) return {ValueCheckKind::Verified, {}};
      out = {ValueCheckKind::Mismatch, v};
      continue;
    }
    if (expected.empty()) return {ValueCheckKind::Verified, {}};
    if (before && v == *before) {
      out = {ValueCheckKind::Unchanged, {}};
    } else if (v.find(expected) != std::string::npos) {
      return {ValueCheckKind::Verified, {}};
    } else {
      out = {ValueCheckKind::Mismatch, v};
    }
  }
  return out;
}

std::optional<AxElement> find_element_with_text(GuiEnv& env, const AxElement& e, const std::string& needle,
                                                std::uint64_t& budget) {
  if (budget == 0) return std::nullopt;
  --budget;
  if (!e.states.visible) return std::nullopt;
  for (const auto* t : {&e.name, &e.value, &e.description}) {
    if (*t && lower_text(**t).find(needle) != std::string::npos) {
      if (e.role == AxRole::Window || e.role == AxRole::Application) break;
      return e;
    }
  }
  auto kids = env.ax.element_children(e);
  if (!kids) return std::nullopt;
  for (const auto& c : *kids) {
    if (auto f = find_element_with_text(env, c, needle, budget)) return f;
  }
  return std::nullopt;
}

}  // namespace qv::gui
