#pragma once
// A migrated store with core's tables, attached to a test's services: for tests that open
// workspaces beside what they test.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/tables.h"
#include "services/host_services.h"
#include "store/store.h"

namespace zelk::testing {

// Opens the store in `folder`, migrates it and attaches it to `services`. Empty, with the
// failure reported, where any step fails.
inline std::shared_ptr<store::PersistenceStore> attach_core_store(
    services::HostServices& services, const std::filesystem::path& folder) {
  store::SchemaRegistry schema;
  core::register_tables(schema);
  auto opened = store::open_store(folder, std::move(schema));
  if (!opened) {
    ADD_FAILURE() << opened.error().to_string();
    return nullptr;
  }
  if (auto migrated = store::run_migrations(**opened); !migrated) {
    ADD_FAILURE() << migrated.error().to_string();
    return nullptr;
  }
  services.attach_store(*opened);
  return *opened;
}

}  // namespace zelk::testing
