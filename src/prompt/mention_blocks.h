#pragma once
// What each @mention attaches to the prompt: a file excerpt, a folder listing, git state and
// so on, under one heading. Problems become text inside their block; nothing fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prompt/git_runs.h"
#include "prompt/mentions.h"

namespace zelk::prompt {

std::string resolve_mention(const std::string& root, const Mention& mention,
                            const GitRunOptions& git = {});

std::vector<std::string> expand_mentions(const std::string& root, std::string_view message,
                                         const GitRunOptions& git = {});

// The heading and every block, masked as tool output is (tools/redact.h), or none when the
// message mentions nothing.
std::optional<std::string> attach_mention_context(const std::string& root, std::string_view message,
                                                  const GitRunOptions& git = {});

}  // namespace zelk::prompt
