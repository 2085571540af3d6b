// The descriptions every tool shows models in its catalogue entry, word for word: models act
// on these texts, so they are not edited for style (zelk_mcp_list is named although no such
// tool exists; see the MCP tool schemas).
#include <string>

#include "tools/names.h"
#include "tools/service_texts.h"
#include "tools/windows_texts.h"

namespace zelk::tools {
namespace {

namespace wt = windows_texts;
namespace st = service_texts;

// Joins the parts in order into one new string and puts nothing between them, so spaces and
// brackets must be written inside the parts: `"a ("`, `"b"` and `")"` give `a (b)`. The parts are
// only views and have to stay alive until the call returns; the result owns its own characters and
// doesn't depend on them afterwards. An empty list gives an empty string.
std::string compose(std::initializer_list<std::string_view> parts) {
  std::string out;
  // Each view carries its length, so a part needs no terminating zero and an empty part adds
  // nothing.
  for (std::string_view p : parts) out += p;
  return out;
}

// Built once from the service values they name.
const std::string& generate_image_text() {
  // A function-local static is built on the first call, once even if several threads arrive
  // together, and is reused by later calls. The string is made at run time, so it can't sit in the
  // `constexpr` table below. In the last literal a hex escape runs on through any hex digits after
  // it; the space before `requests` ends the final one, so text placed directly behind an escape
  // must not begin with a digit or a letter from a to f.
  static const std::string text =
      compose({"Generate an image with Official product model morvek-img (", st::kOfficialApiHost,
               "). Returns markdown image links for display. Use for draw/illustrate/"
               "\xE6\x96\x87\xE7\x94\x9F\xE5\x9B\xBE requests."});
  // Returned by reference to the static string. `tool_description` turns it into a view, and that
  // view stays valid only because this string lives until the program ends; returning a copy would
  // leave the view pointing at freed memory.
  return text;
}

// The voice name is taken from the service value instead of being typed into the sentence, so a
// change of that constant reaches the model's text with no edit here. Like the image text, it is
// handed out by reference to a string that outlives its callers.
const std::string& generate_speech_text() {
  // Three parts go in: the opening up to the bracket, the voice, and the rest. The space before
  // `broadcast` belongs to the third part; with a voice `v` the text reads `morvek-tts (v
  // broadcast diction)`, and without that space the voice would run into the next word.
  static const std::string text = compose(
      {"Read a script aloud on Official product model morvek-tts (", st::kDefaultSpeechVoice,
       " broadcast diction). Returns markdown with an inline audio player. Not songs, no "
       "voice cloning."});
  return text;
}

// Names both the judge service and its host from the service values, so the description follows
// those constants. The wording about one question set per call and no file access is what the
// model reads; nothing in this function enforces it.
const std::string& judge_eval_text() {
  // Five parts: with a name `N` and a host `H` the start reads `using the N (H). Ask one`. The
  // bracket opens in the third part and closes in the fifth, so the two have to be edited
  // together.
  static const std::string text = compose(
      {"Evaluate a state against typed questions using the ", st::kJudgeServiceName, " (",
       st::kJudgeHost,
       "). Ask one noul (boolean-like), choice (pick from criteria keys), or score (graded on "
       "criteria legend) question set per call. Pure evaluation: no file access, no repo "
       "mutation. Use it to get a structured quality/risk judgment with confidence before "
       "claiming work is done, or to sanity-check a plan or design."});
  return text;
}

// Indexed by tool; the three composed texts are filled in by tool_description.
constexpr std::array<std::string_view, kToolCount> kDescriptions = {
    /* 0 */ "Read file contents from the workspace",
    /* 1 */ "Write or overwrite a file in the workspace",
    /* 2 */ "Edit a file by replacing an exact old_string with new_string",
    /* 3 */ "List files in a directory",
    /* 4 */ "Search for files matching a pattern",
    /* 5 */
    "Find files by name pattern anywhere under a directory. Read-only. Prefer this over "
    "repeated zelk_list_files when the directory is unknown.",
    /* 6 */ "Send text input to a terminal session",
    /* 7 */ "Execute a command in a terminal session",
    /* 8 */ "Send a keyboard shortcut to a terminal",
    /* 9 */ "Show staged and unstaged changes",
    /* 10 */ "Stage changes in the repository",
    /* 11 */ "Unstage changes in the repository",
    /* 12 */ "Commit staged changes",
    /* 13 */ "Push commits to remote",
    /* 14 */ "Pull from remote (ff-only first, then plain pull)",
    /* 15 */ "Show working tree status",
    /* 16 */ "Show commit history",
    /* 17 */ "List all branches",
    /* 18 */ "Create a new branch",
    /* 19 */ "Switch to another branch",
    /* 20 */ "Merge a branch into current HEAD (optional strategy: merge|no_ff|ff_only|squash)",
    /* 21 */ "Get workspace context for AI prompts",
    /* 22 */ "Search codebase using semantic index",
    /* 23 */ "Find semantically related symbols",
    /* 24 */ "Navigate a browser to a URL",
    /* 25 */
    "Semantic accessibility snapshot with [ref=eN, loc=\xE2\x80\xA6] (interactive default)",
    /* 26 */
    "PREFERRED multi-step browser program in one call (script or steps: "
    "navigate/wait/snapshot/click/fill). Fewer round-trips than chaining single tools.",
    /* 27 */ "Click an element (CSS selector or snapshot ref e1/@e1)",
    /* 28 */ "Type/fill text into an input (selector or eN ref)",
    /* 29 */ "Evaluate JavaScript in the browser",
    /* 30 */ "Open/reuse an isolated agent browser task space (ephemeral cookies by default)",
    /* 31 */ "List live agent browser task spaces",
    /* 32 */ "Close a named agent browser task space",
    /* 33 */
    "Capture a PNG of the agent browser pane. Pixels attach to the next model turn. Prefer "
    "after navigate/click when you need to see layout, color, or visual state \xE2\x80\x94 not "
    "instead of snapshot refs for clicking. Optional surface_id; omit to use the linked browser.",
    /* 34 */
    "Replace the value of a built-in browser input element (selector or eN ref). Use "
    "zelk_browser_type to append instead.",
    /* 35 */ "Wait for a browser URL, text, selector, or load state after navigate/click.",
    /* 36 */ "List tabs in the linked agent browser (surface list, not an external Chrome).",
    /* 37 */ "Get the current URL of the linked agent browser surface.",
    /* 38 */
    "Find an element by semantic role and accessible name; returns a CSS selector for "
    "zelk_browser_click / zelk_browser_fill.",
    /* 39 */
    "Find an element by its label text; returns a CSS selector for zelk_browser_click / "
    "zelk_browser_fill.",
    /* 40 */
    "Find an element by placeholder text; returns a CSS selector for zelk_browser_click / "
    "zelk_browser_fill.",
    /* 41 */
    "Find an element by data-testid; returns a CSS selector for zelk_browser_click / "
    "zelk_browser_fill.",
    /* 42 */
    "List open terminal panes in this workspace (ids, titles, cwd, running state). Use before "
    "zelk_terminal_read when several panes exist.",
    /* 43 */
    "Read recent output from an already-open terminal pane. Prefer this over starting a second "
    "npm/dev/test process. Omit surface_id to use the focused or first terminal.",
    /* 44 */ "Mesh overview: peer count, task board totals, loop state.",
    /* 45 */ "List mesh peers registered in this workspace.",
    /* 46 */ "Read the mesh shared board (latest messages between peers).",
    /* 47 */ "Read the mesh dispatch log (task handoffs and outcomes).",
    /* 48 */ "Dispatch a task to a mesh peer (requires task description; peer optional).",
    /* 49 */ "Mark a mesh task complete, optionally attaching evidence.",
    /* 50 */ "Mark a mesh task failed with a reason.",
    /* 51 */ "List mesh tasks and their statuses.",
    /* 52 */ "Validate evidence attached to a mesh task claim.",
    /* 53 */ "Start the mesh supervisor loop (periodic tick between peers).",
    /* 54 */ "Run one mesh loop tick immediately.",
    /* 55 */ "Stop the mesh supervisor loop.",
    /* 56 */ "Report linked browser readiness (surface, url, webview availability).",
    /* 57 */ wt::kBrowserConsole,
    /* 58 */ "Switch the linked browser to a surface/tab by id.",
    /* 59 */ "Close a browser surface/tab by id.",
    /* 60 */
    "List disk + live sessions for Codex / Claude Code / Morvek / Grok CLI tied to this "
    "project.",
    /* 61 */ "Read transcript/messages of one external CLI session.",
    /* 62 */ "Inject a prompt into a live CLI session terminal (confirm-graded).",
    /* 63 */ "Read live terminal scrollback for a mesh peer (role, surface id, or title).",
    /* 64 */ "Send text into one or more live mesh agent terminals.",
    /* 65 */ wt::kMeshHandoff,
    /* 66 */
    "Unified Linked Mode timeline: live peers, mesh board events, terminal signals (Run "
    "Inspector data).",
    /* 67 */ "Create a new workspace",
    /* 68 */ "List all workspaces",
    /* 69 */ "Split a surface in the workspace",
    /* 70 */ "Apply a unified diff to files",
    /* 71 */ "Get supervisor loop status",
    /* 72 */ "Run the supervisor autonomy loop",
    /* 73 */ "Run the command center orchestration",
    /* 74 */ "Open a file in the editor",
    /* 75 */ wt::kSidecarPrepare,
    /* 76 */ wt::kAppOpen,
    /* 77 */
    "Delegate a focused subtask to Explore, Plan, Verify, or General. Call several in one step "
    "to run Explorers in parallel. Returns the subagent's own result.",
    /* 78 */ "Enter plan mode and start drafting a session plan",
    /* 79 */ "Update the session plan text, steps, or step statuses",
    /* 80 */ "Exit plan drafting and mark the plan Ready for execution",
    /* 81 */ "Call a tool on a configured MCP server (host-mediated)",
    /* 82 */
    "Search the public web. When membership is signed in, host prefers Morvek Official Search "
    "(morvek-2.1-search); otherwise DuckDuckGo. Returns sources JSON for DuvuvEvediz cards.",
    /* 83 */ "",
    /* 84 */ "",
    /* 85 */
    "Generate a short one-liner song on Official product model morvek-music (default 10s, "
    "snapped to a length the service can render). Returns markdown with an inline audio "
    "player. Not a full track, no voice cloning.",
    /* 86 */ wt::kDocsQuery,
    /* 87 */
    "Desktop Computer Use status (enabled/observe_only/allowlist/foreground). Independent of "
    "Full access; default fail-closed.",
    /* 88 */
    "Observe desktop: foreground process + window title. Requires Desktop CU enabled in "
    "Settings.",
    /* 89 */ "Capture primary screen to a temp PNG path. Requires Desktop CU enabled.",
    /* 90 */
    "Click at screen coordinates (x,y). Requires Desktop CU act mode + allowlisted foreground "
    "process.",
    /* 91 */ "Type text via synthetic input (max 500 chars). Requires Desktop CU act + allowlist.",
    /* 92 */ "Send a key name (e.g. enter, tab, escape). Requires Desktop CU act + allowlist.",
    /* 93 */
    "List desktop windows available for Computer Use (allowlisted; denylist always wins). "
    "Read-only observation; does not grant control.",
    /* 94 */
    "Return recent Computer Use audit receipts (observe/act outcomes). Newest last, capped; "
    "session-local, not a tamper-proof log.",
    /* 95 */
    "Search elements inside a Computer Use state without re-capturing. Element refs are only "
    "valid with that stateId.",
    /* 96 */ "Inspect one element ref inside a Computer Use state.",
    /* 97 */
    "Wait for text to appear or disappear. Bounded by timeout_ms; a timeout is a result, not an "
    "error.",
    /* 98 */
    "Ask the user a multiple-choice (or free-text) question and wait for their answer before "
    "continuing",
    /* 99 */
    "Run the workspace's own linters (swiftlint / eslint / ruff) over changed files. Returns "
    "findings JSON. Safe; never writes.",
    /* 100 */ "",
    /* 101 */
    "Post a Markdown comment on the current branch's pull request via `gh pr comment`. "
    "Confirm-graded. No token stored in-app.",
    /* 102 */ "List resources exposed by a configured MCP server.",
    /* 103 */ "Read one MCP resource by URI (from zelk_mcp_resources).",
    /* 104 */ "List prompts exposed by a configured MCP server.",
    /* 105 */ "Get one MCP prompt with arguments filled.",
    /* 106 */
    "List this workspace's automations (.zelk/automations/*.md): schedule, enabled/runnable, "
    "and daemon heartbeat freshness.",
    /* 107 */ "Show automation fire history: recent spooled cards for this workspace.",
    /* 108 */ wt::kBrowserCookies,
    /* 109 */ wt::kBrowserCookiesSet,
    /* 110 */ "List canvas documents (Application Support/zelk/canvases index.json).",
    /* 111 */ "Read one canvas document markdown body by id (or the most recent).",
    /* 112 */ "Create or update a canvas document (markdown). Requires confirmation.",
    /* 113 */ "List local device surfaces: adb devices/emulators and (macOS) iOS simulators.",
    /* 114 */ "Boot/open a device surface by id. Requires confirmation.",
    /* 115 */ "Capture a device screen (adb screencap).",
    /* 116 */
    "Run or continue a multi-agent orchestration pack. Actions: start (default), list, retry, "
    "export, chain. Templates: pr-review | deep-research | codebase-audit | security-quick | "
    "custom JSON id.",
    /* 117 */
    "Inspect workspace + chat readiness: mode, plan, permissions, git, mesh, and tool surface.",
    /* 118 */
    "Audit the daemon\xE2\x86\x92spool\xE2\x86\x92Inbox pipeline: heartbeat freshness, spool "
    "backlog, and per-workspace registration. Use to diagnose 'why did the automation card "
    "not show up'.",
    /* 119 */
    "Import a CLI peer's plan (external session tool-call plan) into this session's plan "
    "slots.",
    /* 120 */ "Load and apply a discovered skill workflow for the current task.",
    /* 121 */
    "Inject a plan-sync message into the bound CLI peer terminal. Confirm-graded (terminal "
    "inject).",
    /* 122 */
    "List peer plan slots imported from CLI peers: id, role, kind, status, step counts, last "
    "sync.",
    /* 123 */ "Activate one peer plan slot as the session's working plan (adopt its steps).",
    /* 124 */ "Set the plan-sync policy for the bound CLI peer: off | milestones | always.",
    /* 125 */
    "Bidirectionally link the active session plan with the Zuvaved Ozozide goal "
    "(auto|plan_to_goal|goal_to_plan).",
    /* 126 */
    "Report goal progress (Grok-style). Use completed/blocked to close or pause the active "
    "goal contract.",
    /* 127 */
    "Run the workspace goal's observable completion predicates and return the verification "
    "receipt. Call before claiming done.",
    /* 128 */
    "Read this conversation's task timeline: status, environment, checkpoints (rollback "
    "points), latest verification receipt.",
    /* 129 */ wt::kBrowserCookiesClear,
};

}  // namespace

// Gives the text shown to models for one tool: three tools get a composed string, the others their
// slot in `kDescriptions`. The view points at storage that lasts as long as the program, so
// callers may keep it without copying. The table goes by position: an entry added or removed in
// the middle shifts every later text to the wrong tool. Too few entries still compile and leave
// the last slots empty, while too many don't compile. The numbers in its comments are for the
// reader only and check nothing.
std::string_view tool_description(ToolName tool) {
  // Has to come before the table lookup, because the composed tools have only empty strings in the
  // table, at 83, 84 and 100. Another composed text needs both an empty slot there, to keep the
  // positions right, and a case here.
  switch (tool) {
    case ToolName::GenerateImage:
      // The string reference becomes a `string_view` without copying any characters. The first
      // request for this tool also builds the text; later ones only read it.
      return generate_image_text();
    case ToolName::GenerateSpeech:
      return generate_speech_text();
    case ToolName::JudgeEval:
      return judge_eval_text();
    // Every other tool falls through to the table. Because of this label, a tool newly added to
    // the enum raises no warning about an unhandled case; it simply gets whatever its slot holds,
    // which may be an empty text.
    default:
      break;
  }
  // Kept in an unsigned variable so that the same value is both tested and used. A tool with index
  // 15, for example, passes the test and gets `Show working tree status`.
  const std::size_t i = tool_index(tool);
  // The array's `[]` does no bounds check of its own, so the comparison must come first; an index
  // equal to `kToolCount` is already outside. Such a value gives an empty view rather than an
  // error. That view has a null data pointer, so callers should go by its length and not treat it
  // as a C string.
  return i < kToolCount ? kDescriptions[i] : std::string_view{};
}

}  // namespace zelk::tools
