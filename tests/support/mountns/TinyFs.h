// Small file systems for tests of what a save does when the disk is full or
// read-only: a tmpfs of a few pages, mounted on a fresh folder, that a test
// can fill up to the byte and turn read-only.
//
// It refuses to mount anything unless this process runs in a mount
// namespace of its own (what scripts/mntns-run gives), so nothing it mounts
// is seen outside the test, and whatever it leaves goes with the process.
#pragma once

#include <cstddef>
#include <string>

namespace mountns {

// Why this process must not mount file systems, or an empty text when it
// may.
std::string IsolationProblem();

class TinyFs {
public:
    // A tmpfs of `bytes` (rounded up to whole pages), empty and writable.
    // Raises std::runtime_error when it cannot be made.
    explicit TinyFs(std::size_t bytes);
    ~TinyFs();  // unmounts and removes the folder
    TinyFs(const TinyFs&) = delete;
    TinyFs& operator=(const TinyFs&) = delete;

    const std::string& Path() const { return path_; }

    // Fills the file system with a filler file until only `bytes`, rounded
    // up to whole pages, are free, and returns what is free then.
    std::size_t FillLeaving(std::size_t bytes);
    std::size_t FreeBytes() const;

    // From now on every change is refused with EROFS, as on a file system
    // mounted read-only.
    void MakeReadOnly();

private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace mountns
