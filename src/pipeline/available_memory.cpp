/*
 * Takes the smaller of what the system reports as available and what the control group's limit
 * leaves. The two sources mark "unknown" differently: the system figure becomes 0, a group limit
 * the largest size_t, which drops out of any minimum.
 */
#include "pipeline/available_memory.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <limits>
#include <string>

namespace nivelux {

namespace {

std::size_t read_number(const std::string& path) {
    std::ifstream in(path);
    std::size_t value = 0;
    return (in >> value) ? value : 0;
}

std::size_t meminfo_available() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::size_t kibibytes = 0;
    std::string unit;
    // Reads a key and its number; getline then takes the rest of the line, so lines with and
    // without a unit both parse.
    while (in >> key >> kibibytes) {
        std::getline(in, unit);
        if (key == "MemAvailable:") {
            return kibibytes * 1024;
        }
    }
    return 0;
}

std::size_t limit_left(const std::string& limit_path, const std::string& usage_path) {
    std::ifstream limit_file(limit_path);
    std::string limit_text;
    if (!(limit_file >> limit_text) || limit_text == "max") {
        return std::numeric_limits<std::size_t>::max();
    }
    std::size_t limit = 0;
    try {
        limit = std::stoull(limit_text);
    } catch (const std::exception&) {
        return std::numeric_limits<std::size_t>::max();
    }
    const std::size_t usage = read_number(usage_path);
    // Usage can exceed the limit, and the unsigned difference would then wrap to a huge value.
    return limit > usage ? limit - usage : 0;
}

// Containers often cap memory far below what /proc/meminfo reports (control groups v2, then v1).
std::size_t cgroup_available() {
    return std::min(limit_left("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"),
                    limit_left("/sys/fs/cgroup/memory/memory.limit_in_bytes",
                               "/sys/fs/cgroup/memory/memory.usage_in_bytes"));
}

}  // namespace

std::size_t available_memory_bytes() {
    const std::size_t system = meminfo_available();
    const std::size_t group = cgroup_available();
    // A system figure of 0 would win the minimum, so the group's stands alone then, or 0 if that
    // is unknown too. With 8 GiB available and a group limit of 2 GiB, half a GiB of it used, the
    // result is 1.5 GiB.
    return system == 0 ? (group == std::numeric_limits<std::size_t>::max() ? 0 : group)
                       : std::min(system, group);
}

}  // namespace nivelux
