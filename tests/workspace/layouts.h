#pragma once
// Hand-drawn layouts for tests. Panes get ids made from their names, so a test can name
// panes in tables and print a tree back as a short shape text: "root:H[a,b]".
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/model.h"

namespace zelk::workspace::testing {

// A UUID whose bytes spell the name (at most 16 characters).
inline Uuid named(std::string_view name) {
  Uuid u;
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 16), u.bytes.begin());
  return u;
}

// The name back, or "?" for an id that was not made by named() (a random one).
inline std::string name_of(const Uuid& id) {
  std::string out;
  for (auto b : id.bytes) {
    if (b == 0) break;
    if (b < 0x21 || b > 0x7e) return "?";
    out.push_back(static_cast<char>(b));
  }
  return out.empty() ? "?" : out;
}

// A leaf holding one browser surface (no terminal state to get in the way).
inline Pane leaf(std::string_view name) {
  Pane p;
  p.id = named(name);
  p.label = std::string(name);
  Surface s;
  s.id = named("s-" + std::string(name));
  s.surface_type = SurfaceType::Browser;
  s.label = "Browser";
  s.active = true;
  p.surfaces.push_back(s);
  p.active_surface = s.id;
  return p;
}

inline Pane split(std::string_view name, SplitDirection d, std::vector<Pane> children,
                  double ratio = 0.5) {
  Pane p;
  p.id = named(name);
  p.label = "Split";
  p.split_direction = d;
  p.children = std::move(children);
  p.split_ratio = ratio;
  return p;
}

// Children side by side.
inline Pane H(std::string_view name, std::vector<Pane> children, double ratio = 0.5) {
  return split(name, SplitDirection::Horizontal, std::move(children), ratio);
}
// Children stacked.
inline Pane V(std::string_view name, std::vector<Pane> children, double ratio = 0.5) {
  return split(name, SplitDirection::Vertical, std::move(children), ratio);
}

inline Workspace layout(std::vector<Pane> roots, std::string_view active = {}) {
  Workspace w;
  w.id = named("workspace");
  w.name = "Layout";
  w.panes = std::move(roots);
  if (!active.empty()) w.active_pane = named(active);
  return w;
}

inline std::string shape(const std::vector<Pane>& panes) {
  std::string out;
  for (std::size_t i = 0; i < panes.size(); ++i) {
    if (i) out += ",";
    const Pane& p = panes[i];
    out += name_of(p.id);
    if (!p.children.empty()) {
      out += ":";
      out += p.split_direction == SplitDirection::Vertical     ? "V"
             : p.split_direction == SplitDirection::Horizontal ? "H"
                                                               : "-";
      out += "[" + shape(p.children) + "]";
    }
  }
  return out;
}

}  // namespace zelk::workspace::testing
