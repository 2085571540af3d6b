/*
 * Serves the list, read and upsert tools over the canvas store. List and read work on a snapshot
 * of the index without taking the lock. Upsert checks its arguments first, then holds the index
 * lock while it loads the list, writes the body's Markdown file and saves the changed index. An
 * unknown canvas is a normal reply with "ok" false, while bad upsert arguments, an unknown tool
 * name and storage errors are failures.
 */
#include "host_tools/canvas_tools.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "host_tools/canvas_store.h"
#include "host_tools/plain_name.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "runtime/files.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::host_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kNotFound = R"({"ok":false,"error":"canvas_not_found"})";

// Atomic so that a test can set it while another thread is in an upsert; null means no hook.
std::atomic<void (*)()> upsert_hook{nullptr};

// Every run of white space as one blank, none at the ends, cut to 140 characters.
std::string preview_of(std::string_view body) {
  std::string out;
  bool pending_blank = false;
  std::size_t chars = 0;
  for (char32_t c : text::to_code_points(body)) {
    if (text::is_white_space(c)) {
      // The blank is only noted here and written when more text follows, so " a \n b " gives "a
      // b". With nothing written yet, leading white space leaves no mark.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
      if (chars == kCanvasPreviewChars) break;
      out.push_back(' ');
      ++chars;
      pending_blank = false;
    }
    if (chars == kCanvasPreviewChars) break;
    text::append_utf8(out, c);
    ++chars;
  }
  return out;
}

// The first line that still has text once white space and leading "#" marks are gone.
std::string title_from_body(std::string_view body) {
  while (!body.empty()) {
    const auto end = body.find('\n');
    std::string_view line = text::trim_whitespace(body.substr(0, end));
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    while (line.starts_with('#')) line.remove_prefix(1);
    line = text::trim_whitespace(line);
    // For a body of "##", an empty line and "# Plan", the first two lines are used up without
    // leaving text and the title is "Plan".
    if (!line.empty()) return std::string(text::take_chars(line, kCanvasTitleChars));
  }
  return "Canvas";
}

// The pointer refers into the given vector, so it is good only until that vector is changed or
// destroyed.
const CanvasDoc* find_canvas_by_id(const std::vector<CanvasDoc>& docs, std::string_view id) {
  for (const auto& doc : docs) {
    if (doc.id == id) return &doc;
  }
  return nullptr;
}

HostToolReply canvas_list() {
  const auto docs = load_canvas_index();
  Json rows = Json::array();
  // Rows follow the order in the file, which is newest first because the save sorts.
  for (std::size_t i = 0; i < docs.size() && i < kCanvasListRows; ++i) {
    rows.push_back({{"id", docs[i].id},
                    {"title", docs[i].title},
                    {"updated_at", docs[i].updated_at},
                    {"preview", preview_of(docs[i].body)}});
  }
  return zelk::json::dump_compact({{"canvases", std::move(rows)}, {"ok", true}});
}

HostToolReply canvas_read(const Json& args) {
  const auto docs = load_canvas_index();
  const CanvasDoc* doc = nullptr;
  if (auto id = zelk::json::arg_string_any(args, {"id"})) {
    doc = find_canvas_by_id(docs, *id);
  } else if (!docs.empty()) {
    // Without an id the first document is read, the latest updated one. An id that matches nothing
    // does not fall back to it.
    doc = &docs.front();
  }
  if (!doc) return std::string(kNotFound);
  return zelk::json::dump_compact({{"content", doc->body},
                                   {"id", doc->id},
                                   {"ok", true},
                                   {"path", doc->file_path.value_or("")},
                                   {"title", doc->title}});
}

HostToolReply canvas_upsert(const Json& args) {
  auto body = zelk::json::arg_string_any(args, {"content"});
  if (!body) return std::unexpected(std::string("missing content"));
  const auto title_arg = zelk::json::arg_string_any(args, {"title"});
  auto given_id = zelk::json::arg_string_any(args, {"id"});
  // The id becomes part of a file name: only a plain name may, never a path.
  if (given_id && !is_plain_path_component(*given_id)) {
    return std::unexpected(
        std::string(R"(invalid canvas id: use letters, digits, ".", "_" and "-" only)"));
  }
  const std::string id = given_id ? *given_id : text::Uuid::new_v4().to_string();
  const std::string now = now_rfc3339_seconds_z();
  std::string title;
  if (title_arg) title = std::string(text::trim_whitespace(*title_arg));
  // A title that is absent or only white space is replaced by one taken from the body.
  if (title.empty()) title = title_from_body(*body);

  // Held until the function returns, so the load, the change and the save form one step for other
  // threads. The argument checks come before it and need no lock.
  auto lock = lock_canvas_index();
  auto docs = load_canvas_index_for_change();
  if (!docs) return std::unexpected(docs.error());
  // Runs between load and save with the lock held, the point where a competing upsert would
  // matter. The hook must not start an upsert on this same thread, as the mutex cannot be taken
  // twice.
  if (auto hook = upsert_hook.load()) hook();
  const CanvasDoc* existing = find_canvas_by_id(*docs, id);

  const fs::path dir = canvas_dir_path();
  if (auto made = runtime::create_private_dirs(dir); !made) return std::unexpected(made.error());
  // The name depends on the title as well as the id, so an upsert under another title writes to
  // another file, and the record's path follows it.
  const fs::path file = dir / (make_canvas_id(title, id) + ".md");
  // The body goes to disk before the index: if this write fails, the index is left as it was and
  // lists no file that was not written.
  if (auto written = runtime::write_file_atomic(file, *body); !written)
    return std::unexpected(written.error());

  // An update keeps the first creation time and a new document gets the current one for both. It
  // is read through the pointer here, before the list is changed.
  CanvasDoc doc{id,  title,        *body, std::nullopt, existing ? existing->created_at : now,
                now, file.string()};
  if (existing) {
    (*docs)[static_cast<std::size_t>(existing - docs->data())] = doc;
  } else {
    // Placed at the front so that the stable sort leaves it first among equal times. A list
    // already at its limit loses its oldest entry in the save.
    docs->insert(docs->begin(), doc);
  }
  if (auto saved = save_canvas_index(*docs); !saved) return std::unexpected(saved.error());
  return zelk::json::dump_compact({{"id", doc.id},
                                   {"ok", true},
                                   {"path", *doc.file_path},
                                   {"title", doc.title},
                                   {"updated_at", doc.updated_at}});
}

}  // namespace

HostToolReply handle_canvas_tool(std::string_view name, const Json& args) {
  if (name == "zelk_canvas_list") return canvas_list();
  if (name == "zelk_canvas_read") return canvas_read(args);
  if (name == "zelk_canvas_upsert") return canvas_upsert(args);
  return std::unexpected("unknown canvas tool `" + std::string(name) + "`");
}

void set_canvas_upsert_hook_for_tests(void (*hook)()) {
  upsert_hook = hook;
}

}  // namespace zelk::host_tools
