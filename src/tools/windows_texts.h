#pragma once
// Model-facing texts that speak of Windows, WebView2, Microsoft Learn or UI Automation. Models
// were tuned against these exact words on the Windows build, so they stay word for word on
// every platform; they are kept here together so that nobody "corrects" one in passing.
#include <string_view>

namespace zelk::tools::windows_texts {

// Tool descriptions.
inline constexpr std::string_view kBrowserConsole =
    "Read browser console messages for a surface (Windows bridge notes capture limits).";
inline constexpr std::string_view kMeshHandoff =
    "Handoff a short message to a mesh peer (does not skip busy peers on Windows; use "
    "skip_running=false).";
inline constexpr std::string_view kSidecarPrepare =
    "Create an observer-mode sidecar directory under the zelk home sidecars root "
    "(`.zelk/sidecars/<tool>` on Windows, `~/.zelk/sidecars/<tool>` on macOS). Creates the "
    "directory and writes `observer-mode.json` once. Never writes a peer tool home "
    "(`~/.cursor`, `~/.morvek`, `~/.vscode`, `~/.grok`).";
inline constexpr std::string_view kAppOpen =
    "Launch an installed application by `name` (macOS app name / Windows executable on PATH) "
    "or `bundle_id` (macOS only; on Windows this misses rather than guessing). Requires "
    "approval.";
inline constexpr std::string_view kDocsQuery =
    "Look up documentation for a framework, tool, or API. Defaults to the Microsoft Learn "
    "search API on Windows; pass `source` to fetch another docs URL and return its stripped "
    "text.";
inline constexpr std::string_view kBrowserCookies =
    "Read cookies from the active browser surface (WebView2).";
inline constexpr std::string_view kBrowserCookiesSet =
    "Set a cookie on the active browser surface (WebView2). Requires confirmation.";
inline constexpr std::string_view kBrowserCookiesClear =
    "Clear cookies on the active browser surface (WebView2). Requires confirmation.";

// Parameter descriptions.
inline constexpr std::string_view kDocsQuerySource =
    "Optional docs URL to fetch instead of the default Microsoft Learn search";
inline constexpr std::string_view kDeviceOpenPlatform = "android (Windows has no iOS simulators)";
inline constexpr std::string_view kAppOpenName = "Application name, e.g. notepad.exe or Calculator";
inline constexpr std::string_view kAppOpenBundleId =
    "macOS bundle identifier. Not supported on Windows.";
inline constexpr std::string_view kUiSearchRole = "Optional UIA control-type filter";

}  // namespace zelk::tools::windows_texts
