#pragma once
// Makes steps of making a window image fail, as the system or the server would, while the
// test says so.
#include "platform/x11/window_image.hpp"

#include <map>
#include <vector>

namespace platform::x11::test {

struct FailingStep {
    ImageStep step;
    int error = 0; // what the step fails with
    // Only the step's ask of this number fails (from 1, counted from the image's making, failing
    // or not); 0: every ask.
    int ask = 0;
};

struct FailingSteps {
    bool failing = true;
    std::vector<FailingStep> steps;
    // How often the seam was asked for each step.
    std::map<ImageStep, int> asked;

    // Options whose seam asks this object; it must outlive the image made with them.
    WindowImageOptions options(bool shared_memory = true)
    {
        return { .shared_memory = shared_memory, .fail_step = [this](ImageStep step) {
                    int const ask = ++asked[step];
                    for (auto const& failed : steps)
                        if (failing && failed.step == step && (failed.ask == 0 || failed.ask == ask))
                            return failed.error;
                    return 0;
                } };
    }
};

}
