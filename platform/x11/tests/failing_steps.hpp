#pragma once
// Makes steps of making a window image fail, as the system or the server would, while the
// test says so.
#include "platform/x11/window_image.hpp"

#include <utility>
#include <vector>

namespace platform::x11::test {

struct FailingSteps {
    bool failing = true;
    // Each step with the error it fails with.
    std::vector<std::pair<ImageStep, int>> steps;

    // Options whose seam asks this object; it must outlive the image made with them.
    WindowImageOptions options(bool shared_memory = true)
    {
        return { .shared_memory = shared_memory, .fail_step = [this](ImageStep step) {
                    for (auto const& [failed, error] : steps)
                        if (failing && failed == step)
                            return error;
                    return 0;
                } };
    }
};

}
