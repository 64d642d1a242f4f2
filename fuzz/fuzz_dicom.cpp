// libFuzzer's entry for DICOM files opened by the window or the batch program
// (fuzz_dicom_input.h).

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_dicom_input.h"
#include "fuzz/fuzz_target_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nivelux::quiet_libraries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nivelux::stop_on_problems(nivelux::dicom_input(data, size).problems);
    return 0;
}
