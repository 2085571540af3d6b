#pragma once
// The C library's allocator keeps what a thread frees in that thread's arena, for the thread
// to use again. A host whose request threads come and go with its load would keep the
// high-water mark of every arena it ever used: these calls bound the arenas and hand what is
// free back to the system once the load is gone.
#include <cstdint>
#include <functional>
#include <utility>

namespace zelk::runtime {

// Caps the allocator's arenas at two, shared by all threads. Called once at start, before
// other threads exist; the host's threads mostly wait on I/O, so they rarely contend.
void limit_allocator_arenas();

// Lets go of what idle parts hold for their next use (`on_quiet_release`), then returns the
// free memory of every arena to the system. Takes a few milliseconds on a large heap, so it
// runs when the host has just gone quiet, not on a busy path.
void release_free_memory();

// Adds `release` to what release_free_memory lets go of first: memory an idle part keeps only
// to be quicker next time (a cache, a spare buffer). It must be quick and must never wait for
// a busy part: one that is in use keeps its memory until the next quiet spell.
void on_quiet_release(std::function<void()> release);

// What a thread frees stays in a cache of its own, which goes back to the arenas only when the
// thread ends; after a burst the cached blocks keep the pages they lie on in memory. A thread
// that lives as long as the host calls this at its idle moments: once after each quiet-spell
// release it hands its cache back and returns the free memory again. `releases_seen` is the
// thread's own count of the releases it has caught up with, zero at its start. Answers whether
// the cache went back.
bool return_thread_cache_after_quiet_release(std::uint64_t& releases_seen);

// Puts a fresh copy of `value` in its place and answers the old one, for the caller to free
// once its lock is let go. Records made one by one during a burst lie scattered over pages
// the burst's passing data shared; copied together at a quiet spell, they leave those pages
// free to go back.
template <typename T>
T renew_storage(T& value) {
  return std::exchange(value, T(value));
}

}  // namespace zelk::runtime
