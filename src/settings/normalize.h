#pragma once
// Brings a settings record to the current layout: fills empty texts, upgrades records of
// older layouts, clamps the numbers into their ranges and replaces a homepage that is no
// web address. Pure; it cannot fail.
#include "settings/record.h"

namespace zelk::settings {

AppSettings normalize_app_settings(AppSettings settings);

// The clamps a save applies to the copy it stores (a save does not normalise).
void clamp_for_save(AppSettings& settings);

}  // namespace zelk::settings
