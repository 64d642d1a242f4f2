#pragma once

#include <cstdint>
#include <set>

namespace nivelux::orthanc {

// Which of Orthanc's changes are handled, when several are worked on at once and finish in any
// order: every change up to handled() is, so that a restart going on from there never leaves one
// out (it may meet again some that finished after it, which the instances' own records tell).
class ChangeWindow {
public:
    // Every change up to `handled` was handled before.
    explicit ChangeWindow(std::int64_t handled) : read_(handled) {}

    // The changes up to `seq` are read; those not begun need no work.
    void read_up_to(std::int64_t seq);
    // Change `seq`, read, is being worked on.
    void begin(std::int64_t seq);
    void finish(std::int64_t seq);

    std::int64_t handled() const;
    std::int64_t read() const { return read_; }
    std::size_t in_flight() const { return in_flight_.size(); }

private:
    std::int64_t read_;
    std::set<std::int64_t> in_flight_;
};

}  // namespace nivelux::orthanc
