// Where an export writes its bytes: a file written whole or not at all
// (platform/vcl/Export.h AtomicFile), or a string in a test.
#pragma once

#include <string_view>

namespace stores {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // May raise (a save that failed); the export passes it on.
    virtual void Write(std::string_view bytes) = 0;
};

}  // namespace stores
