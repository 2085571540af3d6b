#pragma once
// A failed model call: the kind the turn engine branches on and the text the user sees.
#include <string>

namespace zelk::provider {

enum class ProviderErrorKind {
  MissingKey,  // "<kind> provider requires an api key"
  Request,     // "request failed: ..."
  Http,        // "HTTP <code> <reason>: <body>"
  Stream,      // "stream error: ..."
  Cancelled,   // "cancelled"
  Body,        // a one-shot answer that could not be read
  Unknown,     // "unknown streaming error"
};

struct ProviderError {
  ProviderErrorKind kind;
  std::string text;
  bool operator==(const ProviderError&) const = default;
};

}  // namespace zelk::provider
