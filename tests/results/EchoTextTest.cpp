// An echo kept as a record against its texts written out at once, one
// concatenation after another: every line of the log and every cell of the
// row reads back the same, for an answer and every status, whichever way
// the store is read.
#include "results/EchoText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/stores/RowStore.h"
#include "platform/stores/TextStore.h"
#include "results/Dotted.h"
#include "tests/support/StatusTexts.h"

using results::EchoBook;
using results::EchoResult;
using stores::RowStore;
using stores::TextStore;

namespace {

// An echo as the handlers see it: the component's address text, the host
// as typed and the reply's figures.
struct EchoView {
    std::string address;
    std::string host;
    std::string error;
    std::int32_t size = 0;
    std::uint32_t roundTrip = 0;  // ms
    std::uint16_t dataSize = 0;
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
    bool answered = false;
};

// The result the handlers build from it: waiting, or ended.
EchoResult ResultOf(const EchoView& e, bool replied) {
    EchoResult r;
    if (!results::ParseDotted(e.address, r.address)) r.addressText = e.address;
    if (e.host != e.address) r.host = e.host;
    r.size = e.size;
    if (!replied) return r;
    r.replied = true;
    r.answered = e.answered;
    r.roundTripMicros = e.roundTrip * 1000u;
    r.dataSize = e.dataSize;
    r.ttl = e.ttl;
    r.tos = e.tos;
    if (!e.answered) r.error = e.error;
    return r;
}

using Strings = std::vector<std::string>;

// The texts written directly, one concatenation after another.
std::string Sending(const EchoView& e) {
    std::string line = "Sending " + std::to_string(e.size) + " bytes to " + std::string(e.address);
    if (e.address != e.host) line += " [" + std::string(e.host) + "]";
    return line;
}

Strings DirectLines(const EchoView& e) {
    std::string first = Sending(e);
    std::string third = std::to_string(e.size);
    if (e.answered) {
        first += ", Received " + std::to_string(e.dataSize) + " bytes ";
        third += " Bytes Transmitted, " + std::to_string(e.dataSize) + " Bytes Received in " +
                 std::to_string(e.roundTrip) + " msecs , 0 % Packet Loss";
    } else {
        first += ", ERROR: " + std::string(e.error);
        third += " Bytes Transmitted, 0 bytes received , 100 % Packet Loss";
    }
    return {first, "Statistics for " + std::string(e.host), third, ""};
}

Strings DirectCells(const EchoView& e) {
    std::string caption(e.address);
    if (e.address != e.host) caption += " [" + std::string(e.host) + "]";
    if (!e.answered) return {caption, "*", "*", "*", "ERROR: " + std::string(e.error), "*"};
    return {caption,
            std::to_string(e.roundTrip),
            std::to_string(e.ttl),
            "Type (" + std::to_string(e.tos) + ")",
            "Received",
            std::to_string(e.dataSize)};
}

// Every outcome, after a long answer so that shorter texts follow longer
// ones: each status, the bracket form, an address that is no plain dotted
// quad, size 0 and the largest figures.
std::vector<EchoView> Outcomes() {
    std::vector<EchoView> echoes;
    EchoView big{"10.0.0.9", "10.0.0.9", "", 1500, 4000000u, 65535, 255, 255, true};
    echoes.push_back(big);
    for (const auto& [code, status] : test_support::kStatusTexts)
        echoes.push_back({"10.0.0.7", "10.0.0.7", status, 64, 0, 0, 0, 0, false});
    for (const char* status : {"ICMP error #11999", ""})
        echoes.push_back({"10.0.0.7", "10.0.0.7", status, 64, 0, 0, 0, 0, false});
    echoes.push_back({"192.168.1.1", "192.168.001.001", "", 0, 7, 0, 9, 3, true});
    echoes.push_back({"192.168.1.3", "192.168.001.003", "Request timed out", 64, 0, 0, 0, 0, false});
    echoes.push_back({"127.0.0.1", "localhost", "", 32, 0, 32, 64, 0, true});
    echoes.push_back({"0.0.0.0", "0.0.0.0", "", 1, 1, 1, 1, 1, true});
    echoes.push_back({"255.255.255.255", "255.255.255.255", "General failure", -1, 0, 0, 0, 0, false});
    // Not written back the same from four numbers: kept as text.
    echoes.push_back({"010.0.0.1", "010.0.0.1", "", 64, 2, 64, 1, 0, true});
    echoes.push_back({"1.2.3", "host", "No resources", 64, 0, 0, 0, 0, false});
    // Names and texts longer than a line's usual few pieces, ASCII or not,
    // of every length around a hundred bytes and far past it.
    for (const std::size_t n : {90u, 97u, 101u, 104u, 110u, 113u, 127u, 128u, 129u, 300u}) {
        const std::string name(n, 'h');
        echoes.push_back({"10.0.0.5", name + ".example", "", 64, 12, 60, 0, 64, true});
        echoes.push_back(
            {"10.0.0.6", "h\xc3\xb6st-" + name, std::string(n, 'e') + " \xc3\xa9", 65535, 0, 0, 0, 0, false});
    }
    return echoes;
}

void ExpectLines(const TextStore& store, const Strings& expected) {
    ASSERT_EQ(store.Size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(store.At(i), expected[i]) << "line " << i;
    // A reader from every line on sees the same, a reference's base from
    // before the reader's start included.
    for (std::size_t first = 0; first < expected.size(); first += 7) {
        TextStore::Reader reader(store, first);
        std::string line;
        for (std::size_t i = first; i < expected.size(); ++i) {
            ASSERT_FALSE(reader.AtEnd());
            reader.Next(line);
            EXPECT_EQ(line, expected[i]) << "line " << i << " read from " << first;
        }
        EXPECT_TRUE(reader.AtEnd());
    }
}

TEST(EchoTextTest, LinesKeptAsRecordsReadAsTheDirectlyWrittenOnes) {
    EchoBook book;
    TextStore lazy;
    lazy.SetWriter(&book);
    Strings direct;
    for (const EchoView& e : Outcomes()) {
        SCOPED_TRACE(e.host + " " + e.error);
        // The echo's request adds the "Sending" line; its reply turns the
        // record's line into four, in place.
        lazy.Append("a line of other text between the echoes");
        direct.push_back("a line of other text between the echoes");
        const std::uint32_t record = book.Add(ResultOf(e, false));
        lazy.AppendRecord(record);
        direct.push_back(Sending(e));
        ASSERT_EQ(lazy.At(lazy.Size() - 1), direct.back());
        lazy.PopBack();
        direct.pop_back();
        book.Set(record, ResultOf(e, true));
        lazy.AppendRecord(record);
        for (const std::string& line : DirectLines(e)) direct.push_back(line);
    }
    ExpectLines(lazy, direct);
}

TEST(EchoTextTest, LineUnitsAreThoseOfTheWrittenLinesOrUnknownBeyondAscii) {
    std::string line;
    std::vector<EchoView> echoes = Outcomes();
    echoes.push_back({"10.0.0.5", "h\xc3\xb6st", "", 64, 3, 64, 1, 0, true});
    echoes.push_back({"10.0.0.5", "10.0.0.5", "Zeit \xc3\xbc", 64, 0, 0, 0, 0, false});
    for (const EchoView& e : echoes) {
        SCOPED_TRACE(e.host + " " + e.error);
        for (const bool replied : {false, true}) {
            const EchoResult r = ResultOf(e, replied);
            for (std::size_t i = 0; i <= results::EchoLines(r); ++i) {
                results::WriteEchoLine(r, i, line);
                const bool ascii = std::all_of(line.begin(), line.end(),
                                               [](char c) { return static_cast<unsigned char>(c) < 0x80; });
                EXPECT_EQ(results::EchoLineUnits(r, i), ascii ? static_cast<int>(line.size()) : -1)
                    << "line " << i << " " << line;
            }
        }
    }
}

TEST(EchoTextTest, DeletingAnEchosLastLinesLeavesTheOthersAsWritten) {
    for (std::size_t drop = 1; drop <= 5; ++drop) {
        SCOPED_TRACE(drop);
        EchoBook book;
        TextStore lazy;
        lazy.SetWriter(&book);
        Strings direct;
        for (const EchoView& e : Outcomes()) {
            lazy.AppendRecord(book.Add(ResultOf(e, true)));
            for (const std::string& line : DirectLines(e)) direct.push_back(line);
        }
        for (std::size_t k = 0; k < drop; ++k) {
            lazy.PopBack();
            direct.pop_back();
        }
        lazy.Append("after");
        direct.push_back("after");
        ExpectLines(lazy, direct);
    }
}

TEST(EchoTextTest, ClearedOrSwappedStoresKeepNoEchoOfBefore) {
    EchoBook book;
    TextStore lazy;
    lazy.SetWriter(&book);
    lazy.AppendRecord(book.Add(ResultOf(Outcomes()[0], true)));
    lazy.Clear();
    lazy.Append("plain");
    ExpectLines(lazy, {"plain"});
    TextStore other;
    other.SetWriter(&book);
    other.AppendRecord(book.Add(ResultOf(Outcomes()[1], true)));
    lazy.Swap(other);
    ExpectLines(lazy, DirectLines(Outcomes()[1]));
    ExpectLines(other, {"plain"});
}

TEST(EchoTextTest, CellsKeptAsRecordsReadAsTheDirectlyWrittenOnes) {
    EchoBook book;
    RowStore lazy;
    lazy.SetWriter(&book);
    std::vector<Strings> direct;
    for (const EchoView& e : Outcomes()) {
        SCOPED_TRACE(e.host + " " + e.error);
        const std::uint32_t record = book.Add(ResultOf(e, false));
        lazy.AddRecordRow(record);
        const std::size_t row = lazy.Rows() - 1;
        ASSERT_EQ(lazy.Cells(row), 1u);
        EXPECT_EQ(lazy.Cell(row, 0), DirectCells(e)[0]);
        EXPECT_EQ(lazy.Cell(row, 1), "");
        book.Set(record, ResultOf(e, true));
        EXPECT_TRUE(lazy.IsRecordRow(row));
        direct.push_back(DirectCells(e));
        // A plain row between the echoes.
        lazy.AddRow();
        lazy.SetCaption(lazy.Rows() - 1, "plain");
        lazy.AppendCell(lazy.Rows() - 1, "cell");
        direct.push_back({"plain", "cell"});
    }
    ASSERT_EQ(lazy.Rows(), direct.size());
    for (std::size_t r = 0; r < direct.size(); ++r) {
        ASSERT_EQ(lazy.Cells(r), direct[r].size()) << "row " << r;
        for (std::size_t c = 0; c < direct[r].size(); ++c) EXPECT_EQ(lazy.Cell(r, c), direct[r][c]);
        EXPECT_EQ(lazy.Cell(r, direct[r].size()), "");
    }
    // An echo's row changed out of turn becomes plain text and keeps its cells.
    lazy.SetCaption(0, "renamed");
    lazy.AppendCell(0, "more");
    direct[0][0] = "renamed";
    direct[0].push_back("more");
    EXPECT_FALSE(lazy.IsRecordRow(0));
    for (std::size_t r = 0; r < direct.size(); ++r) {
        ASSERT_EQ(lazy.Cells(r), direct[r].size()) << "row " << r;
        for (std::size_t c = 0; c < direct[r].size(); ++c) EXPECT_EQ(lazy.Cell(r, c), direct[r][c]);
    }
}

// A record read while its echo waits and read again right after the reply
// reads as the reply, its lines and its cells alike.
TEST(EchoTextTest, AnEchoReadWhileWaitingReadsAsItsReplyRightAfter) {
    for (const EchoView& e : Outcomes()) {
        SCOPED_TRACE(e.host + " " + e.error);
        EchoBook book;
        TextStore lines;
        lines.SetWriter(&book);
        RowStore rows;
        rows.SetWriter(&book);
        const std::uint32_t record = book.Add(ResultOf(e, false));
        lines.AppendRecord(record);
        rows.AddRecordRow(record);
        ASSERT_EQ(lines.At(0), Sending(e));
        ASSERT_EQ(rows.Cell(0, 0), DirectCells(e)[0]);
        lines.PopBack();
        book.Set(record, ResultOf(e, true));
        lines.AppendRecord(record);
        EXPECT_EQ(rows.Cells(0), DirectCells(e).size());
        for (std::size_t c = 0; c < DirectCells(e).size(); ++c) EXPECT_EQ(rows.Cell(0, c), DirectCells(e)[c]);
        ExpectLines(lines, DirectLines(e));
    }
}

// A caption read and kept stays itself however many cells are read after
// it (a view into a reused buffer would turn into a later cell's text).
TEST(EchoTextTest, ACaptionHeldAcrossReadsStaysItself) {
    EchoBook book;
    RowStore rows;
    rows.SetWriter(&book);
    const std::uint32_t record = book.Add(ResultOf(Outcomes()[0], true));
    rows.AddRecordRow(record);
    const auto caption = rows.Cell(0, 0);
    for (std::size_t c = 0; c < 12; ++c) (void)rows.Cell(0, c % results::kEchoColumns);
    EXPECT_EQ(caption, "10.0.0.9");
}

TEST(EchoTextTest, TheBookGivesBackTheResultItKept) {
    EchoBook book;
    for (const EchoView& e : Outcomes()) {
        const EchoResult r = ResultOf(e, true);
        const EchoResult back = book.Result(book.Add(r));
        EXPECT_EQ(back.address, r.address);
        EXPECT_EQ(back.addressText, r.addressText);
        EXPECT_EQ(back.host, r.host);
        EXPECT_EQ(back.error, r.error);
        EXPECT_EQ(back.roundTripMicros, r.roundTripMicros);
        EXPECT_EQ(back.answered, r.answered);
    }
    book.Clear();
    EXPECT_EQ(book.Records(), 0u);
}

}  // namespace
