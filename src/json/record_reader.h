#pragma once
// Reads a record out of a parsed JSON value, in object form or array form.
//
//   RecordReader r(value, "struct Message", {"id", "role", "content"});
//   r.text("id", msg.id);
//   r.opt_text("tool_call_id", msg.tool_call_id);
//   r.boolean("pinned", msg.pinned, false);     // default when absent
//   r.custom("role", [&](const nlohmann::json& v) { return read_role(v, msg.role); });
//   if (auto err = r.finish()) return std::unexpected(*err);
//
// Fields should be read in declaration order (the order given to the constructor); the
// array form fills them by position. The first error wins: in the object form a value
// error of a present key comes first (in the object's key order), then a missing field in
// field order; in the array form the first failing field in field order, then an array
// longer than the record. A key the record does not name is skipped without being examined.
// A value that is neither an object nor an array fails with an invalid-type error that
// expects the record.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::json {

using Json = nlohmann::json;

// Reads one value; answers an error text, or nullopt on success.
using ValueReader = std::function<std::optional<std::string>(const Json&)>;

class RecordReader {
 public:
  // `expecting` names the record in errors ("struct Pane"); `fields` is its declaration order.
  RecordReader(const Json& value, std::string expecting, std::vector<std::string_view> fields);

  // Required fields: absent -> missing-field error.
  void text(std::string_view key, std::string& out);
  void boolean(std::string_view key, bool& out);
  void u16(std::string_view key, std::uint16_t& out);
  void u32(std::string_view key, std::uint32_t& out);
  void u64(std::string_view key, std::uint64_t& out);
  void i64(std::string_view key, std::int64_t& out);
  void f64(std::string_view key, double& out);
  void text_list(std::string_view key, std::vector<std::string>& out);
  void text_map(std::string_view key, std::map<std::string, std::string>& out);
  void custom(std::string_view key, const ValueReader& read);

  // Fields with a default: absent -> the default.
  void text(std::string_view key, std::string& out, std::string_view fallback);
  void boolean(std::string_view key, bool& out, bool fallback);
  void u16(std::string_view key, std::uint16_t& out, std::uint16_t fallback);
  void u32(std::string_view key, std::uint32_t& out, std::uint32_t fallback);
  void u64(std::string_view key, std::uint64_t& out, std::uint64_t fallback);
  void i64(std::string_view key, std::int64_t& out, std::int64_t fallback);
  void f64(std::string_view key, double& out, double fallback);
  void text_list(std::string_view key, std::vector<std::string>& out,
                 std::vector<std::string> fallback);
  void text_map(std::string_view key, std::map<std::string, std::string>& out,
                std::map<std::string, std::string> fallback);
  // `on_absent` runs when the key is absent (a default computed at read time).
  void custom(std::string_view key, const ValueReader& read,
              const std::function<void()>& on_absent);

  // Optional fields: absent or null -> nullopt. In the array form an optional field's
  // element must be there (null for none) unless `if_short` is IfShort::none, which lets
  // the array stop before it ("default none").
  enum class IfShort { error, none };
  void opt_text(std::string_view key, std::optional<std::string>& out,
                IfShort if_short = IfShort::error);
  void opt_boolean(std::string_view key, std::optional<bool>& out,
                   IfShort if_short = IfShort::error);
  void opt_u16(std::string_view key, std::optional<std::uint16_t>& out,
               IfShort if_short = IfShort::error);
  void opt_u32(std::string_view key, std::optional<std::uint32_t>& out,
               IfShort if_short = IfShort::error);
  void opt_u64(std::string_view key, std::optional<std::uint64_t>& out,
               IfShort if_short = IfShort::error);
  void opt_i64(std::string_view key, std::optional<std::int64_t>& out,
               IfShort if_short = IfShort::error);
  void opt_f64(std::string_view key, std::optional<double>& out, IfShort if_short = IfShort::error);
  void opt_text_list(std::string_view key, std::optional<std::vector<std::string>>& out,
                     IfShort if_short = IfShort::error);
  // Null or absent -> `on_absent`; other values -> `read`.
  void opt_custom(std::string_view key, const ValueReader& read,
                  const std::function<void()>& on_absent, IfShort if_short = IfShort::error);

  // The first error met, or nullopt when the record was read whole.
  std::optional<std::string> finish();

 private:
  enum class Absent { required, fallback, none, none_unless_short };
  // Reads the field with `read` when present (and not null for the optional kinds);
  // answers false when the field is absent, after recording what absence means.
  bool present(std::string_view key, Absent absent, const ValueReader& read);
  void record_value_error(std::size_t rank, std::string message);

  const Json& value_;
  std::string expecting_;
  std::vector<std::string_view> fields_;
  // The earliest value error, ranked by the object's key order (array form: field index).
  std::optional<std::pair<std::size_t, std::string>> value_error_;
  std::optional<std::string> missing_error_;
  std::optional<std::string> form_error_;
};

// Single values, for list elements and custom readers. Each answers an error text.
std::optional<std::string> read_text(const Json& v, std::string& out);
std::optional<std::string> read_bool(const Json& v, bool& out);
std::optional<std::string> read_u16(const Json& v, std::uint16_t& out);
std::optional<std::string> read_u32(const Json& v, std::uint32_t& out);
std::optional<std::string> read_u64(const Json& v, std::uint64_t& out);
std::optional<std::string> read_i64(const Json& v, std::int64_t& out);
std::optional<std::string> read_f64(const Json& v, double& out);

// Reads an array whose elements go through `element`; a non-array fails with an
// invalid-type error expecting "a sequence".
std::optional<std::string> read_list(
    const Json& v, const std::function<std::optional<std::string>(const Json&)>& element);

// Enumerations: a variant text, or a one-key object whose value is null.
// Answers the index of the variant in `variants`.
std::optional<std::string> read_variant(const Json& v, std::span<const std::string_view> variants,
                                        std::size_t& out);

}  // namespace zelk::json
