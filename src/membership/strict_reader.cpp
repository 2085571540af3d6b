/*
 * Decodes one JSON value, object or positional array, into variables the caller supplies. The
 * constructor checks the shape and notes which member answers each declared field; the typed
 * readers then fetch through `find` and convert. The first failure is kept and makes later lookups
 * yield nullptr, so callers can run their reads in declaration order without checks between them
 * and ask `finish` once at the end.
 */
#include "membership/strict_reader.h"

#include <algorithm>

#include "json/record_reader.h"
#include "json/value_errors.h"

namespace zelk::membership {

// The value is held by reference and `given_` points into it, so it must outlive the reader and
// stay unchanged meanwhile.
StrictReader::StrictReader(const nlohmann::json& value, std::string expecting,
                           std::vector<StrictField> fields)
    : value_(value), expecting_(std::move(expecting)), fields_(std::move(fields)) {
  given_.assign(fields_.size(), nullptr);
  if (value_.is_array()) {
    // Only a surplus is refused here; whether a short array is acceptable depends on the missing
    // field and is settled in `find`.
    if (value_.size() > fields_.size()) {
      fail(json::invalid_length(value_.size(), "fewer elements in array"));
    }
    return;
  }
  if (!value_.is_object()) {
    fail(json::invalid_type(value_, expecting_));
    return;
  }
  for (const auto& [key, member] : value_.items()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      // Keys that match no field are ignored. The empty-alias test keeps a member whose key is ""
      // from matching fields without an alias.
      if (key != fields_[i].key && (fields_[i].alias.empty() || key != fields_[i].alias)) continue;
      if (given_[i] != nullptr) fail(json::duplicate_field(fields_[i].key));
      given_[i] = &member;
    }
  }
}

void StrictReader::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

const nlohmann::json* StrictReader::find(std::string_view key, Absent absent) {
  if (error_) return nullptr;
  // `key` must be a declared key, not an alias: the resulting index is used on `given_` without a
  // further check.
  const auto field = std::find_if(fields_.begin(), fields_.end(),
                                  [&](const StrictField& f) { return f.key == key; });
  const auto index = static_cast<std::size_t>(field - fields_.begin());
  if (value_.is_array()) {
    // With three fields and ["a", null], index 1 yields the null element, while index 2 is past
    // the end and fails unless the field is defaulted.
    if (index < value_.size()) return &value_[index];
    if (absent != Absent::fallback) {
      fail(json::invalid_length(
          value_.size(), expecting_ + " with " + std::to_string(fields_.size()) + " elements"));
    }
    return nullptr;
  }
  if (given_[index] == nullptr && absent == Absent::required) fail(json::missing_field(key));
  return given_[index];
}

void StrictReader::text(std::string_view key, std::string& out) {
  if (const auto* v = find(key, Absent::required)) {
    if (auto error = json::read_text(*v, out)) fail(std::move(*error));
  }
}

void StrictReader::text(std::string_view key, std::string& out, std::string_view fallback) {
  // The fallback covers absence only; an explicit null counts as given and goes to `read_text`.
  out = std::string(fallback);
  if (const auto* v = find(key, Absent::fallback)) {
    if (auto error = json::read_text(*v, out)) fail(std::move(*error));
  }
}

void StrictReader::opt_text(std::string_view key, std::optional<std::string>& out) {
  out.reset();
  opt_custom(key, [&](const nlohmann::json& v) {
    std::string text;
    auto error = json::read_text(v, text);
    if (!error) out = std::move(text);
    return error;
  });
}

void StrictReader::opt_i64(std::string_view key, std::optional<std::int64_t>& out) {
  out.reset();
  opt_custom(key, [&](const nlohmann::json& v) {
    std::int64_t n = 0;
    auto error = json::read_i64(v, n);
    if (!error) out = n;
    return error;
  });
}

void StrictReader::value(std::string_view key, nlohmann::json& out) {
  out = nullptr;
  if (const auto* v = find(key, Absent::fallback)) out = *v;
}

void StrictReader::opt_custom(
    std::string_view key,
    const std::function<std::optional<std::string>(const nlohmann::json&)>& read) {
  // For an object absence is no error here, but an array too short to reach the field still
  // records one.
  const auto* v = find(key, Absent::none);
  if (v == nullptr || v->is_null()) return;
  if (auto error = read(*v)) fail(std::move(*error));
}

std::optional<std::string> StrictReader::finish() {
  return error_;
}

}  // namespace zelk::membership
