#pragma once
// A run reported as Markdown and as a self-contained HTML page, from the run record alone.
#include <string>
#include <string_view>

#include "orchestration/run_record.h"

namespace zelk::orchestration {

std::string render_orchestration_run_markdown(const OrchRun& run);
// Every text of the run is escaped; the page has no scripts and no outside resources.
std::string render_orchestration_run_html(const OrchRun& run);
std::string escape_html(std::string_view text);

}  // namespace zelk::orchestration
