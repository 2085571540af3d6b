#pragma once
// The repair at opening. A change writes the secrets file and the index one after the
// other (see store.cpp for the order), so a kill between the two, or a store written before
// that order held, can leave them disagreeing; start-up makes them agree again.
#include <filesystem>

#include "credentials/backend.h"
#include "credentials/index_file.h"

namespace zelk::credentials {

// - a ref whose id holds no secret is dropped: the list must not offer what get cannot give;
// - a secret that no ref lists is removed: a put cut short before its listing, or a delete
//   cut short after its unlisting;
// - a ref whose masked form is not that of its secret takes the secret's: a replacement cut
//   short before its listing.
// Changes `refs` and writes what changed, the index first. A secrets file that does not read
// leaves everything as it is. A failed write is left for the next change, which writes the
// whole state again.
void repair_at_open(CredentialBackend& backend, RefMap& refs,
                    const std::filesystem::path& meta_path);

}  // namespace zelk::credentials
