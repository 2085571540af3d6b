#pragma once
// The pure side of official image generation: telling that a user wants a picture or picked
// the image model, the marker the image tool answers with, the prompt for the image model,
// reading its answer, and the Markdown and tool result built from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::membership {

// What a successful image answer gives.
struct ImageReply {
  std::string markdown;                 // what the user is shown
  std::vector<std::string> image_urls;  // image references, first appearance first
  std::string raw_text;                 // the answer text the reply was built from

  bool operator==(const ImageReply&) const = default;
};

bool wants_image_generation(std::string_view message);
bool is_image_model_alias(std::string_view model);
// Both "![" and "](" occur.
bool contains_markdown_image(std::string_view text);

// The image tool's output: {"__zelk_generate_image":true,"n":…,"prompt":…,"size":…},
// n clamped to 1..4.
std::string generate_image_call_marker(std::string_view prompt,
                                       const std::optional<std::string>& size, std::uint32_t n);
// The user message for the image model: the trimmed prompt with a size line and a
// variations line when asked for.
std::string append_image_size_hint(std::string_view prompt, const std::optional<std::string>& size,
                                   std::uint32_t n);
// The displayable content of a chat-completions answer body; none when nothing usable.
std::optional<std::string> extract_generated_images(std::string_view body);
// Markdown link targets, then bare image addresses and data URIs, without repeats.
std::vector<std::string> collect_image_urls(std::string_view text);
// The reply without its raw text, which the caller adds.
ImageReply render_image_generation_reply(std::string_view answer, std::uint32_t n);
// The tool result the agent sees, compact JSON.
std::string render_generated_images(std::string_view prompt, const ImageReply& reply);

}  // namespace zelk::membership
