#pragma once
// The run history and the charters. Only their tables exist so far: start-up creates them
// and nothing reads or writes them yet.
#include "store/schema.h"

namespace zelk::orchestration {

void register_tables(store::SchemaRegistry& registry);

}  // namespace zelk::orchestration
