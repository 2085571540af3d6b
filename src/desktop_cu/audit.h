#pragma once
// The audit receipts: one per successful observation or act, the newest 100 kept in the
// `app_state` row "desktop_cu_audit_v1", oldest first.
#include <nlohmann/json.hpp>
#include <string_view>

namespace zelk::core {
class CoreService;
}

namespace zelk::desktop_cu {

inline constexpr std::string_view kAuditKey = "desktop_cu_audit_v1";
inline constexpr std::size_t kReceiptRetention = 100;

// Never fails: without a store it does nothing, and a write error is dropped. Appends are
// serialised, so concurrent acts each leave their receipt.
void append_desktop_cu_audit_receipt(core::CoreService& core, std::string_view action,
                                     nlohmann::json detail);

// The `desktop_cu_audit` listing of the newest `limit` receipts.
nlohmann::json list_desktop_cu_audit_receipts(core::CoreService& core, const nlohmann::json& args);

}  // namespace zelk::desktop_cu
