#pragma once
// The real ESLint that scripts/setup installs from the npm registry under
// tests/fixtures/eslint.
#include <filesystem>

namespace zelk::testing {

// node_modules/.bin/eslint of the fixture.
std::filesystem::path eslint_fixture_binary();

}  // namespace zelk::testing
