// The report list's rows as CSV (RFC 4180), byte for byte as the store holds
// them (UTF-8, no byte-order mark).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/stores/ByteSink.h"
#include "platform/stores/RowStore.h"

namespace stores {

// RFC 4180, 2.6 and 2.7: a field holding a comma, a double quote, CR or LF
// is enclosed in double quotes and each double quote in it is doubled; any
// other field is written as it is.
std::string CsvField(std::string_view text);

// A header record of the column captions, then one record for each row, its
// caption first and as many sub-items as there are further columns (missing
// ones empty). Records end in CRLF (RFC 4180, 2.1).
void WriteCsv(const RowStore& rows, const std::vector<std::string>& captions, ByteSink& out);

}  // namespace stores
