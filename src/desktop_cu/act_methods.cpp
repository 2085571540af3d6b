// The screenshot and the three acts. An act passes the gate before any argument is read and
// leaves one receipt when it succeeded, none otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "desktop_cu/audit.h"
#include "desktop_cu/gate.h"
#include "desktop_cu/methods.h"
#include "json/args.h"
#include "platform/screen_capture.h"
#include "platform/unique_fd.h"
#include "platform/x11_desktop.h"
#include "platform/x11_input.h"
#include "runtime/files.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::desktop_cu {
namespace {

using Json = nlohmann::json;

// Counted in UTF-8 bytes, not characters: 500 ASCII letters fit, but 167 three-byte characters
// make 501 bytes and are refused.
inline constexpr std::size_t kMaxTypedBytes = 500;

// Loads the state anew for each act instead of keeping an earlier answer, and hands a refusal's
// text on as the error.
std::expected<void, std::string> pass_gate(core::CoreService& core) {
  if (auto refusal = check_desktop_cu_act_allowed(load_desktop_cu_state(core))) {
    return std::unexpected(*refusal);
  }
  return {};
}

// A JSON integer within 64 bits, its low 32 bits kept as a signed value.
std::optional<std::int32_t> coordinate(const Json& args, std::string_view key) {
  const Json* value = json::member(args, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  // Negative integers are widened through the signed type first, so their two's complement bits
  // survive: -5 comes out as -5, while 4294967295 becomes -1. A fraction such as 1.5 is no integer
  // and counts as missing.
  const auto bits = value->is_number_unsigned()
                        ? value->get<std::uint64_t>()
                        : static_cast<std::uint64_t>(value->get<std::int64_t>());
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xffffffffU));
}

// A missing member and one of another type look the same to the caller, so a numeric "text" is
// answered with "text required".
std::optional<std::string> text_of(const Json& args, std::string_view key) {
  const Json* value = json::member(args, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Each screenshot is a new file; the one before it goes, as an overwritten file would.
void replace_last_screenshot(const std::filesystem::path& path) {
  // One path for the whole process. The lock covers both the removal and the new value, so two
  // screenshots at once cannot both remove the same old file and lose track of one of the new
  // ones.
  static std::mutex mutex;
  static std::filesystem::path last;
  std::lock_guard lock(mutex);
  if (!last.empty()) {
    std::error_code ignored;
    std::filesystem::remove(last, ignored);
  }
  last = path;
}

// Without a display every act fails alike; other failures read as the act's own text.
std::string act_failure(const std::string& error, const std::string& own_text) {
  // Keeps the shared no-display text intact, so callers can recognise it whichever act they tried.
  return error == platform::kNoDisplayError ? error : own_text;
}

}  // namespace

// Needs only the enabled check, not the gate of the acts, and appends no receipt.
MethodResult desktop_cu_screenshot(core::CoreService& core, const Json&) {
  if (auto enabled = require_enabled(core); !enabled) return std::unexpected(enabled.error());
  auto folder = runtime::private_temp_dir();
  if (!folder) return std::unexpected("screenshot failed: " + folder.error());
  // A fresh name, created exclusively and private: nobody else can plant a link here.
  const auto path = *folder / ("zelk-cu-shot-" + text::Uuid::new_v4().to_string() + ".png");
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0)
    return std::unexpected("screenshot failed: " + std::string(std::strerror(errno)));
  auto captured = platform::write_screen_png(fd.get());
  fd.reset();
  // A failed capture may leave a partial file, so it is removed. The previous screenshot stays,
  // because it is replaced only after a success.
  if (!captured) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected(captured.error());
  }
  replace_last_screenshot(path);
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path, error);
  // A size that cannot be read is reported as 0 bytes and does not fail the call, since the
  // picture itself has been written.
  return Json{{"bytes", error ? 0 : bytes}, {"ok", true}, {"path", path.string()}};
}

MethodResult desktop_cu_click(core::CoreService& core, const Json& args) {
  if (auto gate = pass_gate(core); !gate) return std::unexpected(gate.error());
  auto x = coordinate(args, "x");
  if (!x) return std::unexpected(std::string("x required"));
  auto y = coordinate(args, "y");
  if (!y) return std::unexpected(std::string("y required"));
  // The button is optional, unlike the coordinates: without a text value it is "left".
  const std::string button = text_of(args, "button").value_or("left");
  // Case does not matter, so "Right" counts too; any other text clicks left.
  const bool right = button.size() == 5 && text::ascii_lower(button) == "right";
  // The error is passed on unchanged here, where typing and key presses put their own text in its
  // place unless the display is missing.
  if (auto sent = platform::send_mouse_click(*x, *y, right); !sent) {
    return std::unexpected(sent.error());
  }
  append_desktop_cu_audit_receipt(core, "click", Json{{"button", button}, {"x", *x}, {"y", *y}});
  return Json{{"button", button}, {"ok", true}, {"x", *x}, {"y", *y}};
}

MethodResult desktop_cu_type(core::CoreService& core, const Json& args) {
  if (auto gate = pass_gate(core); !gate) return std::unexpected(gate.error());
  auto typed = text_of(args, "text");
  if (!typed) return std::unexpected(std::string("text required"));
  // Checked before anything is sent, so text over the limit is refused whole and never typed in
  // part.
  if (typed->size() > kMaxTypedBytes)
    return std::unexpected(std::string("text too long (max 500)"));
  if (auto sent = platform::send_text(*typed); !sent) {
    return std::unexpected(act_failure(sent.error(), "type failed: " + sent.error()));
  }
  // Only the number of characters goes into the receipt and the answer, so typed text, which may
  // be a password, is not kept in the log.
  const std::size_t chars = text::to_code_points(*typed).size();
  append_desktop_cu_audit_receipt(core, "type", Json{{"chars", chars}});
  return Json{{"chars", chars}, {"ok", true}};
}

MethodResult desktop_cu_key(core::CoreService& core, const Json& args) {
  if (auto gate = pass_gate(core); !gate) return std::unexpected(gate.error());
  auto key = text_of(args, "key");
  if (!key) return std::unexpected(std::string("key required"));
  // The name is resolved before any input is sent; an unknown one ends the call with no key
  // pressed and no receipt.
  auto keysym = platform::named_keysym(*key);
  if (!keysym) return std::unexpected("unsupported key: " + *key);
  if (auto sent = platform::send_key(*keysym); !sent) {
    return std::unexpected(act_failure(sent.error(), "key send failed"));
  }
  // Unlike typed text, the key is recorded by name, spelled as the caller gave it.
  append_desktop_cu_audit_receipt(core, "key", Json{{"key", *key}});
  return Json{{"key", *key}, {"ok", true}};
}

}  // namespace zelk::desktop_cu
