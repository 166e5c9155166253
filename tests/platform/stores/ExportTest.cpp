// The stores' exports without a window or a file: CSV fields and records,
// the log's text, and a sink's failure passed on. Saving to a file through
// the controls is tests/platform/vcl/ExportTest.cpp.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/stores/CsvExport.h"
#include "platform/stores/LogExport.h"
#include "platform/stores/RowStore.h"
#include "platform/stores/TextStore.h"

using namespace stores;

namespace {

struct StringSink : ByteSink {
    // Pieces are joined in the order they arrive, so a test compares the whole output and does not
    // depend on how an export splits its writes.
    void Write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

// Refuses the write that would take it past `room` bytes, as a full disk does.
struct FullSink : ByteSink {
    explicit FullSink(std::size_t room) : room(room) {}
    void Write(std::string_view bytes) override {
        // A refused write takes nothing from `room`, and one of exactly `room` bytes still fits.
        // Checking first also keeps the unsigned subtraction below from wrapping.
        if (bytes.size() > room) throw std::runtime_error("No space left on device");
        room -= bytes.size();
    }
    // Bytes still free, not the total: it shrinks with each accepted write.
    std::size_t room;
};

TEST(CsvField, QuotesOnlyWhatRfc4180Requires) {
    const struct {
        const char* text;
        const char* field;
        const char* why;
    } cases[] = {
        {"", "", "an empty field stays empty"},
        {"Received", "Received", "plain text as it is"},
        {" spaced ", " spaced ", "spaces are part of the field (2.4), not a reason to quote"},
        {"a,b", "\"a,b\"", "a comma would split the field"},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "quotes are doubled inside quotes (2.7)"},
        {"\"", "\"\"\"\"", "a lone quote"},
        {"cr\rhere", "\"cr\rhere\"", "CR would end the record"},
        {"lf\nhere", "\"lf\nhere\"", "LF would end the record"},
        {"größe\tÅ", "größe\tÅ", "non-ASCII and tabs need no quoting"},
    };
    // EXPECT rather than ASSERT, so one wrong field does not hide the cases after it.
    for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.why;
}
TEST(WriteCsv, HeaderOfCaptionsThenEachRowCutOrPaddedToTheColumns) {
    RowStore rows;
    rows.AddRow();
    rows.SetCaption(0, "10.0.0.1");
    // With the caption these make seven cells for six columns, so the last one must not appear in
    // the output.
    for (const char* cell : {"2", "64", "Type (0)", "Received", "56", "a cell past the last column"})
        rows.AppendCell(0, cell);
    rows.AddRow();
    rows.SetCaption(1, "host, with \"quotes\"");
    // Caption and one cell fill two of the six columns; the other four come out as empty fields,
    // hence the four commas after the star.
    rows.AppendCell(1, "*");
    rows.AddRow();  // a row never named
    StringSink out;
    WriteCsv(rows,
             {"IP Address", "Round Trip Time(mSec)", "Time To Live", "Type", "Status", "Reply Data Size"},
             out);
    EXPECT_EQ(out.text,
              "IP Address,Round Trip Time(mSec),Time To Live,Type,Status,Reply Data Size\r\n"
              "10.0.0.1,2,64,Type (0),Received,56\r\n"
              "\"host, with \"\"quotes\"\"\",*,,,,\r\n"
              ",,,,,\r\n");
}

TEST(WriteCsv, NoColumnsGiveEmptyRecords) {
    RowStore rows;
    rows.AddRow();
    rows.SetCaption(0, "x");
    StringSink out;
    // The header and the row each shrink to a bare CRLF, and the caption "x" is dropped as a cell
    // past the last column.
    WriteCsv(rows, {}, out);
    EXPECT_EQ(out.text, "\r\n\r\n");
}

TEST(WriteCsv, RowsOfTextsQuotedAsTheListsAndEachRecordEndedByCrlf) {
    // The summary window's table: the same rules, each row as long as it is.
    StringSink out;
    // The empty third row gives a bare CRLF here, where a row of a RowStore would be padded with
    // commas.
    WriteCsv({"IP Address", "Status"},
             {{"10.1.2.3 [a,\"b\"]", "Received"}, {"10.0.0.2", "ERROR: Request timed out."}, {}}, out);
    EXPECT_EQ(out.text,
              "IP Address,Status\r\n"
              "\"10.1.2.3 [a,\"\"b\"\"]\",Received\r\n"
              "10.0.0.2,ERROR: Request timed out.\r\n"
              "\r\n");
    // Header and row take 19 bytes each with their CRLF, so the header alone would fit into 30 but
    // both together, 38, cannot.
    FullSink full(30);
    EXPECT_THROW(WriteCsv({"IP Address", "Status"}, {{"10.0.0.1", "Received"}}, full), std::runtime_error);
}

TEST(WriteLog, EveryLineFollowedByALineFeedInOrder) {
    TextStore lines;
    for (const char* line : {"Sending 64 bytes to 10.0.0.1", "", "Statistics for 10.0.0.1", "größe"})
        lines.Append(line);
    StringSink out;
    WriteLog(lines, out);
    EXPECT_EQ(out.text, "Sending 64 bytes to 10.0.0.1\n\nStatistics for 10.0.0.1\ngröße\n");

    // An empty store writes nothing at all, not even a single line feed.
    StringSink none;
    WriteLog(TextStore(), none);
    EXPECT_EQ(none.text, "");
}

TEST(Exports, ASinkThatFailsStopsTheExportWithItsError) {
    TextStore lines;
    for (int i = 0; i < 100; ++i) lines.Append("line " + std::to_string(i));
    // The first lines take 7 bytes each with their line feed: seven make 49, and the eighth no
    // longer fits.
    FullSink logSink(50);
    EXPECT_THROW(WriteLog(lines, logSink), std::runtime_error);

    RowStore rows;
    for (int i = 0; i < 100; ++i) {
        rows.AddRow();
        rows.SetCaption(static_cast<std::size_t>(i), "10.0.0." + std::to_string(i));
    }
    // The header takes 12 bytes and each of the first rows 10, so three rows reach 42 and the
    // fourth would pass 50.
    FullSink csvSink(50);
    EXPECT_THROW(WriteCsv(rows, {"IP Address"}, csvSink), std::runtime_error);
}

}  // namespace
