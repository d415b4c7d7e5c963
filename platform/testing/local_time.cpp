/*
 * Sets the process's TZ to UTC in the constructor and puts back the earlier value, or its absence,
 * in the destructor, with tzset after each so the C library rereads it.
 */
#include "platform/testing/local_time.hpp"

#include <cstdlib>
#include <ctime>

namespace platform::testing {

LocalTimeInUtc::LocalTimeInUtc()
{
    if (char const* zone = std::getenv("TZ"))
        m_previous = zone;
    setenv("TZ", "UTC0", 1);
    tzset();
}

LocalTimeInUtc::~LocalTimeInUtc()
{
    if (m_previous)
        setenv("TZ", m_previous->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}
