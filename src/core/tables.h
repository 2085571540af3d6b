#pragma once
// The tables core keeps in the host database: the workspaces with their last-known-good
// snapshots, the stored sessions that may name a workspace, and the key-value state.
#include "store/schema.h"

namespace zelk::core {

void register_tables(store::SchemaRegistry& registry);

}  // namespace zelk::core
