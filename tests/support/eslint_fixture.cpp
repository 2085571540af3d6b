/*
 * Joins the build-time fixture folder and ESLint's path, without checking it exists.
 */
#include "support/eslint_fixture.h"

namespace zelk::testing {

std::filesystem::path eslint_fixture_binary() {
  return std::filesystem::path(ZELK_ESLINT_FIXTURE_DIR) / "node_modules" / ".bin" / "eslint";
}

}  // namespace zelk::testing
