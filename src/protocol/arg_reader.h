#pragma once
// ArgReader: reads a request's arguments with the shared readers and keeps the first
// failure, so a handler reads everything it needs and checks once:
//
//   protocol::ArgReader in(args);
//   auto workspace = in.text({"workspace", "handle"}, "workspace required");
//   auto pane = in.text({"pane"}, "pane required");
//   if (!in.ok()) return std::unexpected(in.error());
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/args.h"
#include "protocol/error.h"

namespace zelk::protocol {

class ArgReader {
 public:
  explicit ArgReader(const nlohmann::json& args) : args_(args) {}

  // A required text: its value, or "" after recording `missing` as the failure.
  std::string text(json::Keys keys, std::string_view missing);
  std::optional<std::string> optional_text(json::Keys keys) const;
  bool flag(json::Keys keys, bool fallback) const;
  std::optional<bool> optional_flag(json::Keys keys) const;
  // A required non-negative integer, or 0 after recording `missing`.
  std::uint64_t u64(json::Keys keys, std::string_view missing);
  std::optional<std::uint64_t> optional_u64(json::Keys keys) const;
  std::optional<std::int64_t> optional_i64(json::Keys keys) const;
  std::optional<double> optional_f64(json::Keys keys) const;
  // The first member under `keys` whatever its type (null counts as absent).
  const nlohmann::json* value(json::Keys keys) const;

  // Records a failure of the handler's own checks; the first failure is the one kept.
  void fail(Error error);

  bool ok() const { return !failure_; }
  // The first failure (valid only when !ok()).
  const Error& error() const { return *failure_; }

 private:
  const nlohmann::json& args_;
  std::optional<Error> failure_;
};

}  // namespace zelk::protocol
