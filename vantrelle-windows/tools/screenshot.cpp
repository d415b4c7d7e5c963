// Saves the picture of an X display as PNG: orvex_screenshot DISPLAY FILE.png
#include "vantrelle-windows/tests/entry/x_session.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    // Exit status is 2 for a wrong argument count, 1 for a failed connect, grab or write, and 0 on
    // success.
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvex_screenshot DISPLAY FILE.png\n");
        return 2;
    }
    std::string why;
    // On failure connect returns an empty session and leaves the reason in why, which is printed
    // below.
    auto session = vantrelle_windows::testing::XSession::connect(argv[1], why);
    if (!session) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    auto const shot = session->grab();
    // An empty pixel buffer is taken to mean the grab failed.
    if (shot.pixels.empty()) {
        std::fprintf(stderr, "Cannot read the screen of %s\n", argv[1]);
        return 1;
    }
    // why is reused here for the PNG writer's error text.
    if (!vantrelle_windows::testing::write_png(shot, argv[2], why)) {
        std::fprintf(stderr, "Cannot write %s: %s\n", argv[2], why.c_str());
        return 1;
    }
    return 0;
}
