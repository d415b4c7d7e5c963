#include "platform/log/log.hpp"

// Placeholder back end until the spdlog one lands: writes nothing.
namespace platform::log {

bool enabled(Level, std::string_view) { return false; }

void write(Level, std::string_view, std::string_view) { }

}
