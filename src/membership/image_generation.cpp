/*
 * Recognises requests for pictures, words the prompt, and turns a model answer into Markdown,
 * image references and a tool result. extract_generated_images flattens either shape of answer
 * body into one text; render_image_generation_reply takes such a text, has collect_image_urls pull
 * the references out and settles the Markdown; render_generated_images packs the reply as JSON.
 * The caller has to set raw_text between the last two steps, since a failed result reports it. The
 * functions work on their arguments alone and keep no state.
 */
#include "membership/image_generation.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "json/text_parser.h"
#include "membership/text_scan.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::membership {
namespace {

using Json = nlohmann::json;

// Entries must be lower case, because wants_image_generation lowers the message before searching
// it. A phrase counts anywhere in the message, so "Please Draw A cat" matches "draw a".
constexpr std::string_view kEnglishPhrases[] = {
    "generate an image", "generate image",  "create an image", "create image",
    "draw me",           "draw a",          "draw an",         "paint a",
    "illustrate",        "make an image",   "make a picture",  "image of",
    "picture of",        "render an image", "concept art",
};

constexpr std::string_view kChinesePhrases[] = {
    "生成图片", "生成一张图", "画一张", "画个", "画一个", "出图", "文生图", "做一张图", "帮我画",
};

// Characters cut from both ends of a bare address: quotes, closing brackets and
// punctuation that prose puts right after a link.
constexpr std::string_view kAddressTrim[] = {
    "\"", "'", ")", ",", ";", "]", "，", "。",
};

std::uint32_t clamp_variations(std::uint32_t n) {
  return std::clamp<std::uint32_t>(n, 1, 4);
}

std::string_view trim_address(std::string_view piece) {
  // Repeats until a whole pass removes nothing, because marks stack in any order. With a quote, a
  // closing parenthesis and a comma after the address, the first pass cuts the comma, the second
  // the parenthesis and the third the quote, since the table lists them the other way round.
  bool changed = true;
  while (changed && !piece.empty()) {
    changed = false;
    for (std::string_view mark : kAddressTrim) {
      if (piece.starts_with(mark)) {
        piece.remove_prefix(mark.size());
        changed = true;
      }
      if (piece.ends_with(mark)) {
        piece.remove_suffix(mark.size());
        changed = true;
      }
    }
  }
  return piece;
}

bool looks_like_image_address(std::string_view lower) {
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
  // Searched anywhere rather than at the end, so an address with a query after ".png" still
  // counts. The marks rely on the caller passing lower-case text.
  static constexpr std::string_view kMarks[] = {".png",  ".jpg", ".jpeg",  ".gif",
                                                ".webp", ".bmp", "/image", "img"};
  return std::any_of(std::begin(kMarks), std::end(kMarks),
                     [&](std::string_view mark) { return contains(lower, mark); });
}

std::string image_lines(const std::vector<std::string>& images) {
  std::string out;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += "![](" + images[i] + ")";
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// The content of the first choice's message: a string as it stands, or the texts and images
// of an array of parts.
std::optional<std::string> message_content(const Json& root) {
  const auto choices = root.find("choices");
  if (choices == root.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const Json& first = choices->front();
  // first is const, where operator[] on a missing key is undefined, so the contains test has to
  // come before the access.
  if (!first.is_object() || !first.contains("message")) return std::nullopt;
  const Json& message = first["message"];
  if (!message.is_object()) return std::nullopt;
  const auto content = message.find("content");
  if (content == message.end()) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return std::nullopt;

  // Texts and images are gathered apart, so their mixing is lost: the parts "A", an image and "B"
  // come out as A and B on two lines, a blank line, then the image.
  std::vector<std::string> texts;
  std::vector<std::string> images;
  for (const Json& part : *content) {
    if (!part.is_object()) continue;
    if (auto t = part.find("text"); t != part.end() && t->is_string()) {
      texts.push_back(t->get<std::string>());
    }
    if (auto u = part.find("image_url"); u != part.end()) {
      if (u->is_string()) {
        images.push_back(u->get<std::string>());
      } else if (u->is_object()) {
        if (auto url = u->find("url"); url != u->end() && url->is_string()) {
          images.push_back(url->get<std::string>());
        }
      }
    }
    // Covers parts that carry the address in a "url" of their own; the type test keeps out the url
    // of other parts, such as one of type "file".
    const auto type = part.find("type");
    const bool image_type = type != part.end() && type->is_string() &&
                            contains(type->get_ref<const std::string&>(), "image");
    if (image_type) {
      if (auto url = part.find("url"); url != part.end() && url->is_string()) {
        images.push_back(url->get<std::string>());
      }
    }
  }
  if (!images.empty()) {
    if (texts.empty()) return image_lines(images);
    return join(texts, "\n") + "\n\n" + image_lines(images);
  }
  if (!texts.empty()) return join(texts, "\n");
  return std::nullopt;
}

// The images of a top-level `data` array: addresses and base64 PNGs.
std::optional<std::string> data_images(const Json& root) {
  const auto data = root.find("data");
  if (data == root.end() || !data->is_array()) return std::nullopt;
  std::vector<std::string> images;
  for (const Json& item : *data) {
    if (!item.is_object()) continue;
    if (auto url = item.find("url"); url != item.end() && url->is_string()) {
      images.push_back(url->get<std::string>());
    }
    if (auto b64 = item.find("b64_json"); b64 != item.end() && b64->is_string()) {
      // The prefix turns the bare base64 into a data URI, which can stand as a Markdown image
      // target.
      const auto& payload = b64->get_ref<const std::string&>();
      if (!payload.empty()) images.push_back("data:image/png;base64," + payload);
    }
  }
  if (images.empty()) return std::nullopt;
  return image_lines(images);
}

}  // namespace

bool wants_image_generation(std::string_view message) {
  const std::string_view trimmed = text::trim_whitespace(message);
  if (trimmed.empty()) return false;
  const std::string lower = text::ascii_lower(trimmed);
  for (std::string_view phrase : kEnglishPhrases) {
    if (contains(lower, phrase)) return true;
  }
  for (std::string_view phrase : kChinesePhrases) {
    if (contains(trimmed, phrase)) return true;
  }
  return false;
}

bool is_image_model_alias(std::string_view model) {
  const std::string m = text::ascii_lower(text::trim_whitespace(model));
  // The first two names must match whole, the last is a prefix: "morvek-img-2" passes,
  // "morvek-image-2" doesn't.
  return m == "morvek-image" || m == "morvek_img" || m.starts_with("morvek-img");
}

bool contains_markdown_image(std::string_view text) {
  return contains(text, "![") && contains(text, "](");
}

std::string generate_image_call_marker(std::string_view prompt,
                                       const std::optional<std::string>& size, std::uint32_t n) {
  // nlohmann::json sorts object keys, hence n before prompt in the output; an absent size is
  // written as null, so the key is there either way.
  const Json marker{{"__zelk_generate_image", true},
                    {"prompt", prompt},
                    {"size", size ? Json(*size) : Json(nullptr)},
                    {"n", clamp_variations(n)}};
  return json::dump_compact(marker);
}

std::string append_image_size_hint(std::string_view prompt, const std::optional<std::string>& size,
                                   std::uint32_t n) {
  std::string out(text::trim_whitespace(prompt));
  if (size) {
    const std::string_view s = text::trim_whitespace(*size);
    if (!s.empty()) out += "\n\n[size: " + std::string(s) + "]";
  }
  // 0 and 1 add no line, while 9 asks for 4 variations.
  if (n > 1) out += "\n\n[generate " + std::to_string(clamp_variations(n)) + " variations]";
  return out;
}

std::optional<std::string> extract_generated_images(std::string_view body) {
  auto parsed = json::parse_text(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  if (auto content = message_content(*parsed)) return content;
  return data_images(*parsed);
}

std::vector<std::string> collect_image_urls(std::string_view text) {
  std::vector<std::string> found;
  std::unordered_set<std::string> taken;
  auto take = [&](std::string_view item) {
    if (taken.insert(std::string(item)).second) found.emplace_back(item);
  };

  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find("](", from);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find(')', open + 2);
    if (close == std::string_view::npos) break;
    // For "![a](u)" open is 3 and close 6, so one character, "u", is taken from position 5.
    const std::string_view target = text::trim_whitespace(text.substr(open + 2, close - open - 2));
    if (!target.empty()) take(target);
    from = close + 1;
  }

  // A Markdown image without spaces is one piece starting with "![", so it fails both tests below
  // and only the loop above takes its address.
  for (std::string_view piece : split_on_whitespace(text)) {
    const std::string_view trimmed = trim_address(piece);
    const std::string lower = text::ascii_lower(trimmed);
    // The tests use the lowered copy, but the original spelling is kept, as URL paths and base64
    // are case-sensitive.
    if (looks_like_image_address(lower)) take(trimmed);
    if (lower.starts_with("data:image/")) take(trimmed);
  }
  return found;
}

ImageReply render_image_generation_reply(std::string_view answer, std::uint32_t n) {
  ImageReply reply;
  reply.image_urls = collect_image_urls(answer);
  const std::string_view trimmed = text::trim_whitespace(answer);
  // Tested first so that Markdown images stay in place with the text around them instead of being
  // rebuilt as a bare list.
  if (contains_markdown_image(answer)) {
    reply.markdown = std::string(trimmed);
  } else if (!reply.image_urls.empty()) {
    for (std::size_t i = 0; i < reply.image_urls.size(); ++i) {
      if (i > 0) reply.markdown += "\n\n";
      // n picks only the wording; the number comes from the position, so n = 3 with two addresses
      // gives "image 1" and "image 2".
      const std::string label = n < 2 ? "generated" : "image " + std::to_string(i + 1);
      reply.markdown += "![" + label + "](" + reply.image_urls[i] + ")";
    }
  } else if (!trimmed.empty()) {
    reply.markdown = std::string(trimmed);
  } else {
    reply.markdown = "Image generation returned an empty response.";
  }
  return reply;
}

std::string render_generated_images(std::string_view prompt, const ImageReply& reply) {
  // Prose without any link or image address ends up in markdown yet gives ok false, so the result
  // carries both that text and the error.
  const bool ok = !reply.image_urls.empty() || contains_markdown_image(reply.markdown);
  Json result{{"ok", ok},
              {"tool", "zelk_generate_image"},
              {"product_model", "morvek-img"},
              {"markdown", reply.markdown},
              {"display", reply.markdown},
              {"image_urls", reply.image_urls},
              {"prompt", prompt}};
  if (!ok) {
    result["error"] = "image_generation_failed";
    result["message"] = reply.raw_text;
  }
  return json::dump_compact(result);
}

}  // namespace zelk::membership
