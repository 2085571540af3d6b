#pragma once
// The C library's allocator keeps what a thread frees in that thread's arena, for the thread
// to use again. A host whose request threads come and go with its load would keep the
// high-water mark of every arena it ever used: these two calls bound the arenas and hand
// what is free back to the system once the load is gone.
namespace zelk::runtime {

// Caps the allocator's arenas at a few, shared by all threads. Called once at start, before
// other threads exist; the host's threads mostly wait on I/O, so they rarely contend.
void limit_allocator_arenas();

// Returns the free memory of every arena to the system. Takes a few milliseconds on a large
// heap, so it runs when the host has just gone quiet, not on a busy path.
void release_free_memory();

}  // namespace zelk::runtime
