#pragma once

namespace tessavo::platform {

// Keeps 64 MB of headroom at the top of the C heap. After the first large buffers are freed, glibc
// serves later ones of their size from the heap rather than fresh mappings, and by default gives
// the heap's top back to the system as soon as it is free, so each photo's working buffers are
// faulted in and cleared again (a third of processing a page with given corners, after one
// without). Called once at start-up, before any thread starts; never fails.
void keep_heap_headroom() noexcept;

}  // namespace tessavo::platform
