/*
 * Streams a store to a sink in one forward pass, reusing one string for every line.
 */
#include "platform/stores/LogExport.h"

#include <string>

namespace stores {

void WriteLog(const TextStore& lines, ByteSink& out) {
    TextStore::Reader reader(lines, 0);
    std::string line;
    while (!reader.AtEnd()) {
        reader.Next(line);
        out.Write(line);
        out.Write("\n");
    }
}

}  // namespace stores
