#include "platform/stores/CsvExport.h"

namespace stores {

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string field;
    field.reserve(text.size() + 2);
    field += '"';
    for (char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

void WriteCsv(const RowStore& rows, const std::vector<std::string>& captions, ByteSink& out) {
    const std::size_t columns = captions.size();
    std::string record;
    for (std::size_t c = 0; c < columns; ++c) {
        if (c) record += ',';
        record += CsvField(captions[c]);
    }
    record += "\r\n";
    out.Write(record);
    for (std::size_t r = 0, n = rows.Rows(); r < n; ++r) {
        record.clear();
        for (std::size_t c = 0; c < columns; ++c) {
            if (c) record += ',';
            record += CsvField(rows.Cell(r, c));  // empty past the row's last cell
        }
        record += "\r\n";
        out.Write(record);
    }
}

}  // namespace stores
