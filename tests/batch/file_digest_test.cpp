/*
 * Checks the SHA-256 digest of bytes in memory and of files on disk against known values and
 * against Python, and checks that a path that cannot be read as a file gives no digest.
 */
#include "batch/file_digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "batch/python_readers.h"
#include "support/temp_folder.h"

namespace nivelux {
namespace {

namespace fs = std::filesystem;

// The digests the journal notes, against FIPS 180-2's own examples and Python's hashlib on
// bytes of every value, more of them than one read of a file takes.
TEST(FileDigest, MatchesTheStandardsExamplesAndPythonsHashlib) {
    const auto bytes_of = [](const std::string& text) {
        return std::vector<unsigned char>(text.begin(), text.end());
    };
    EXPECT_EQ(sha256_hex(bytes_of("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(bytes_of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room for the padding and the length in one 64-byte block, so a
    // second block is needed.
    EXPECT_EQ(sha256_hex(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    TempFolder temp;
    // The size is 3158073 bytes, which is 57 more than a multiple of 64, so the last block is a
    // partial one. The fixed seed below gives the same bytes on each run.
    std::vector<unsigned char> large(3 * (1 << 20) + 12345);
    std::mt19937 random(7);
    for (unsigned char& byte : large) {
        byte = static_cast<unsigned char>(random());
    }
    const fs::path file = temp / "large.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(large.data()),
               static_cast<std::streamsize>(large.size()));
    const std::string by_python =
        python_output(
            "import hashlib, sys\n"
            "print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest(), end='')\n",
            file)
            .toStdString();
    // Ends the test if Python printed no digest, so the comparisons below never run against an
    // empty or cut-off text.
    ASSERT_EQ(by_python.size(), 64u);
    EXPECT_EQ(sha256_hex(large), by_python);
    EXPECT_EQ(file_sha256_hex(file), by_python);

    std::ofstream(temp / "empty.bin");
    // An empty file has a digest, that of no bytes, and so stays distinct from the absent file and
    // the folder, which give nullopt.
    EXPECT_EQ(file_sha256_hex(temp / "empty.bin"), sha256_hex({}));
    EXPECT_EQ(file_sha256_hex(temp / "absent.bin"), std::nullopt);
    fs::create_directory(temp / "folder");
    EXPECT_EQ(file_sha256_hex(temp / "folder"), std::nullopt);
}

}  // namespace
}  // namespace nivelux
