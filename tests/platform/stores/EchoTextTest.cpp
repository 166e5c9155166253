// An echo kept as a record against its texts written out at once, the way
// the echo's handlers wrote them before the stores kept records: every
// line of the log and every cell of the row reads back the same, for an
// answer and every status, whichever way the store is read.
#include "platform/stores/EchoText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/stores/RowStore.h"
#include "platform/stores/TextStore.h"
#include "tests/support/StatusTexts.h"

using stores::EchoView;
using stores::RowStore;
using stores::TextStore;

namespace {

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
    EchoView big{"10.0.0.9", "10.0.0.9", "", 1500, 4000000000u, 65535, 255, 255, true};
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
    echoes.push_back({"", "", "Bad request", 64, 0, 0, 0, 0, false});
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
    TextStore lazy;
    Strings direct;
    for (const EchoView& e : Outcomes()) {
        SCOPED_TRACE(std::string(e.host) + " " + std::string(e.error));
        // The echo's request adds the "Sending" line; its reply deletes the
        // last line and adds four, as the handlers do.
        lazy.Append("a line of other text between the echoes");
        direct.push_back("a line of other text between the echoes");
        lazy.AppendEcho(e, false);
        direct.push_back(Sending(e));
        ASSERT_EQ(lazy.At(lazy.Size() - 1), direct.back());
        lazy.PopBack();
        direct.pop_back();
        lazy.AppendEcho(e, true);
        for (const std::string& line : DirectLines(e)) direct.push_back(line);
    }
    ExpectLines(lazy, direct);
}

TEST(EchoTextTest, LineLengthsAreThoseOfTheWrittenLines) {
    std::string line;
    for (const EchoView& e : Outcomes()) {
        SCOPED_TRACE(std::string(e.host) + " " + std::string(e.error));
        for (const bool replied : {false, true})
            for (std::size_t i = 0; i <= stores::EchoLines(replied); ++i) {
                stores::WriteEchoLine(e, replied, i, line);
                EXPECT_EQ(stores::EchoLineLength(e, replied, i), line.size()) << "line " << i << " " << line;
            }
    }
}

TEST(EchoTextTest, DeletingAnEchosLastLinesLeavesTheOthersAsWritten) {
    for (std::size_t drop = 1; drop <= 5; ++drop) {
        SCOPED_TRACE(drop);
        TextStore lazy;
        Strings direct;
        for (const EchoView& e : Outcomes()) {
            lazy.AppendEcho(e, true);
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
    TextStore lazy;
    lazy.AppendEcho(Outcomes()[0], true);
    lazy.Clear();
    lazy.Append("plain");
    ExpectLines(lazy, {"plain"});
    TextStore other;
    other.AppendEcho(Outcomes()[1], true);
    lazy.Swap(other);
    ExpectLines(lazy, DirectLines(Outcomes()[1]));
    ExpectLines(other, {"plain"});
}

TEST(EchoTextTest, CellsKeptAsRecordsReadAsTheDirectlyWrittenOnes) {
    RowStore lazy;
    std::vector<Strings> direct;
    for (const EchoView& e : Outcomes()) {
        SCOPED_TRACE(std::string(e.host) + " " + std::string(e.error));
        lazy.AddEchoRow(e);
        const std::size_t row = lazy.Rows() - 1;
        ASSERT_EQ(lazy.Cells(row), 1u);
        EXPECT_EQ(lazy.Cell(row, 0), DirectCells(e)[0]);
        EXPECT_EQ(lazy.Cell(row, 1), "");
        ASSERT_TRUE(lazy.EchoReplied(row, e));
        EXPECT_FALSE(lazy.EchoReplied(row, e)) << "a row answers once";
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
    EXPECT_FALSE(lazy.EchoReplied(0, Outcomes()[0]));
    for (std::size_t r = 0; r < direct.size(); ++r) {
        ASSERT_EQ(lazy.Cells(r), direct[r].size()) << "row " << r;
        for (std::size_t c = 0; c < direct[r].size(); ++c) EXPECT_EQ(lazy.Cell(r, c), direct[r][c]);
    }
}

}  // namespace
