// An X server of our own for tests and benchmarks that need a real display:
// Xvfb on a display number it picks itself (-displayfd), listening on no
// network port; gone with the object.
#pragma once

#include <sys/types.h>

#include <string>

namespace testdisplay {

class Xvfb {
public:
    static constexpr const char* kPath = "/usr/bin/Xvfb";

    // Starts the server with one screen of `screen` (width x height x depth)
    // and waits up to ten seconds for it to take its display. Display() is
    // empty when it could not (no Xvfb installed, or it did not start).
    explicit Xvfb(const std::string& screen = "1280x1024x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty.
    const std::string& Display() const { return display_; }
    // Ends the server and waits for it.
    void Stop();

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace testdisplay
