/*
 * Sends one audio POST and words the message for a failed status; post_audio passes the response
 * on as it came, so its caller has to check the status.
 */
#include "membership/audio_request.h"

#include "runtime/cancellation.h"
#include "text/utf8.h"

namespace zelk::membership {

http::Result<http::Response> post_audio(const AudioPost& post) {
  http::Request request;
  request.method = "POST";
  request.url = post.url;
  request.headers = {{"Authorization", "Bearer " + post.token},
                     {"Content-Type", post.content_type}};
  if (post.accept) request.headers.emplace_back("Accept", *post.accept);
  request.body = post.body;
  // The same limit is used three times, so a slow connection or a long silence does not end the
  // call before the total time is up.
  request.connect_timeout = post.total_timeout;
  request.idle_timeout = post.total_timeout;
  request.total_timeout = post.total_timeout;
  return http::fetch(request, runtime::CancellationToken());
}

std::string audio_status_error(int status, std::string_view body) {
  // Decoding comes before the cut, so the limit counts characters of readable text even when the
  // body is not valid UTF-8.
  const std::string readable = text::decode_utf8_lossy(body);
  return "audio HTTP " + std::to_string(status) + ": " +
         std::string(text::take_chars(readable, 180));
}

}  // namespace zelk::membership
