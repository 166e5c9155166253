// The report list's row store against a plain table of strings: whatever
// order rows are named and filled in, every cell reads back as given.
#include "platform/stores/RowStore.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using stores::RowStore;

namespace {

using Table = std::vector<std::vector<std::string>>;

// Every row of `store` against `table`, and an empty cell past each row's end.
void ExpectSame(const RowStore& store, const Table& table) {
    ASSERT_EQ(store.Rows(), table.size());
    for (std::size_t r = 0; r < table.size(); ++r) {
        ASSERT_EQ(store.Cells(r), table[r].size()) << "row " << r;
        for (std::size_t c = 0; c < table[r].size(); ++c)
            EXPECT_EQ(store.Cell(r, c), table[r][c]) << "row " << r << " cell " << c;
        EXPECT_EQ(store.Cell(r, table[r].size()), "") << "past the end of row " << r;
    }
}

// A row is named (cell 0) before it gets sub-items, as the list's items are.
void Name(RowStore& store, Table& table, std::size_t row, const std::string& text) {
    store.SetCaption(row, text);
    if (table[row].empty())
        table[row].push_back(text);
    else
        table[row][0] = text;
}

TEST(RowStore, TheLastRowFilledInTurnReadsBack) {
    RowStore store;
    Table table;
    for (int i = 0; i < 3; ++i) {
        store.AddRow();
        table.emplace_back();
        const std::size_t row = table.size() - 1;
        Name(store, table, row, "10.0.0." + std::to_string(i));
        for (const char* cell : {"2", "64", "Type (0)", "Received", "56"}) {
            store.AppendCell(row, cell);
            table[row].push_back(cell);
        }
    }
    ExpectSame(store, table);
}

TEST(RowStore, RenamingTheLastRowMovesItsCellsWithTheCaption) {
    RowStore store;
    Table table(1);
    store.AddRow();
    Name(store, table, 0, "short");
    store.AppendCell(0, "a");
    table[0].push_back("a");
    Name(store, table, 0, "a much longer caption than before");
    Name(store, table, 0, "");
    store.AppendCell(0, "b");
    table[0].push_back("b");
    ExpectSame(store, table);
}

TEST(RowStore, RowsChangedOutOfTurnKeepTheirCellsAndTheirNeighbours) {
    RowStore store;
    Table table;
    for (int i = 0; i < 4; ++i) {
        store.AddRow();
        table.emplace_back();
        Name(store, table, table.size() - 1, "row " + std::to_string(i));
        store.AppendCell(table.size() - 1, "cell");
        table.back().push_back("cell");
    }
    Name(store, table, 1, "renamed after rows came behind it");
    store.AppendCell(0, "filled late");
    table[0].push_back("filled late");
    store.AppendCell(1, "and again");
    table[1].push_back("and again");
    ExpectSame(store, table);
}

TEST(RowStore, RandomOrderOfNamingAndFillingAgreesWithAPlainTable) {
    std::mt19937 random(20261221);
    RowStore store;
    Table table;
    for (int step = 0; step < 20000; ++step) {
        const int what = static_cast<int>(random() % 10);
        if (table.empty() || what == 0) {
            store.AddRow();
            table.emplace_back();
            Name(store, table, table.size() - 1, "");
            continue;
        }
        // Mostly the last row, as a run fills it; now and then an older one.
        const std::size_t row = random() % 4 ? table.size() - 1 : random() % table.size();
        const std::string text(random() % 12, static_cast<char>('a' + random() % 26));
        if (what < 3) {
            Name(store, table, row, text);
        } else {
            store.AppendCell(row, text);
            table[row].push_back(text);
        }
    }
    ExpectSame(store, table);
}

TEST(RowStore, ClearEmptiesItAndItFillsAgain) {
    RowStore store;
    store.AddRow();
    store.SetCaption(0, "x");
    store.AppendCell(0, "y");
    store.Clear();
    EXPECT_EQ(store.Rows(), 0u);
    store.AddRow();
    store.SetCaption(0, "again");
    ExpectSame(store, Table{{"again"}});
}

// The cells of records, as a test sets them.
struct RecordCells : stores::RowWriter {
    std::vector<std::vector<std::string>> of;  // by record
    std::size_t Cells(std::uint32_t record) const override { return of.at(record).size(); }
    void WriteCell(std::uint32_t record, std::size_t column, std::string& out) const override {
        out = column < of.at(record).size() ? of[record][column] : std::string();
    }
};

// Rows of records in turn and out of turn, rows set one by one between
// them, and rows of either kind renamed and filled later: every cell reads
// back as the table has it, and only renamed record rows stop being records.
TEST(RowStore, RecordRowsAndPlainRowsMixed_AgreeWithAPlainTable) {
    std::mt19937 random(20261223);
    RecordCells writer;
    RowStore store;
    store.SetWriter(&writer);
    Table table;
    std::vector<bool> record;
    for (int step = 0; step < 3000; ++step) {
        const unsigned what = random() % 100;
        if (what < 60 || table.empty()) {
            const auto r = static_cast<std::uint32_t>(writer.of.size());
            writer.of.push_back(
                {"10.0.0." + std::to_string(r % 256), std::to_string(r), "64", "Type (0)", "Received", "32"});
            const std::uint32_t added = random() % 15 == 0 && r > 3 ? r - 3 : r;
            store.AddRecordRow(added);
            table.push_back(writer.of[added]);
            record.push_back(true);
        } else if (what < 75) {
            store.AddRow();
            table.emplace_back();
            Name(store, table, table.size() - 1, "plain " + std::to_string(step));
            store.AppendCell(table.size() - 1, "cell");
            table.back().push_back("cell");
            record.push_back(false);
        } else {
            // Any row renamed, and given one cell more.
            const std::size_t row = random() % table.size();
            Name(store, table, row, "renamed " + std::to_string(step));
            store.AppendCell(row, "more");
            table[row].push_back("more");
            record[row] = false;
        }
    }
    ExpectSame(store, table);
    for (std::size_t r = 0; r < table.size(); ++r) EXPECT_EQ(store.IsRecordRow(r), record[r]) << "row " << r;
}

// A run of record rows in turn costs no memory per row.
TEST(RowStore, Memory_RecordRowsInTurnCostTheSameHoweverMany) {
    RowStore store;
    for (std::uint32_t r = 0; r < 1000; ++r) store.AddRecordRow(r);
    const std::size_t thousand = store.MemoryBytes();
    for (std::uint32_t r = 1000; r < 1'000'000; ++r) store.AddRecordRow(r);
    EXPECT_EQ(store.MemoryBytes(), thousand);
    EXPECT_EQ(store.Rows(), 1'000'000u);
    EXPECT_TRUE(store.IsRecordRow(999'999));
}

}  // namespace
