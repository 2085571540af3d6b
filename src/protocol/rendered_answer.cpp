#include "protocol/rendered_answer.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace zelk::protocol {
namespace {

constexpr std::uint64_t kRenderedSubtype = 0x7A;

}  // namespace

nlohmann::json rendered_answer(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return nlohmann::json::binary({bytes, bytes + text.size()}, kRenderedSubtype);
}

std::optional<std::string_view> rendered_text(const nlohmann::json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kRenderedSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace zelk::protocol
