/*
 * Trims a buffer to the whole 2 MiB pages inside it and advises the kernel on those alone.
 */
#include "enhance/huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace nivelux {

void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up and end rounds down, so neighbouring memory is left out: 5 MiB at address 3
    // MiB gives 4 to 8 MiB.
    const std::uintptr_t start = (address + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t end = (address + bytes) & ~(huge_page - 1);
    // A buffer holding no whole huge page can put end below start, and the unsigned difference
    // would wrap.
    if (end > start) {
        // Only advice: if the kernel declines, the buffer works as before.
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace nivelux
