/*
 * Joins four 32-bit random draws into a 128-bit number, fixes its UUID bits and writes it in
 * decimal.
 */
#include "io/dicom/dicom_uid.h"

#include <random>

namespace nivelux {

std::string random_dicom_uid() {
    std::random_device random;
    unsigned __int128 uuid = 0;
    for (int i = 0; i < 4; ++i) {
        uuid = (uuid << 32) | random();
    }
    const unsigned __int128 one = 1;
    uuid = (uuid & ~(one << 79 | one << 78 | one << 77 | one << 76)) | (one << 78);  // version 4
    uuid = (uuid & ~(one << 63 | one << 62)) | (one << 63);  // the variant of RFC 4122
    std::string digits;
    // Remainders come lowest digit first, so each goes in front: 125 grows as 5, 25, 125.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(uuid % 10)));
        uuid /= 10;
    } while (uuid != 0);
    return "2.25." + digits;
}

}  // namespace nivelux
