/*
 * Works out whether changes will outlive the host, from the store pointer, the folder the
 * credential service uses and the holder of the data folder. The credential place is decided once
 * and then feeds the name, the saved flag and the warning. Nothing is cached, so each call
 * describes the services as they stand.
 */
#include "system/persistence_status.h"

#include <nlohmann/json.hpp>
#include <string>

#include "credentials/service.h"

namespace zelk::system {
namespace {

enum class CredentialPlace { DataFolder, TemporaryFolder, Unavailable };

// Compares the folder the credentials really use with the data folder. Any mismatch counts as
// temporary, and so does a host that has no data folder at all.
CredentialPlace credential_place(const services::HostServices& services) {
  auto credentials = services.credentials();
  if (!credentials) return CredentialPlace::Unavailable;
  const auto folder = services.data_dir();
  if (folder && credentials->state_folder() == *folder) return CredentialPlace::DataFolder;
  return CredentialPlace::TemporaryFolder;
}

std::string_view place_name(CredentialPlace place) {
  switch (place) {
    case CredentialPlace::DataFolder:
      return "data_folder";
    case CredentialPlace::TemporaryFolder:
      return "temporary_folder";
    case CredentialPlace::Unavailable:
      break;
  }
  return "unavailable";
}

nlohmann::json warning(const services::HostServices& services, bool database,
                       CredentialPlace credentials) {
  std::string lost;
  // The holder is tested first because its sentence names the cause; the plain database sentence
  // is used only when no holder is known.
  if (const auto& holder = services.data_folder_holder()) {
    lost = "the data folder " + services.data_folder_name() + " is in use by " + *holder +
           ", so workspaces, settings and layouts are kept in memory only";
  } else if (!database) {
    lost =
        "the database could not be opened, so workspaces, settings and layouts are kept in "
        "memory only";
  }
  if (credentials != CredentialPlace::DataFolder) {
    // The separator is needed only after a first reason: with no database and temporary
    // credentials the text reads "... in memory only; credentials are kept in a temporary folder".
    if (!lost.empty()) lost += "; ";
    lost += credentials == CredentialPlace::TemporaryFolder
                ? "credentials are kept in a temporary folder"
                : "no credential store is open";
  }
  if (lost.empty()) return nullptr;
  return "Changes are not saved: " + lost + ". They are lost when the host exits.";
}

}  // namespace

nlohmann::json persistence_status(const services::HostServices& services) {
  const bool database = services.store() != nullptr;
  const CredentialPlace credentials = credential_place(services);
  return nlohmann::json{
      {"credentials", place_name(credentials)},
      {"saved", database && credentials == CredentialPlace::DataFolder},
      {"warning", warning(services, database, credentials)},
      {"workspaces", database ? "database" : "memory_only"},
  };
}

}  // namespace zelk::system
