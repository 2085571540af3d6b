/*
 * Wraps finished JSON text as a tagged binary value and recognises it again by that tag.
 */
#include "protocol/rendered_answer.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace zelk::protocol {
namespace {

constexpr std::uint64_t kRenderedSubtype = 0x7A;

}  // namespace

nlohmann::json rendered_answer(std::vector<std::uint8_t> text) {
  return nlohmann::json::binary(std::move(text), kRenderedSubtype);
}

std::optional<std::string_view> rendered_text(const nlohmann::json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kRenderedSubtype) return std::nullopt;
  // The view points into value's own bytes, so it is good only while value lives unchanged.
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace zelk::protocol
