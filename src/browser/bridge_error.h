#pragma once
// The error of every browser-bridge operation: a kind and its detail. Callers that answer the
// front end send the display text.
#include <expected>
#include <string>

namespace zelk::browser {

enum class BridgeErrorKind { WebView2, Automation, Navigation, Io, Internal };

struct BridgeError {
  BridgeErrorKind kind;
  std::string detail;

  // "Navigation error: no page loaded" and the like.
  std::string display() const;
};

template <typename T>
using BridgeResult = std::expected<T, BridgeError>;

inline std::unexpected<BridgeError> automation_error(std::string detail) {
  return std::unexpected(BridgeError{BridgeErrorKind::Automation, std::move(detail)});
}
inline std::unexpected<BridgeError> navigation_error(std::string detail) {
  return std::unexpected(BridgeError{BridgeErrorKind::Navigation, std::move(detail)});
}
inline std::unexpected<BridgeError> internal_error(std::string detail) {
  return std::unexpected(BridgeError{BridgeErrorKind::Internal, std::move(detail)});
}

}  // namespace zelk::browser
