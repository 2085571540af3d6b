/*
 * Keeps a bounded log of successful acts as one JSON array in the app state. Appending reads the
 * whole array, adds at the end, trims the front and writes it all back; listing returns the tail,
 * oldest first. Neither reports a storage error: without a store an append does nothing and a
 * listing is empty.
 */
#include "desktop_cu/audit.h"

#include <mutex>

#include "core/app_state.h"
#include "core/service.h"
#include "desktop_cu/policy.h"
#include "json/args.h"
#include "json/text_parser.h"

namespace zelk::desktop_cu {
namespace {

using Json = nlohmann::json;

std::mutex& receipts_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The stored receipts; any fault reads as none.
Json stored_receipts(store::PersistenceStore& store) {
  auto text = core::get_app_state(store, kAuditKey);
  if (!text || !*text) return Json::array();
  auto list = zelk::json::parse_text(**text);
  return list && list->is_array() ? std::move(*list) : Json::array();
}

// A missing, fractional or negative limit means 20, zero is raised to 1, and a large one is cut to
// the retention bound.
std::size_t listing_limit(const Json& args) {
  const Json* value = json::member(args, "limit");
  if (!value || !value->is_number_integer()) return 20;
  if (value->is_number_integer() && !value->is_number_unsigned() &&
      value->get<std::int64_t>() < 0) {
    return 20;
  }
  const auto limit = value->get<std::uint64_t>();
  if (limit == 0) return 1;
  return limit > kReceiptRetention ? kReceiptRetention : static_cast<std::size_t>(limit);
}

}  // namespace

void append_desktop_cu_audit_receipt(core::CoreService& core, std::string_view action,
                                     Json detail) {
  auto store = core.store_handle();
  if (!store) return;
  // Held from the read to the write: two appends that interleaved would each write back the list
  // they had read, and one receipt would be lost.
  std::lock_guard lock(receipts_mutex());
  Json list = stored_receipts(*store);
  list.push_back(Json{
      {"action", action}, {"at", now_rfc3339()}, {"detail", std::move(detail)}, {"outcome", "ok"}});
  // The newest stand at the end, so a list two over the bound loses its first two.
  if (list.size() > kReceiptRetention) {
    list.erase(list.begin(),
               list.begin() + static_cast<std::ptrdiff_t>(list.size() - kReceiptRetention));
  }
  (void)core::set_app_state(*store, kAuditKey,
                            list.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json list_desktop_cu_audit_receipts(core::CoreService& core, const Json& args) {
  const std::size_t limit = listing_limit(args);
  auto store = core.store_handle();
  Json receipts = Json::array();
  if (store) {
    Json list = stored_receipts(*store);
    // With 30 receipts and a limit of 20, this starts at index 10.
    const std::size_t from = list.size() > limit ? list.size() - limit : 0;
    for (std::size_t i = from; i < list.size(); ++i) receipts.push_back(std::move(list[i]));
  }
  // Braced initialisers run left to right, so the count is read before the receipts are moved out.
  return Json{{"count", receipts.size()},
              {"ok", true},
              {"receipts", std::move(receipts)},
              {"retention", "newest 100 receipts; session-local, not tamper-proof"},
              {"store_available", store != nullptr}};
}

}  // namespace zelk::desktop_cu
