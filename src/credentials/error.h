#pragma once
// The one error type of the credential store and its backend. Its text never holds a
// secret: the details are ids, operating-system texts and reader messages.
#include <expected>
#include <string>

namespace zelk::credentials {

enum class CredentialErrorKind {
  NotFound,
  Io,
  Serialization,
  InvalidReference,
  PlatformUnavailable,
  TooLarge
};

struct CredentialError {
  CredentialErrorKind kind = CredentialErrorKind::Io;
  std::string detail;

  static CredentialError not_found(std::string id) {
    return {CredentialErrorKind::NotFound, std::move(id)};
  }
  static CredentialError io(std::string text) { return {CredentialErrorKind::Io, std::move(text)}; }
  static CredentialError serialization(std::string message) {
    return {CredentialErrorKind::Serialization, std::move(message)};
  }
  static CredentialError invalid_reference(std::string id) {
    return {CredentialErrorKind::InvalidReference, std::move(id)};
  }
  static CredentialError platform_unavailable(std::string text) {
    return {CredentialErrorKind::PlatformUnavailable, std::move(text)};
  }
  static CredentialError too_large(std::string what) {
    return {CredentialErrorKind::TooLarge, std::move(what)};
  }

  // "credential not found: <id>", "io error: ...", "serialization error: ...",
  // "invalid credential reference: <id>", "platform store unavailable: ..." or
  // "credential too large: ...".
  std::string to_string() const;
};

template <typename T>
using Result = std::expected<T, CredentialError>;

}  // namespace zelk::credentials
