// The process's descriptor table: its limit raised at start, and a few
// descriptors kept aside for the moments when the table is otherwise full,
// so that the program can still show a box that says so.
//
// The toolkit opens descriptors of its own (a menu, a dialog, a font) and
// may not survive failing to get one, so the window layer asks first
// whether enough are free and, when not, says so instead of going on.
// The reserve is process-wide, as the table is; it is meant for the GUI
// thread.
#pragma once

namespace kernel {

// Raises the soft limit on open descriptors to the hard limit (as far as
// the kernel's own ceiling, fs.nr_open, allows). Returns the soft limit now.
long RaiseDescriptorLimit();

// Holds `count` descriptors aside (eventfds, which need no file system),
// in place of any held before. Returns how many it holds.
int ReserveDescriptors(int count);
// How many the reserve holds.
int ReservedDescriptors();

// Whether `count` more descriptors can be opened now, the reserve aside.
bool DescriptorsAvailable(int count);

// While it lives the reserve is given back to the process (for a box that
// says the table is full); its end takes the reserve again, as far as it
// can be had.
class ReserveOpened {
public:
    ReserveOpened();
    ~ReserveOpened();
    ReserveOpened(const ReserveOpened&) = delete;
    ReserveOpened& operator=(const ReserveOpened&) = delete;

private:
    int count_;
};

}  // namespace kernel
