#include "io/dicom/own_dicom_output.h"

#include <fcntl.h>
#include <gdcmDataSet.h>
#include <gdcmReader.h>
#include <gdcmTrace.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "system/run_in_child.h"
#include "system/write_all.h"

namespace nivelux {

namespace {

const gdcm::Tag PIXEL_DATA(0x7fe0, 0x0010);
const gdcm::Tag DERIVATION_DESCRIPTION(0x0008, 0x2111);
const gdcm::Tag SERIES_DESCRIPTION(0x0008, 0x103e);

// GDCM stops the process on assertions a damaged file can trip, and makes room for a value as
// long as its element claims before reading it: a folder walk meets such files too, so the header
// is read in a child process, given a little more memory than the file and a while to read it.
constexpr int HEADER_SECONDS = 10;
constexpr int ATTEMPTS = 3;  // see run_in_child
constexpr std::size_t BASE_MEMORY = std::size_t{256} << 20;

std::size_t header_memory(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return BASE_MEMORY + (error ? 0 : 2 * static_cast<std::size_t>(size));
}

// Folder walks ask this of every DICOM file met, damaged ones included: GDCM's complaints about
// them, and the assertion that ends a child, would only fill standard error. The child's own
// standard error goes nowhere.
void silence_child() {
    gdcm::Trace::SetDebug(false);
    gdcm::Trace::SetWarning(false);
    gdcm::Trace::SetError(false);
    const int nowhere = ::open("/dev/null", O_WRONLY);
    if (nowhere >= 0) {
        ::dup2(nowhere, STDERR_FILENO);
        ::close(nowhere);
    }
}

bool begins_with_own_prefix(const gdcm::DataSet& data, const gdcm::Tag& tag) {
    if (!data.FindDataElement(tag)) {
        return false;
    }
    const gdcm::ByteValue* value = data.GetDataElement(tag).GetByteValue();
    if (value == nullptr || value->GetPointer() == nullptr) {
        return false;
    }
    const std::string_view text(value->GetPointer(), value->GetLength());
    return text.substr(0, std::string_view(OWN_DERIVATION_PREFIX).size()) == OWN_DERIVATION_PREFIX;
}

// In the child: the header up to the pixel data, and whether its descriptions are the program's.
bool own_in_child(const std::filesystem::path& path) {
    silence_child();
    try {
        gdcm::Reader reader;
        reader.SetFileName(path.c_str());
        if (!reader.ReadUpToTag(PIXEL_DATA)) {
            return false;
        }
        const gdcm::DataSet& data = reader.GetFile().GetDataSet();
        return begins_with_own_prefix(data, DERIVATION_DESCRIPTION) ||
               begins_with_own_prefix(data, SERIES_DESCRIPTION);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool is_own_dicom_output(const std::filesystem::path& path) {
    const std::optional<std::string> answer = run_in_child(
        [&](int fd) {
            const char own = own_in_child(path) ? '1' : '0';
            return write_all(fd, &own, 1);
        },
        1, HEADER_SECONDS, header_memory(path), ATTEMPTS);
    return answer == std::string("1");
}

}  // namespace nivelux
