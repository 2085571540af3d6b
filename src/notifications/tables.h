#pragma once
// The notifications table as start-up creates it.
#include "store/schema.h"

namespace zelk::notifications {

void register_tables(store::SchemaRegistry& registry);

}  // namespace zelk::notifications
