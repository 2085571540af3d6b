#pragma once
// What one built-in tool call is given: its arguments, the invocation's workspace root, the
// host's path check and workspace lister, the output limits and the limits of child programs.
// Every built-in tool answers a success text or a failure text, never an exception.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "git/diff_apply.h"
#include "runtime/cancellation.h"

namespace zelk::tools {

// The output of a tool, or its failure text.
using ToolOutcome = std::expected<std::string, std::string>;

// Checks a path the tool is about to use (`for_write` when the tool changes it) and answers
// the path to use instead, or the refusal that becomes the tool's failure text unchanged.
using ResolvePath =
    std::function<std::expected<std::string, std::string>(const std::string& path, bool for_write)>;
// The workspace list the workspace tool answers, or its failure text.
using ListWorkspaces = std::function<std::expected<std::string, std::string>()>;

struct BuiltinOptions {
  std::string git_program = "git";
  // One git command of a tool; a credential prompt or a dead remote must not hold the
  // agent's tools for ever.
  std::chrono::nanoseconds git_timeout = std::chrono::seconds(120);
  git::DiffApplyOptions diff_apply{};
};

struct BuiltinContext {
  std::optional<std::string> workspace_root;
  ResolvePath resolve_path;
  ListWorkspaces list_workspaces;
  // What the tool cuts its output to; the runner cuts after masking and leaves this unlimited.
  std::uint64_t output_limit = 262144;
  // The most output the caller keeps once it is masked (the runner's cap; none: all of it).
  // A tool reads its input on while what masking keeps of it is within this (bounded_read.h).
  std::uint64_t kept_limit = UINT64_MAX;
  // Set by a caller that masks and cuts the output itself (the runner): a tool that kept only
  // the head of an input that goes on calls it, and the caller marks the cut after masking,
  // where masking cannot swallow the marker. Without it the tool appends the marker.
  std::function<void()> on_input_cut{};
  BuiltinOptions options{};
  // The stop of whoever runs the call (a turn): it ends the child programs the tool started.
  std::optional<runtime::CancellationToken> cancel{};
};

}  // namespace zelk::tools
