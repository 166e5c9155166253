/*
 * Each record is built in one string and handed to the sink in a single Write, so memory follows
 * the longest record and not the table. Both exports send the captions through the same quoting as
 * the data. An exception from the sink ends the export midway, and neither form calls Commit, so a
 * caller writing to an AtomicFile must do that afterwards.
 */
#include "platform/stores/CsvExport.h"

namespace stores {

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string field;
    field.reserve(text.size() + 2);
    field += '"';
    for (char c : text) {
        // The added quote goes in before the original: a"b comes out as "a""b".
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

namespace {

// One record of fields, ended by CRLF, into `record` (reused between
// records so that a long export allocates once).
void WriteRecord(const std::vector<std::string>& fields, std::string& record, ByteSink& out) {
    record.clear();
    for (std::size_t c = 0; c < fields.size(); ++c) {
        if (c) record += ',';
        record += CsvField(fields[c]);
    }
    record += "\r\n";
    out.Write(record);
}

}  // namespace

void WriteCsv(const RowStore& rows, const std::vector<std::string>& captions, ByteSink& out) {
    const std::size_t columns = captions.size();
    std::string record;
    WriteRecord(captions, record, out);
    for (std::size_t r = 0, n = rows.Rows(); r < n; ++r) {
        record.clear();
        // The captions set the width, so cells beyond the last caption are not written.
        for (std::size_t c = 0; c < columns; ++c) {
            if (c) record += ',';
            record += CsvField(rows.Cell(r, c));  // empty past the row's last cell
        }
        record += "\r\n";
        out.Write(record);
    }
}

void WriteCsv(const std::vector<std::string>& captions, const std::vector<std::vector<std::string>>& rows,
              ByteSink& out) {
    std::string record;
    WriteRecord(captions, record, out);
    for (const std::vector<std::string>& row : rows) WriteRecord(row, record, out);
}

}  // namespace stores
