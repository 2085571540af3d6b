#pragma once
// Storage for output chunks, used again once the last reader of a chunk lets it go.
//
// A flood makes thousands of large chunks a second. Fresh storage for each lands in pages
// the allocator has just handed back to the kernel, and the terminal's reader then takes a
// page fault per 4 KiB it copies; storage that goes round stays mapped.
#include <memory>
#include <string>

namespace zelk::terminal {

// An empty string with room for at least `capacity` bytes: a spare one when there is one.
std::unique_ptr<std::string> take_chunk_storage(std::size_t capacity);

// The chunk as the events carry it. When its last owner lets go, its storage goes back to
// the spares if it is large enough and they are not full; else it is freed.
std::shared_ptr<const std::string> share_chunk(std::unique_ptr<std::string> chunk);

}  // namespace zelk::terminal
