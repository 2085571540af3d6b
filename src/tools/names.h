#pragma once
// The closed set of agent tools: their wire names, descriptions, the order in which the
// catalogue and the name parser walk them, and the parser for names models write.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk::tools {

inline constexpr std::size_t kToolCount = 130;

// One byte, numbered by the tool's index; the numbers are fixed, other tables speak of tools
// by them.
enum class ToolName : std::uint8_t {
  ReadFile = 0,
  WriteFile = 1,
  EditFile = 2,
  ListFiles = 3,
  SearchFiles = 4,
  Glob = 5,
  TerminalSend = 6,
  TerminalExec = 7,
  TerminalSendKey = 8,
  GitDiff = 9,
  GitStage = 10,
  GitUnstage = 11,
  GitCommit = 12,
  GitPush = 13,
  GitPull = 14,
  GitStatus = 15,
  GitLog = 16,
  GitBranchList = 17,
  GitBranchCreate = 18,
  GitBranchSwitch = 19,
  GitMerge = 20,
  ContextGet = 21,
  SemanticSearch = 22,
  SemanticRelated = 23,
  BrowserNavigate = 24,
  BrowserSnapshot = 25,
  BrowserRun = 26,
  BrowserClick = 27,
  BrowserType = 28,
  BrowserEval = 29,
  BrowserTaskSpaceOpen = 30,
  BrowserTaskSpaceList = 31,
  BrowserTaskSpaceClose = 32,
  BrowserScreenshot = 33,
  BrowserFill = 34,
  BrowserWait = 35,
  BrowserTabs = 36,
  BrowserUrlGet = 37,
  BrowserFindRole = 38,
  BrowserFindLabel = 39,
  BrowserFindPlaceholder = 40,
  BrowserFindTestid = 41,
  TerminalList = 42,
  TerminalRead = 43,
  MeshStatus = 44,
  MeshListPeers = 45,
  MeshBoardMessages = 46,
  MeshDispatchLog = 47,
  MeshDispatchTask = 48,
  MeshCompleteTask = 49,
  MeshFailTask = 50,
  MeshListTasks = 51,
  MeshValidateEvidence = 52,
  MeshLoopStart = 53,
  MeshLoopTick = 54,
  MeshLoopStop = 55,
  BrowserReady = 56,
  BrowserConsole = 57,
  BrowserTabSwitch = 58,
  BrowserTabClose = 59,
  CliSessionList = 60,
  CliSessionRead = 61,
  CliSessionInject = 62,
  MeshReadPeer = 63,
  MeshDispatch = 64,
  MeshHandoff = 65,
  MeshTimeline = 66,
  WorkspaceCreate = 67,
  WorkspaceList = 68,
  SurfaceSplit = 69,
  ApplyDiff = 70,
  SupervisorStatus = 71,
  SupervisorRun = 72,
  CommandCenterRun = 73,
  OpenFile = 74,
  SidecarPrepare = 75,
  AppOpen = 76,
  SpawnSubagent = 77,
  EnterPlanMode = 78,
  UpdatePlan = 79,
  ExitPlanMode = 80,
  McpCallTool = 81,
  WebSearch = 82,
  GenerateImage = 83,
  GenerateSpeech = 84,
  GenerateMusic = 85,
  DocsQuery = 86,
  UiStatus = 87,
  UiObserve = 88,
  UiScreenshot = 89,
  UiClick = 90,
  UiType = 91,
  UiKey = 92,
  UiFindRoots = 93,
  UiAudit = 94,
  UiSearch = 95,
  UiInspect = 96,
  UiWait = 97,
  AskUser = 98,
  LintChanges = 99,
  JudgeEval = 100,
  PrComment = 101,
  McpResources = 102,
  McpResourceRead = 103,
  McpPrompts = 104,
  McpPromptGet = 105,
  AutomationList = 106,
  AutomationRuns = 107,
  BrowserCookies = 108,
  BrowserCookiesSet = 109,
  CanvasList = 110,
  CanvasRead = 111,
  CanvasUpsert = 112,
  DeviceList = 113,
  DeviceOpen = 114,
  DeviceScreenshot = 115,
  RunWorkflow = 116,
  Inspect = 117,
  InboxAudit = 118,
  ImportCliPlan = 119,
  InvokeSkill = 120,
  SyncPlanToCli = 121,
  ListPeerPlans = 122,
  ActivatePeerPlan = 123,
  SetPlanSyncPolicy = 124,
  LinkPlanToGoal = 125,
  UpdateGoal = 126,
  GoalVerify = 127,
  TaskTimeline = 128,
  BrowserCookiesClear = 129,
};

// Where one byte must hold an optional tool, this value stands for no tool.
inline constexpr std::uint8_t kNoToolByte = 255;

constexpr std::size_t tool_index(ToolName tool) {
  return static_cast<std::size_t>(tool);
}

// The tool with index `index`, or none for 130 and above.
std::optional<ToolName> tool_from_index(std::size_t index);

// The order the catalogue and the name parser walk the tools in (not the index order).
extern const std::array<ToolName, kToolCount> ALL_TOOLS;

// The wire name ("zelk_read_file"), a static text. A value outside the set gives "".
std::string_view tool_name_as_str(ToolName tool);
// The model-facing description, a static text. A value outside the set gives "".
std::string_view tool_description(ToolName tool);

// The tool a model or the front end means by `name`: the wire name or the wire name without
// "zelk_" (exact case), "web_search" in any case, "mcp__morvek__web_search" and
// "mcp__morvek__search"; white space around the name is ignored. Nothing else is a tool.
std::optional<ToolName> parse_tool_name(std::string_view name);

// `word` without quoting and closing punctuation at either end (" ' ) , ? ] and the
// full-width comma and ideographic full stop); the same characters inside stay.
std::string_view trim_word_punctuation(std::string_view word);

}  // namespace zelk::tools
