// libFuzzer's entry for a source's metadata carried into a saved picture (fuzz_metadata_input.h).

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_metadata_input.h"
#include "fuzz/fuzz_target_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nivelux::quiet_libraries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nivelux::stop_on_problems(nivelux::metadata_input(data, size));
    return 0;
}
