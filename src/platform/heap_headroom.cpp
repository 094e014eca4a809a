#include "platform/heap_headroom.h"

#include <malloc.h>

namespace tessavo::platform {

namespace {
constexpr int kHeadroomBytes = 64 << 20;
}  // namespace

void keep_heap_headroom() noexcept {
    // Also what the heap grows by at least, so that it is extended in few steps.
    ::mallopt(M_TOP_PAD, kHeadroomBytes);
}

}  // namespace tessavo::platform
