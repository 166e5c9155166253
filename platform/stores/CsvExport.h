// The report list's rows, and any other table of texts (the run's summary
// as its window shows it), as CSV (RFC 4180), byte for byte as the texts
// are (UTF-8, no byte-order mark).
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

// The same for rows of texts: the header record, then each row's fields as
// they are, however many there are.
void WriteCsv(const std::vector<std::string>& captions, const std::vector<std::vector<std::string>>& rows,
              ByteSink& out);

}  // namespace stores
