#include "batch/file_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <memory>

namespace nivelux {

namespace {

// OpenSSL's SHA-256 runs on the processor's SHA instructions where it has them, several times as
// fast as a portable one: a digest of every output is then a small part of writing it.
struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, FreeContext>;

Context started_sha256() {
    Context context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        context.reset();
    }
    return context;
}

std::optional<std::string> finished_hex(EVP_MD_CTX* context) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) {
        return std::nullopt;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0xF];
    }
    return hex;
}

}  // namespace

std::string sha256_hex(const std::vector<unsigned char>& bytes) {
    const Context context = started_sha256();
    if (!context || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) {
        return {};
    }
    return finished_hex(context.get()).value_or(std::string());
}

std::optional<std::string> file_sha256_hex(const std::filesystem::path& path) {
    // Without waiting, should a FIFO have taken the name: it then reads as empty.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    const Context context = started_sha256();
    std::vector<unsigned char> buffer(1 << 20);
    bool read_whole = context != nullptr;
    while (read_whole) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            read_whole = n == 0;
            break;
        }
        read_whole =
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    return read_whole ? finished_hex(context.get()) : std::nullopt;
}

}  // namespace nivelux
