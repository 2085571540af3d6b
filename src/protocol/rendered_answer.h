#pragma once
// A result already written as compact JSON text (json/compact_writer.h), for answers too
// large to build as a value tree and dump: the response line takes the text as it is. It
// travels in the Answer as a binary value of a subtype of its own, which no command
// answers otherwise; only the response writer looks inside.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace zelk::protocol {

// Takes over the bytes a json::ByteCompactWriter wrote.
nlohmann::json rendered_answer(std::vector<std::uint8_t> text);

// The text of a rendered answer; nullopt for any other value.
std::optional<std::string_view> rendered_text(const nlohmann::json& value);

}  // namespace zelk::protocol
