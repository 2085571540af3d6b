/*
 * Looks up interface strings in constant tables of key and text, one table per locale, with
 * English as the base the others lean on. A locale name is first turned into a Locale by
 * parse_locale; entries_of then picks the table, which is read either for a single key or as a
 * whole to build a bundle. Both ways fall back to English for a key the chosen locale lacks. The
 * tables are never written after compilation, so lookups need no lock, and callers get copies they
 * own.
 */
#include "i18n/catalogue.h"

#include <span>

#include "text/utf8.h"

namespace zelk::i18n {
namespace {

// Both views point at string literals, so entries can be constexpr and never dangle.
struct Entry {
  std::string_view key;
  std::string_view text;
};

// The reference table: a key added to another locale should be here too, or translate_ui_key
// returns the bare key in English and the English bundle lacks it. Keep each key unique within a
// table, because find_entry and table_of take the first of two equal keys, while the overlay in
// ui_bundle_messages would keep the last.
constexpr Entry kEnglish[] = {
    {"app.name", "zelk"},
    {"app.tagline", "The workbench for software work with AI agents"},
    {"nav.home", "Home"},
    {"nav.settings", "Settings"},
    {"nav.sessions", "Sessions"},
    {"workspace.new", "New workspace"},
    {"workspace.open", "Open project folder"},
    {"workspace.next", "Next workspace"},
    {"workspace.previous", "Previous workspace"},
    {"files.title", "Files"},
    {"files.empty", "Empty directory"},
    {"files.workspace_root", "Workspace root"},
    {"notifications.title", "Notifications"},
    {"notifications.empty", "No notifications"},
    {"notifications.clear_all", "Clear all"},
    {"settings.title", "Settings"},
    {"settings.theme", "Theme"},
    {"settings.language", "Language"},
    {"settings.saved", "Settings saved"},
    {"agent.chat", "Agent Chat"},
    {"git.status", "Git status"},
    {"error.generic", "Something went wrong"},
    {"error.path_denied", "Path is outside the workspace"},
    {"status.connected", "Connected"},
    {"status.disconnected", "Disconnected"},
    {"status.starting", "Starting..."},
    {"status.cache_ready", "Cache ready"},
    {"status.ready", "Ready"},
    {"status.workspaces", "workspaces"},
    {"files.panel", "Files"},
    {"git.fetch", "Fetch"},
    {"git.auto_fetch", "Auto-fetch"},
    {"settings.tab.appearance", "Appearance"},
    {"settings.tab.terminal", "Terminal"},
    {"settings.tab.ai", "AI Provider"},
    {"settings.tab.agent", "Agent"},
    {"settings.tab.workspace", "Workspace"},
    {"settings.tab.git", "Git"},
    {"settings.tab.shortcuts", "Shortcuts"},
    {"settings.tab.notifications", "Notifications"},
    {"settings.tab.voice", "Voice"},
    {"settings.tab.ssh", "SSH Profiles"},
    {"mesh.title", "Agent Mesh"},
    {"mesh.honest",
     "Tasks are claimed but not auto-completed — real executors must report results."},
    {"supervisor.not_configured",
     "Supervisor LLM has no API key — refusing echo fallback. Configure AI provider secrets."},
    {"supervisor.llm_ready", "Supervisor LLM is configured."},
    {"supervisor.welcome",
     "Supervisor context analysis is available. LLM replies require a configured AI provider API "
     "key (no echo fallback)."},
    {"chat.agent", "Agent Chat"},
    {"chat.clear", "Clear chat"},
    {"chat.autonomy", "Autonomy"},
    {"chat.no_goal", "No active goal"},
    {"chat.observation_placeholder", "Observation for current pipeline step..."},
    {"chat.observe", "Observe"},
    {"chat.generating", "Generating response"},
    {"chat.cancel", "Cancel"},
};

// Covers the same keys as the English table, so no message falls back. A new English key without a
// line here shows up in English.
constexpr Entry kSimplifiedChinese[] = {
    {"app.name", "zelk"},
    {"app.tagline", "与 AI 智能体协作的软件工作台"},
    {"nav.home", "主页"},
    {"nav.settings", "设置"},
    {"nav.sessions", "会话"},
    {"workspace.new", "新建工作区"},
    {"workspace.open", "打开项目文件夹"},
    {"workspace.next", "下一个工作区"},
    {"workspace.previous", "上一个工作区"},
    {"files.title", "文件"},
    {"files.empty", "空目录"},
    {"files.workspace_root", "工作区根目录"},
    {"notifications.title", "通知"},
    {"notifications.empty", "暂无通知"},
    {"notifications.clear_all", "全部清除"},
    {"settings.title", "设置"},
    {"settings.theme", "主题"},
    {"settings.language", "语言"},
    {"settings.saved", "设置已保存"},
    {"agent.chat", "智能体对话"},
    {"git.status", "Git 状态"},
    {"error.generic", "出了点问题"},
    {"error.path_denied", "路径不在工作区内"},
    {"status.connected", "已连接"},
    {"status.disconnected", "已断开"},
    {"status.starting", "正在启动..."},
    {"status.cache_ready", "缓存就绪"},
    {"status.ready", "就绪"},
    {"status.workspaces", "个工作区"},
    {"files.panel", "文件"},
    {"git.fetch", "Fetch"},
    {"git.auto_fetch", "自动 Fetch"},
    {"settings.tab.appearance", "外观"},
    {"settings.tab.terminal", "终端"},
    {"settings.tab.ai", "AI 服务商"},
    {"settings.tab.agent", "Agent"},
    {"settings.tab.workspace", "工作区"},
    {"settings.tab.git", "Git"},
    {"settings.tab.shortcuts", "快捷键"},
    {"settings.tab.notifications", "通知"},
    {"settings.tab.voice", "语音"},
    {"settings.tab.ssh", "SSH 配置"},
    {"mesh.title", "智能体网络"},
    {"mesh.honest", "任务会被认领但不会自动完成——必须由真实的执行者报告结果。"},
    {"supervisor.not_configured", "监督 LLM 没有 API 密钥——拒绝回显兜底。请配置 AI 服务商密钥。"},
    {"supervisor.llm_ready", "监督 LLM 已配置。"},
    {"supervisor.welcome",
     "监督上下文分析可用。LLM 回复需要已配置的 AI 服务商 API 密钥（无回显兜底）。"},
    {"chat.agent", "智能体对话"},
    {"chat.clear", "清空对话"},
    {"chat.autonomy", "自主模式"},
    {"chat.no_goal", "没有进行中的目标"},
    {"chat.observation_placeholder", "当前流水线步骤的观察..."},
    {"chat.observe", "观察"},
    {"chat.generating", "正在生成回复"},
    {"chat.cancel", "取消"},
};

// Only a part of the keys. The rest come from English, not from Simplified Chinese: "nav.home"
// reads "Home" here.
constexpr Entry kTraditionalChinese[] = {
    {"app.tagline", "與 AI 智慧代理協作的軟體工作台"},
    {"nav.settings", "設定"},
    {"nav.sessions", "工作階段"},
    {"workspace.new", "新增工作區"},
    {"workspace.open", "開啟專案資料夾"},
    {"files.title", "檔案"},
    {"notifications.title", "通知"},
    {"notifications.empty", "沒有通知"},
    {"settings.title", "設定"},
    {"settings.language", "語言"},
    {"settings.saved", "設定已儲存"},
    {"status.connected", "已連線"},
    {"status.disconnected", "已中斷連線"},
};

// Partial as well; a key not listed, such as "git.status", is shown in English.
constexpr Entry kJapanese[] = {
    {"app.tagline", "AI エージェントと進めるソフトウェア開発のワークベンチ"},
    {"nav.settings", "設定"},
    {"nav.sessions", "セッション"},
    {"workspace.new", "新しいワークスペース"},
    {"workspace.open", "プロジェクトフォルダーを開く"},
    {"files.title", "ファイル"},
    {"notifications.title", "通知"},
    {"notifications.empty", "通知はありません"},
    {"settings.title", "設定"},
    {"settings.language", "言語"},
    {"settings.saved", "設定を保存しました"},
    {"status.connected", "接続済み"},
    {"status.disconnected", "切断されました"},
};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a Locale is added. English leaves the switch and shares the final return, which also serves a
// value outside the enumeration. The span refers to static arrays and may outlive the call.
std::span<const Entry> entries_of(Locale locale) {
  switch (locale) {
    case Locale::ZhCn:
      return kSimplifiedChinese;
    case Locale::ZhTw:
      return kTraditionalChinese;
    case Locale::Ja:
      return kJapanese;
    case Locale::En:
      break;
  }
  return kEnglish;
}

// A linear scan with an exact, case-sensitive match, which is enough for tables this small. The
// pointer leads into a static table and stays valid; null means this locale has no such key, and
// the caller decides on the fallback.
const Entry* find_entry(Locale locale, std::string_view key) {
  for (const auto& entry : entries_of(locale)) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// Copies the views into owned strings, since MessageTable holds std::string, and the map orders
// them by key rather than in table order.
MessageTable table_of(Locale locale) {
  MessageTable table;
  for (const auto& entry : entries_of(locale)) table.emplace(entry.key, entry.text);
  return table;
}

}  // namespace

// Gives the one canonical spelling of each locale. parse_locale reads each of these codes back to
// the same Locale, and that round trip has to hold when a locale is added.
std::string_view locale_code(Locale locale) {
  switch (locale) {
    case Locale::ZhCn:
      return "zh-CN";
    case Locale::ZhTw:
      return "zh-TW";
    case Locale::Ja:
      return "ja";
    case Locale::En:
      break;
  }
  return "en";
}

// Never fails: a name it does not know is English, so a caller cannot tell "en" from a typo by the
// result.
Locale parse_locale(std::string_view text) {
  std::string folded(text::trim_whitespace(text));
  // Folding first lets the comparisons below use one spelling each: " ZH_Hant " becomes "zh-hant".
  // Only ASCII letters change, independent of the C locale.
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  // Whole names are compared, not prefixes, so a longer tag such as "zh-hant-hk" matches nothing
  // and ends as English. A new spelling has to be listed in folded form, in lower case with "-".
  if (folded == "zh" || folded == "zh-cn" || folded == "zh-hans" || folded == "cmn-hans") {
    return Locale::ZhCn;
  }
  if (folded == "zh-tw" || folded == "zh-hant" || folded == "cmn-hant") return Locale::ZhTw;
  if (folded == "ja" || folded == "ja-jp") return Locale::Ja;
  return Locale::En;
}

std::string translate_ui_key(Locale locale, std::string_view key) {
  if (const Entry* entry = find_entry(locale, key)) return std::string(entry->text);
  // For English the first search has already covered this table, so a second one could find
  // nothing new.
  if (locale != Locale::En) {
    if (const Entry* entry = find_entry(Locale::En, key)) return std::string(entry->text);
  }
  // An unknown key comes back as it was asked for, so "nav.hom" appears on screen as "nav.hom"
  // instead of a blank label.
  return std::string(key);
}

// Starts from the full English table, so the bundle holds every English key whatever the locale,
// and the front end needs no fallback of its own for those.
MessageTable ui_bundle_messages(Locale locale) {
  MessageTable messages = table_of(Locale::En);
  if (locale != Locale::En) {
    // Assignment through operator[] is needed here: emplace would leave the English text in place
    // for a key that already exists.
    for (const auto& entry : entries_of(locale)) messages[std::string(entry.key)] = entry.text;
  }
  return messages;
}

}  // namespace zelk::i18n
