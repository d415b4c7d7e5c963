#pragma once
// Local time is read in UTC while it lives; the zone before it comes back after it.
#include <optional>
#include <string>

namespace platform::testing {

class LocalTimeInUtc {
public:
    LocalTimeInUtc();
    ~LocalTimeInUtc();
    LocalTimeInUtc(LocalTimeInUtc const&) = delete;
    LocalTimeInUtc& operator=(LocalTimeInUtc const&) = delete;

private:
    std::optional<std::string> m_previous;
};

}
