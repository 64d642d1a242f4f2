#pragma once

#include <cstddef>

namespace nivelux {

// Asks the kernel to back the huge-page-aligned interior of a large buffer with huge pages. Call it
// before the buffer is first written: a restoration writes a few hundred megabytes of fresh memory
// per call, and faulting that in 4 KiB pages costs, on some virtual machines, as much as the
// transforms themselves. Does nothing where the system offers no such advice.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace nivelux
