// The log's lines as plain text, byte for byte as the store holds them.
#pragma once

#include "platform/stores/ByteSink.h"
#include "platform/stores/TextStore.h"

namespace stores {

// Every line followed by "\n", read in order through the store's reader.
void WriteLog(const TextStore& lines, ByteSink& out);

}  // namespace stores
