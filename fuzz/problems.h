#pragma once

#include <string>
#include <utility>
#include <vector>

namespace nivelux {

// The promises of the code that one input showed broken. A fuzz target stops on the first input
// with any; the replay test expects none.
class Problems {
public:
    void check(bool held, std::string promise) {
        if (!held) {
            broken_.push_back(std::move(promise));
        }
    }
    const std::vector<std::string>& broken() const { return broken_; }

private:
    std::vector<std::string> broken_;
};

}  // namespace nivelux
