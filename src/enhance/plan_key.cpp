/*
 * Condenses the FFTW build and the processor's description into the name under which measured
 * plans are cached. The processor's part comes from /proc/cpuinfo, is normalised, joined to the
 * build and hashed. Any change to the joined text or the hash gives every machine a new key, so
 * plans saved under the old one are no longer found.
 */
#include "enhance/plan_key.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "enhance/fft_plans.h"

namespace nivelux {

namespace {

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Unsigned, so that a byte above 127 is not sign-extended into the upper bits of the hash.
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Runs of whitespace collapse to one space and repeated words stay: "sse2  avx" becomes "avx
// sse2".
std::string sorted_words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> words{std::istream_iterator<std::string>(in),
                                   std::istream_iterator<std::string>()};
    std::sort(words.begin(), words.end());
    std::string sorted;
    for (const std::string& word : words) {
        sorted.append(sorted.empty() ? "" : " ").append(word);
    }
    return sorted;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    // A blank text has no first character to keep, and substr would throw on npos.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The value of the first "name : value" line for any of `names` in /proc/cpuinfo.
std::string cpuinfo_value(std::initializer_list<std::string_view> names) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        // The kernel pads names with tabs before the colon.
        const std::string name = trimmed(line.substr(0, colon));
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            return trimmed(line.substr(colon + 1));
        }
    }
    return {};
}

}  // namespace

std::string plan_key(std::string_view fftw_build, std::string_view cpu_model,
                     std::string_view cpu_features) {
    std::string text(fftw_build);
    text.append("\n").append(cpu_model).append("\n").append(sorted_words(cpu_features));
    // Sixteen digits, zero-padded, and the terminating null.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(text)));
    return hex;
}

std::string this_machine_plan_key() {
    return plan_key(fftw_build_name(), cpuinfo_value({"model name", "cpu model", "Processor"}),
                    cpuinfo_value({"flags", "Features", "isa"}));
}

}  // namespace nivelux
