/*
 * Sends one chat request to the image model and turns the answer into image links.
 * generate_official_image finds the signed-in target, builds the request, sorts failures by the
 * stage at which they happened and renders the answer; generate_image_tool_reply wraps it for the
 * tool call. There is no retry and no second endpoint, so the first failure is final.
 */
#include "host_tools/official_image.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent_state/official_target.h"
#include "agent_state/state.h"
#include "http/client.h"
#include "json/text_parser.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::host_tools {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kImageModel = "morvek-img";
constexpr std::string_view kSystemPrompt =
    "You are Morvek Img (product model morvek-img). Generate image(s) for the user.\n"
    "Return the result as Markdown image links, one per line: ![short alt](https://...).\n"
    "If you only have a URL, still wrap it as a Markdown image. Do not claim you cannot draw.";

}  // namespace

std::expected<membership::ImageReply, std::string> generate_official_image(
    agent_state::AgentHostState& state, std::string_view prompt,
    const std::optional<std::string>& size, std::uint32_t count, const ImageCallOptions& options) {
  auto target = agent_state::official_cloud_target(state);
  if (!target) return std::unexpected(std::string(kImageSignInText));
  while (target->base.ends_with('/')) target->base.pop_back();

  // Size and count are not request fields: they are written into the user's message as a hint,
  // which the model may or may not follow.
  const Json body = {
      {"model", kImageModel},
      {"stream", false},
      {"messages",
       Json::array({{{"role", "system"}, {"content", kSystemPrompt}},
                    {{"role", "user"},
                     {"content", membership::append_image_size_hint(prompt, size, count)}}})}};
  http::Request req;
  req.method = "POST";
  // The slashes at the end of the base were removed above, so the path is joined with exactly one.
  req.url = target->base + "/chat/completions";
  // The request id is new for each call.
  req.headers = {{"Authorization", "Bearer " + target->token},
                 {"Accept", "application/json"},
                 {"Content-Type", "application/json"},
                 {"x-zelk-request-id", text::Uuid::new_v4().to_string()},
                 {"X-Zelk-Product-Model", std::string(kImageModel)},
                 {"X-Zelk-Kind", "image_generation"}};
  req.body = zelk::json::dump_compact(body);
  req.connect_timeout = options.timeout;
  req.idle_timeout = options.timeout;
  req.total_timeout = options.timeout;

  const auto result = http::fetch(req, {});
  if (result.error) {
    if (result.error->kind == http::ErrorKind::InvalidRequest) {
      return std::unexpected("http_client: " + result.error->message);
    }
    // The prefix tells the stages apart: the exchange broke after the headers had arrived, or
    // before any answer.
    const std::string_view prefix =
        result.error->after_headers ? "image_generation_body: " : "image_generation_failed: ";
    return std::unexpected(std::string(prefix) + result.error->message);
  }
  const int status = result.value.status;
  const std::string text = text::decode_utf8_lossy(result.value.body);
  if (status < 200 || status > 299) {
    // The error page is cut to 800 characters, so a long one does not flood the message.
    return std::unexpected("Image generation failed (HTTP " + std::to_string(status) +
                           "): " + std::string(text::take_chars(text, 800)));
  }
  // When no images can be extracted, the whole response text stands in as the answer, so whatever
  // the model said still reaches the renderer.
  const std::string answer = membership::extract_generated_images(text).value_or(text);
  membership::ImageReply reply = membership::render_image_generation_reply(answer, count);
  // Keeps the text the rendering was made from, which is the extracted part if there was one and
  // not always the full response.
  reply.raw_text = answer;
  return reply;
}

HostToolReply generate_image_tool_reply(agent_state::AgentHostState& state, std::string_view prompt,
                                        const std::optional<std::string>& size, std::uint32_t count,
                                        const ImageCallOptions& options) {
  auto reply = generate_official_image(state, prompt, size, count, options);
  // The error text moves over as the reply's error side, without a prefix of its own.
  if (!reply) return std::unexpected(std::move(reply.error()));
  return membership::render_generated_images(prompt, *reply);
}

}  // namespace zelk::host_tools
