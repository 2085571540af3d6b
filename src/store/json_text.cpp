#include "store/json_text.h"

#include <nlohmann/json.hpp>

namespace zelk::store {

namespace {

using json = nlohmann::json;

// Accepts every event and fails as soon as nesting goes past the limit.
class DepthLimit : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_ <= kMaxJsonDepth; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_ <= kMaxJsonDepth; }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int depth_ = 0;
};

bool starts_with_bom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF");
}

}  // namespace

bool is_json_text(std::string_view text) {
  // The parser would skip a byte-order mark; RFC 8259 text never starts with one.
  if (starts_with_bom(text)) return false;
  DepthLimit sax;
  return json::sax_parse(text, &sax, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
}

json read_json_body(std::string_view text) {
  if (!is_json_text(text)) return nullptr;
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  return value.is_discarded() ? json(nullptr) : value;
}

Result<std::string> write_json_body(const json& value) {
  try {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(PersistenceError::serialization(e.what()));
  }
}

}  // namespace zelk::store
