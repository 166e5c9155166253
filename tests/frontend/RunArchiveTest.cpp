// The list's rows, the log's lines and the CSV of a run read back from its
// database, and from its saved file, equal what the echo book gives with
// every record in memory: an echo of every outcome, by address and by name,
// with texts the numbers do not tell, and the request still waiting at the
// end. The run is long enough that the book has dropped its oldest records
// and reads them back. The summary worked out from the saved file equals
// the one fed as the echoes ended, each at its own end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/icmp.h"
#include "frontend/RunWindow.h"
#include "platform/stores/CsvExport.h"
#include "platform/stores/LogExport.h"
#include "platform/stores/RowStore.h"
#include "platform/stores/TextStore.h"
#include "results/EchoText.h"
#include "results/SummaryStore.h"
#include "results/run/RunCache.h"
#include "results/run/RunFile.h"
#include "results/run/RunStore.h"
#include "tests/results/run/RunTesting.h"

namespace {

struct StringSink : stores::ByteSink {
    std::string bytes;
    void Write(std::string_view b) override { bytes.append(b); }
};

// One echo of each kind in turn, as the main window makes them when the
// reply (or the error) comes.
results::EchoResult Ended(std::uint64_t i) {
    results::EchoResult e;
    e.address = 0x0A000001u + static_cast<std::uint32_t>(i % 1000);
    e.size = 32;
    e.replied = true;
    e.pass = static_cast<std::uint32_t>(i / 1000 + 1);
    // It ends as the summary sees it: with its reply, or a time-out's whole
    // wait after its send (Numbers: the send).
    const std::int64_t sentMs =
        (run_testing::Settings().startedUs + static_cast<std::int64_t>(i) * 100) / 1000;
    switch (i % 7) {
        case 0:  // a reply, by address
        case 1:  // a reply, by name
            e.answered = true;
            e.roundTripMicros = 1000 * (i % 50) + i % 1000;
            e.ttl = 64;
            e.tos = static_cast<std::uint8_t>(i % 4);
            e.dataSize = 32;
            if (i % 7 == 1) e.host = "host.test";
            break;
        case 2:  // timed out
            e.status = 11010;
            e.error = TICMP::StatusText(11010);
            e.atMs = sentMs + run_testing::Settings().timeoutMs + static_cast<std::int64_t>(i % 3);
            break;
        case 3:  // unreachable, by name
            e.status = 11003;
            e.error = TICMP::StatusText(11003);
            e.host = "n\u00e4me.test";
            break;
        case 4:  // a status whose text is not the status's own
            e.status = 11050;
            e.error = "General failure (the engine's own words)";
            break;
        case 5:  // an address that is no dotted quad
            e.addressText = "fe80::1";
            e.answered = true;
            e.roundTripMicros = 2500;
            e.ttl = 1;
            e.dataSize = 32;
            break;
        default:  // a reply with a round trip past a second
            e.answered = true;
            e.roundTripMicros = 1'234'567;
            e.ttl = 255;
            e.tos = 255;
            e.dataSize = 65535;
            break;
    }
    if (e.atMs == 0) e.atMs = sentMs + static_cast<std::int64_t>(e.roundTripMicros / 1000);
    return e;
}

run::EchoNumbers Numbers(const results::EchoResult& e, std::int64_t startedUs, std::uint64_t i) {
    run::EchoNumbers n;
    n.timeUs = startedUs + static_cast<std::int64_t>(i) * 100;
    n.address = e.address;
    n.status = e.status;
    n.rttUs = static_cast<std::int64_t>(e.roundTripMicros);
    n.ttl = e.ttl;
    n.tos = e.tos;
    n.replySize = e.dataSize;
    n.pass = e.pass;
    n.endMs = e.atMs - n.timeUs / 1000;
    return n;
}

// The list and the log of `book` as the window keeps them, and their CSV
// and saved log.
struct Shown {
    stores::RowStore rows;
    stores::TextStore lines;
    explicit Shown(const results::EchoBook& book) {
        rows.SetWriter(&book);
        lines.SetWriter(&book);
    }
    std::string Csv() const {
        StringSink out;
        stores::WriteCsv(
            rows,
            {"IP Address", "Round Trip Time(mSec)", "Time To Live", "Type", "Status", "Reply Data Size"},
            out);
        return out.bytes;
    }
    std::string Log() const {
        StringSink out;
        stores::WriteLog(lines, out);
        return out.bytes;
    }
};

void ExpectSameRowsAndLines(const Shown& want, const Shown& got, std::size_t rows) {
    ASSERT_EQ(got.rows.Rows(), rows);
    std::string a, b;
    for (std::size_t r = 0; r < rows; ++r) {
        ASSERT_EQ(got.rows.Cells(r), want.rows.Cells(r)) << "row " << r;
        for (std::size_t c = 0; c < want.rows.Cells(r); ++c) {
            want.rows.ReadCell(r, c, a);
            got.rows.ReadCell(r, c, b);
            ASSERT_EQ(b, a) << "row " << r << " cell " << c;
        }
    }
    ASSERT_EQ(got.lines.Size(), want.lines.Size());
    for (std::size_t l = 0; l < want.lines.Size(); ++l) {
        want.lines.Read(l, a);
        got.lines.Read(l, b);
        ASSERT_EQ(b, a) << "line " << l;
    }
    EXPECT_EQ(got.Csv(), want.Csv());
    EXPECT_EQ(got.Log(), want.Log());
}

TEST(RunArchive, RowsLinesAndCsvReadBackFromTheRunAndItsFileEqualTheBookInMemory) {
    run_testing::TempFolder temp;
    run_testing::CacheHome home(temp.Path());
    const run::RunSettings settings = run_testing::Settings();
    run::RunStore store(run::RunCacheFolder(), settings);
    TRunArchive archive(store, 32);

    results::EchoBook memory;       // every record in memory: what the window showed before
    results::EchoBook book;         // the main window's, its oldest records in the run only
    results::SummaryStore summary;  // the main window's, fed as each echo ends
    book.SetArchive(&archive);
    Shown wantShown(memory), gotShown(book);
    // Enough echoes that the book drops records more than once.
    const std::uint64_t echoes = 3 * (results::EchoBook::kTail + results::EchoBook::kTrimEvery) + 7;
    run::EchoTexts texts;
    for (std::uint64_t i = 0; i <= echoes; ++i) {
        // The request: a record, its row and its "Sending" line.
        results::EchoResult e = Ended(i);
        results::EchoResult request;
        request.address = e.address;
        request.addressText = e.addressText;
        request.host = e.host;
        request.size = e.size;
        for (auto* b : {&memory, &book}) {
            const std::uint32_t record = b->Add(request);
            Shown& shown = b == &memory ? wantShown : gotShown;
            shown.rows.AddRecordRow(record);
            shown.lines.AppendRecord(record);
        }
        if (i == echoes) break;  // the last one still waits for its reply
        // The reply: its four lines instead of the request's, and the run's echo.
        for (auto* b : {&memory, &book}) {
            Shown& shown = b == &memory ? wantShown : gotShown;
            shown.lines.PopBack();
            b->Set(static_cast<std::uint32_t>(i), e);
            shown.lines.AppendRecord(static_cast<std::uint32_t>(i));
        }
        summary.Record(e);
        archive.Mapped(i);
        if (TRunWindow::TextsOf(e, texts.addressText, texts.error))
            store.Add(Numbers(e, settings.startedUs, i), e.host, &texts);
        else
            store.Add(Numbers(e, settings.startedUs, i), e.host);
        if (i % 10000 == 0) store.Flush();  // the writer keeps up, as it does beside a window
    }
    store.Flush();
    ASSERT_LT(book.RecordsInMemory(), echoes / 2) << "the book kept its records in memory";
    ExpectSameRowsAndLines(wantShown, gotShown, echoes + 1);
    // The oldest records again, after the cache moved on to the newest.
    std::string first;
    gotShown.rows.ReadCell(0, results::kColumnStatus, first);
    EXPECT_EQ(first, "Received");

    // The saved file, opened as Open Run does: the same rows and lines but
    // the request that still waited, which the run never got.
    const std::string saved = temp.Path() + "/run.vantrel";
    store.SaveTo(saved);
    const run::RunFile file(saved);
    ASSERT_EQ(file.EchoCount(), echoes);
    TFileArchive fileArchive(file);
    results::EchoBook opened;
    opened.SetArchive(&fileArchive);
    opened.AddArchived(file.EchoCount());
    Shown openedShown(opened);
    for (std::uint32_t record = 0; record < echoes; ++record) {
        openedShown.rows.AddRecordRow(record);
        openedShown.lines.AppendRecord(record);
    }
    wantShown.rows.Clear();
    wantShown.lines.Clear();
    for (std::uint32_t record = 0; record < echoes; ++record) {
        wantShown.rows.AddRecordRow(record);
        wantShown.lines.AppendRecord(record);
    }
    ExpectSameRowsAndLines(wantShown, openedShown, echoes);

    // The summary worked out from the file, as the opened run's window does,
    // equals the one fed as the echoes ended: every cell, the last change's
    // time among them, and the times of every trace.
    results::SummaryStore openedSummary;
    file.Read(0, UINT64_MAX, [&](const run::RunEcho& e) { openedSummary.Record(TRunWindow::EchoOf(e, 32)); });
    ASSERT_EQ(openedSummary.Slots(), summary.Slots());
    ASSERT_GT(summary.ChangedAddresses(), 0u);
    for (std::size_t slot = 0; slot < summary.Slots(); ++slot) {
        ASSERT_EQ(openedSummary.Used(slot), summary.Used(slot));
        if (!summary.Used(slot)) continue;
        for (int c = 0; c < results::kSummaryColumns; ++c)
            ASSERT_EQ(results::SummaryCell(openedSummary, slot, c), results::SummaryCell(summary, slot, c))
                << "slot " << slot << " column " << c;
        ASSERT_EQ(openedSummary.Figures(slot).changeAtMs, summary.Figures(slot).changeAtMs)
            << "slot " << slot;
        const auto want = summary.Trace(slot);
        const auto got = openedSummary.Trace(slot);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) ASSERT_EQ(got[k].atMs, want[k].atMs) << "slot " << slot;
    }
}

// Files of versions 1 (no texts beside the numbers) and 2 (no end of
// each echo) still open and read, each echo ending with its round trip.
TEST(RunArchive, FilesOfVersionsOneAndTwoOpen) {
    run_testing::TempFolder temp;
    run_testing::CacheHome home(temp.Path());
    const std::string saved = temp.Path() + "/run.vantrel";
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        {
            run::RunStore store(run::RunCacheFolder(), run_testing::Settings());
            for (std::uint64_t i = 0; i < 100; ++i) store.Add(run_testing::Echo(i));
            store.SaveTo(saved);
        }
        run_testing::MakeOlderVersion(saved, version);
        const run::RunFile file(saved);
        EXPECT_EQ(file.Version(), version);
        ASSERT_EQ(file.EchoCount(), 100u);
        std::uint64_t i = 0;
        file.Read(0, 100, [&i](const run::RunEcho& e) {
            run::RunEcho want = run_testing::AsOlderVersion(run_testing::Echo(i++));
            want.texts.reset();
            EXPECT_EQ(e, want);
            EXPECT_EQ(TRunWindow::EchoOf(e, 32).atMs, (e.timeUs + e.rttUs) / 1000);
        });
        EXPECT_EQ(i, 100u);
    }
}

}  // namespace
