/*
 * Builds the readable text of a credential error from a prefix chosen by its kind and the stored
 * detail.
 */
#include "credentials/error.h"

namespace zelk::credentials {

std::string CredentialError::to_string() const {
  switch (kind) {
    case CredentialErrorKind::NotFound:
      return "credential not found: " + detail;
    case CredentialErrorKind::Io:
      return "io error: " + detail;
    case CredentialErrorKind::Serialization:
      return "serialization error: " + detail;
    case CredentialErrorKind::InvalidReference:
      return "invalid credential reference: " + detail;
    case CredentialErrorKind::PlatformUnavailable:
      return "platform store unavailable: " + detail;
    case CredentialErrorKind::TooLarge:
      return "credential too large: " + detail;
  }
  // Reached only when kind holds a value that is none of the enumerators; the detail then stands
  // without a prefix.
  return detail;
}

}  // namespace zelk::credentials
