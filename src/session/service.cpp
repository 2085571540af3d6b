/*
 * Chooses the session file's folder: the attached credential store's state folder, else the data
 * folder.
 */
#include "session/service.h"

#include "credentials/service.h"
#include "services/host_services.h"

namespace zelk::session {

SessionService::Folder state_folder(const services::HostServices& services) {
  if (auto credentials = services.credentials()) return credentials->state_folder();
  return services.data_dir();
}

}  // namespace zelk::session
