/*
 * Keeps the highest change read and the set still being worked on.
 */
#include "orthanc/change_window.h"

#include <algorithm>

namespace nivelux::orthanc {

void ChangeWindow::read_up_to(std::int64_t seq) {
    read_ = std::max(read_, seq);
}

void ChangeWindow::begin(std::int64_t seq) {
    in_flight_.insert(seq);
    read_up_to(seq);
}

void ChangeWindow::finish(std::int64_t seq) {
    in_flight_.erase(seq);
}

std::int64_t ChangeWindow::handled() const {
    // With 5 and 8 in flight and 9 read, this gives 4; once 5 finishes, 7.
    return in_flight_.empty() ? read_ : std::min(read_, *in_flight_.begin() - 1);
}

}  // namespace nivelux::orthanc
