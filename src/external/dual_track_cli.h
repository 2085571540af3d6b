#pragma once
// The command-line arm of a dual-track run: finding the maker's agent, the folder it runs
// in, and one run of it with a time limit and a cancel.
#include <cstdint>
#include <optional>
#include <string>

#include "external/dual_track.h"
#include "runtime/cancellation.h"

namespace zelk::external {

inline constexpr std::string_view kDefaultDualTrackModel = "morvek-2.1";

// "morvek" or "xmorvek" on PATH, else ~/.local/bin/morvek or ~/.npm-global/bin/morvek.
std::optional<std::string> find_morvek_cli_binary();

// Blank or "auto" gives the default model; anything else, trimmed.
std::string normalize_cli_model(std::string_view model);

// The workspace or its parent, whichever first holds AGENTS.md (canonical); else the
// workspace as given.
std::string find_agents_md(const std::string& workspace);

// Runs the agent on the prompt in `folder`, killing its process group when `timeout_secs`
// passes or `cancel` fires (the arm then fails with "cancelled").
DualTrackArm run_dual_track_cli_arm(const std::string& prompt, std::string_view model,
                                    const std::string& folder, std::uint64_t timeout_secs,
                                    const runtime::CancellationToken& cancel);

}  // namespace zelk::external
