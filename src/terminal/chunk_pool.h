#pragma once
// Storage for output chunks, used again once the last reader of a chunk lets it go.
//
// A flood makes thousands of large chunks a second. Fresh storage for each lands in pages
// the allocator has just handed back to the kernel, and the terminal's reader then takes a
// page fault per 4 KiB it copies; storage that goes round stays mapped.
#include <memory>
#include <string>
#include <string_view>

namespace zelk::terminal {

// A copy of `bytes` as the events carry it, in spare storage with room for at least
// `capacity` bytes when there is one. When its last owner lets go, its storage goes back to
// the spares if it is large enough and they are not full; else it is freed.
std::shared_ptr<const std::string> share_pooled_copy(std::string_view bytes, std::size_t capacity);

// Frees the spare storage, which only a flood needs; chunks in use go on as they are. For a
// quiet spell (runtime::on_quiet_release).
void release_spare_chunks();

}  // namespace zelk::terminal
