// Opening saved runs: a good file gives its run; a file of a newer version,
// one cut short, damaged or holding hostile contents gives a clear error
// and nothing else.
#include "results/run/RunFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "results/run/RunCache.h"
#include "results/run/RunSchema.h"
#include "results/run/RunStore.h"
#include "tests/results/run/RunTesting.h"
#include "tests/support/Files.h"
#include "tests/support/WithoutDacOverride.h"

namespace {

using run::RunFile;
using run_testing::Echo;
using run_testing::Settings;

// Runs files on disk through RunFile and checks that a sound one reads back unchanged and that a
// bad one is refused with a fitting reason. The fixture saves a good run of 2000 echoes through
// RunStore before each of its tests, and the tests then edit, cut or overwrite that file. Refusal
// turns the expected exception into its text, so that a test can search it for the words that name
// the fault. The last test uses no fixture: it opens the seed files of the fuzz corpus in the
// source tree.
constexpr std::uint64_t kEchoes = 2000;

class RunFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RunCacheFolder follows XDG_CACHE_HOME, which home_ has already pointed into temp_, since
        // members are built before SetUp runs. The store's working file therefore stays out of the
        // user's real cache.
        run::RunStore store(run::RunCacheFolder(), Settings());
        for (std::uint64_t i = 0; i < kEchoes; ++i) {
            run::RunEcho e = Echo(i);
            // Odd echoes get a name and even ones none, so both kinds are in the file.
            // GoodFile_GivesItsRunAndChangesNothing rebuilds the same pattern and must change
            // along with this line.
            e.name = i % 2 ? "host.test" : "";
            store.Add(e);
        }
        // The end is 5 s after the start, past the last echo, which Echo(1999) places at 1.999 s.
        store.Finish(Settings().startedUs + 5'000'000);
        store.SaveTo(path_);
    }
    // The reason given for `path`, or a failure when it opened.
    std::string Refusal(const std::string& path) {
        // Only ERunFileError counts as a refusal; an exception of another type leaves this method
        // and fails the test. If the file opens, the failure is recorded and an empty text is
        // returned, in which a caller's search for a word fails too.
        try {
            RunFile file(path);
            ADD_FAILURE() << path << " opened, with " << file.EchoCount() << " echoes";
        } catch (const run::ERunFileError& e) {
            return e.what();
        }
        return {};
    }
    // The order of these members matters: home_ and path_ are built from temp_.Path(), so temp_
    // must come first. Destruction runs backwards, so the environment variable is restored before
    // the folder is removed.
    run_testing::TempFolder temp_;
    run_testing::CacheHome home_{temp_.Path() + "/cache"};
    std::string path_ = temp_.Path() + "/run.vantrel";
};

TEST_F(RunFileTest, GoodFile_GivesItsRunAndChangesNothing) {
    const std::string before = ReadFile(path_);
    {
        // The inner scope closes the file before its bytes and its folder are compared below, so
        // anything left behind on closing would show as well.
        const RunFile file(path_);
        EXPECT_EQ(file.EchoCount(), kEchoes);
        run::RunSettings expected = Settings();
        expected.endedUs = expected.startedUs + 5'000'000;
        EXPECT_EQ(file.Settings(), expected);
        std::uint64_t i = 0;
        // The count is far above what the file holds, so Read has to stop at the last echo by
        // itself. The counter gives each echo its expected value and, after the loop, shows that
        // exactly kEchoes came.
        file.Read(0, UINT64_MAX, [&i](const run::RunEcho& e) {
            run::RunEcho want = Echo(i);
            want.name = i % 2 ? "host.test" : "";
            EXPECT_EQ(e, want) << "echo " << i;
            ++i;
        });
        EXPECT_EQ(i, kEchoes);
    }
    // Read-only and immutable: not a byte changed, nothing made beside it.
    EXPECT_EQ(ReadFile(path_), before);
    EXPECT_EQ(run_testing::Names(temp_.Path()), (std::vector<std::string>{"cache", "run.vantrel"}));
}

TEST_F(RunFileTest, FileInAReadOnlyFolder_Opens) {
    // Root may normally write whatever the permission bits say, which would make the closed folder
    // below meaningless. This object must live until the file has been opened.
    const WithoutDacOverride readOnlyForRootToo;
    const std::string folder = temp_.Path() + "/ro";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(path_, folder + "/run.vantrel");
    // Read and search permission only: the file can be found and read, but no journal or other
    // file can be created beside it.
    std::filesystem::permissions(folder,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(RunFile(folder + "/run.vantrel").EchoCount(), kEchoes);
    // ~TempFolder reopens only its own top folder, not this one inside it. Without write
    // permission here the copy could not be deleted, and the temporary folder would stay behind.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

struct Hostile {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* sql;       // run on the good file; empty: see `bytes`
    const char* expected;  // a word of the reason
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Hostile. Without it a failing row would be shown as raw bytes instead of its name.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

// Each row is one way a file can lie; the reason must say which kind.
const Hostile kHostile[] = {
    {"NewerVersion", "PRAGMA user_version = 4", "newer version of Vantrel (run file version 4"},
    {"VersionZero", "PRAGMA user_version = 0", "not a Vantrel run file"},
    {"OtherApplication", "PRAGMA application_id = 1", "not a Vantrel run file"},
    {"ExtraTable", "CREATE TABLE extra (x)", "tables are not those"},
    {"Trigger", "CREATE TRIGGER t AFTER INSERT ON run BEGIN DELETE FROM echo; END", "tables are not those"},
    {"View", "CREATE VIEW v AS SELECT * FROM echo", "tables are not those"},
    {"Index", "CREATE INDEX i ON echo (address)", "tables are not those"},
    {"EchoTableMissing", "DROP TABLE echo", "tables are not those"},
    {"NoRun", "DELETE FROM run", "holds no run"},
    {"HugeRoundTrip", "UPDATE echo SET rtt_us = 9223372036854775807 WHERE seq = 7", "echo 7 holds a value"},
    {"NegativeRoundTrip", "UPDATE echo SET rtt_us = -1 WHERE seq = 8", "echo 8 holds a value"},
    {"NegativeAddress", "UPDATE echo SET address = -1 WHERE seq = 9", "echo 9 holds a value"},
    {"AddressPast32Bits", "UPDATE echo SET address = 4294967296 WHERE seq = 10", "echo 10 holds a value"},
    {"HugeStatus", "UPDATE echo SET status = 70000 WHERE seq = 11", "echo 11 holds a value"},
    {"TtlPastAByte", "UPDATE echo SET ttl = 256 WHERE seq = 12", "echo 12 holds a value"},
    {"PassZero", "UPDATE echo SET pass = 0 WHERE seq = 13", "echo 13 holds a value"},
    {"NegativeEnd", "UPDATE echo SET end_ms = -1 WHERE seq = 21", "echo 21 holds a value"},
    {"EndPast32Bits", "UPDATE echo SET end_ms = 4294967296 WHERE seq = 22", "echo 22 holds a value"},
    {"HugeEnd", "UPDATE echo SET end_ms = 9223372036854775807 WHERE seq = 23", "echo 23 holds a value"},
    {"EndColumnInAVersionTwoFile", "PRAGMA user_version = 2", "tables are not those"},
    {"NoEndColumn", "ALTER TABLE echo DROP COLUMN end_ms", "tables are not those"},
    {"LogLineTableMissing", "DROP TABLE log_line", "tables are not those"},
    {"TimePastTheLimit", "UPDATE echo SET time_us = 9007199254740993 WHERE seq = 14",
     "echo 14 holds a value"},
    {"ControlCharacterInName", "UPDATE echo SET name = 'a' || char(1) || 'b' WHERE seq = 15",
     "echo 15 holds a value"},
    {"BadUtf8InName", "UPDATE echo SET name = CAST(X'C0AF' AS TEXT) WHERE seq = 16", "echo 16 holds a value"},
    {"NameTooLong", "UPDATE echo SET name = printf('%.*c', 140000, 'x') WHERE seq = 17",
     "echo 17 holds a value"},
    {"ControlCharacterInEchoText", "INSERT INTO echo_text VALUES (18, 'a' || char(1) || 'b', '')",
     "echo 18 holds a value"},
    {"BadUtf8InEchoError", "INSERT INTO echo_text VALUES (19, '', CAST(X'C0AF' AS TEXT))",
     "echo 19 holds a value"},
    {"GapInEchoes", "DELETE FROM echo WHERE seq = 100", "not numbered one after another (echo 100)"},
    {"LogLineTextTooLong", "INSERT INTO log_line VALUES (1, 5, printf('%.*c', 140000, 'x'))",
     "log line 1 holds a value"},
    {"ControlCharacterInLogLine", "INSERT INTO log_line VALUES (1, 5, 'a' || char(10) || 'b')",
     "log line 1 holds a value"},
    {"BadUtf8InLogLine", "INSERT INTO log_line VALUES (1, 5, CAST(X'EDA080' AS TEXT))",
     "log line 1 holds a value"},
    {"LogLinePastTheLastEcho", "INSERT INTO log_line VALUES (1, 0, 'a'), (2, 2001, 'b')",
     "log line 2 holds a value"},
    {"LogLineBeforeTheFirstEcho", "INSERT INTO log_line VALUES (1, -1, 'a')", "log line 1 holds a value"},
    {"LogLinesOutOfOrder", "INSERT INTO log_line VALUES (1, 9, 'a'), (2, 9, 'b'), (3, 8, 'c')",
     "log lines are out of order (line 3)"},
    {"GapInLogLines", "INSERT INTO log_line VALUES (1, 0, 'a'), (3, 0, 'b')",
     "log lines are not numbered one after another (line 2)"},
    {"LogLineTableOfVersionOne",
     "ALTER TABLE echo DROP COLUMN end_ms; DROP TABLE echo_text; PRAGMA user_version = 1",
     "tables are not those"},
    {"EndBeforeStart", "UPDATE run SET ended_us = started_us - 1", "settings hold a value"},
    {"NegativeStart", "UPDATE run SET started_us = -1", "settings hold a value"},
    {"NoEchoesAtOnce", "UPDATE run SET echoes_at_once = 0", "settings hold a value"},
    {"TimeoutPast32Bits", "UPDATE run SET timeout_ms = 2147483648", "settings hold a value"},
    // The schema's text kept but the table no longer strict: a text where a
    // number belongs.
    {"TextInANumberColumn",
     "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, ') STRICT', ')') WHERE name = "
     "'echo'; PRAGMA writable_schema = OFF;",
     ""},
};

// Each row runs as a test of its own with a new fixture, so its SQL meets a fresh good file and no
// row sees another's damage.
class HostileFile : public RunFileTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileFile, IsRefusedWithItsReason) {
    const Hostile& h = GetParam();
    // This row is picked by name because it needs three edits in turn. Its `expected` is empty,
    // and an empty text is found in any reason, so the general check below would prove nothing for
    // it.
    if (std::string(h.name) == "TextInANumberColumn") {
        // Loosen the table, store a text in a number column, then put the
        // strict schema text back: the file now claims what it breaks.
        run_testing::Edit(path_, h.sql);
        // A strict table would reject this text in a number column, so the loosening has to come
        // first. Each Edit opens its own connection, which reads the schema anew and so sees the
        // loosened table.
        run_testing::Edit(path_, "UPDATE echo SET status = 'Received' WHERE seq = 20");
        // The schema text is placed between single quotes, so kEchoTable must not hold one itself.
        run_testing::Edit(path_, "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = '" +
                                     std::string(run::schema::kEchoTable) + "' WHERE name = 'echo';");
        const std::string reason = Refusal(path_);
        // Either reason passes: the test demands that the file is refused, not which of the two
        // checks notices first.
        EXPECT_TRUE(reason.find("damaged") != std::string::npos ||
                    reason.find("echo 20 holds a value") != std::string::npos)
            << reason;
        return;
    }
    run_testing::Edit(path_, h.sql);
    const std::string reason = Refusal(path_);
    EXPECT_NE(reason.find(h.expected), std::string::npos) << reason;
    // rfind with position 0 matches only at the very start, so the message must open with this
    // sentence and the quoted path, with the reason after it.
    EXPECT_EQ(reason.rfind("Cannot open the run \"" + path_ + "\": ", 0), 0u) << reason;
}

INSTANTIATE_TEST_SUITE_P(RunFile, HostileFile, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// Log lines at the bounds open as they are; a version 2 file made before
// the log_line table came opens without lines.
TEST_F(RunFileTest, LogLinesAtTheBoundsAndAVersionTwoFileWithoutThem_Open) {
    const struct {
        const char* sql;
        // Each line is the number of echoes added before it, then its text: 0 stands before the
        // first echo and 2000, equal to kEchoes, after the last. Both bounds are allowed, while
        // kHostile has -1 and 2001 refused.
        std::vector<run::LogLine> lines;
        // The version stored in the file, which opening must report as it is: the version 2 case
        // gives 2, not the current 3.
        int version;
    } cases[] = {
        {"SELECT 1", {}, 3},
        {"INSERT INTO log_line VALUES (1, 0, ''), (2, 0, 'b'), (3, 2000, 'Unable to resolve \u00e9.test')",
         {{0, ""}, {0, "b"}, {2000, "Unable to resolve \u00e9.test"}},
         3},
        {"ALTER TABLE echo DROP COLUMN end_ms; DROP TABLE log_line; PRAGMA user_version = 2", {}, 2},
    };
    const std::string good = ReadFile(path_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // Every case starts again from the good bytes; otherwise the dropped column and table or
        // the inserted lines would carry over to the next one.
        WriteFile(path_, good);
        run_testing::Edit(path_, c.sql);
        const RunFile file(path_);
        EXPECT_EQ(file.Version(), c.version);
        EXPECT_EQ(file.EchoCount(), kEchoes);
        EXPECT_EQ(file.Lines(), c.lines);
        // Opened a second time with Checks::kFirst named, while `file` still has it open: the log
        // lines must be the same.
        EXPECT_EQ(RunFile(path_, RunFile::Checks::kFirst).Lines(), c.lines);
    }
}

// A file cut anywhere: at a page, inside one, inside the header.
TEST_F(RunFileTest, TruncatedFile_IsRefusedAsCutShortOrDamaged) {
    const std::string whole = ReadFile(path_);
    // With more than two pages, each cut below is shorter than the whole file and the last-page
    // cut still leaves over 4096 bytes.
    ASSERT_GT(whole.size(), 8192u);
    // 50 bytes end inside SQLite's 100-byte header, 4096 keep just the first page, half the size
    // and 100 bytes more fall further in, and the last two lose a whole page and a single byte.
    for (const std::size_t keep : {std::size_t{50}, std::size_t{4096}, whole.size() / 2,
                                   whole.size() / 2 + 100, whole.size() - 4096, whole.size() - 1}) {
        WriteFile(path_, whole.substr(0, keep));
        const std::string reason = Refusal(path_);
        EXPECT_TRUE(reason.find("cut short") != std::string::npos ||
                    reason.find("damaged") != std::string::npos)
            << "cut at " << keep << ": " << reason;
    }
}

// A page of the echo table overwritten with noise: the first past the
// schema's page and the roots of the four tables (pages 1 to 5).
TEST_F(RunFileTest, DamagedPage_IsRefused) {
    std::string bytes = ReadFile(path_);
    const std::size_t page = 4096;
    ASSERT_GT(bytes.size(), 7 * page);
    // Covers bytes 20488 to 24575, the sixth page without its first 8 bytes, so its b-tree page
    // header still looks right while the cell pointers and rows are noise. The formula gives the
    // same bytes on every run, starting with 80. The file keeps its size, so it cannot pass for
    // one cut short.
    for (std::size_t i = 5 * page + 8; i < 6 * page; ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    WriteFile(path_, bytes);
    EXPECT_NE(Refusal(path_).find("damaged"), std::string::npos);
}

TEST_F(RunFileTest, NotARunFile_SaysSo) {
    // The explicit length of 16 in the last case keeps the zero byte that ends SQLite's signature;
    // built from the literal alone, the string would stop at 15 characters.
    const struct {
        const char* name;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"empty", "", "the file is empty"},
        {"text", "address,rtt\r\n10.0.0.1,3\r\n", "not a Vantrel run file"},
        {"header only", std::string("SQLite format 3\0", 16), "cut short"},
    };
    for (const auto& c : cases) {
        WriteFile(path_, c.bytes);
        const std::string reason = Refusal(path_);
        EXPECT_NE(reason.find(c.expected), std::string::npos) << c.name << ": " << reason;
    }
    // Another program's SQLite database.
    std::filesystem::remove(path_);
    // The old file was just removed, so Edit needs `create` set to true. The new database even has
    // a table named echo, which must not be enough to pass as a run.
    run_testing::Edit(path_, "CREATE TABLE echo (x); INSERT INTO echo VALUES (1)", true);
    EXPECT_NE(Refusal(path_).find("not a Vantrel run file"), std::string::npos);
}

TEST_F(RunFileTest, MissingFileOrFolder_GivesTheSystemsReason) {
    EXPECT_NE(Refusal(temp_.Path() + "/none.vantrel").find("No such file or directory"), std::string::npos);
    EXPECT_NE(Refusal(temp_.Path()).find("Is a directory"), std::string::npos);
}

}  // namespace

namespace {

// The fuzz target's seeds reach the whole open path: the good seeds open
// (so their schema is the reader's), the others are refused.
TEST(RunFileSeeds, GoodSeedsOpenAndTheOthersAreRefused) {
    const std::string corpus = std::string(VANTREL_SOURCE_DIR) + "/tests/fuzz/corpus/run_file/";
    const struct {
        const char* seed;
        // UINT64_MAX marks a seed that must be refused; its version is then never compared, as the
        // constructor throws first.
        std::uint64_t echoes;  // UINT64_MAX: refused
        int version;
    } cases[] = {{"seed-000", 3, 3},          {"seed-001", 0, 3},          {"seed-002", 40, 3},
                 {"seed-003", UINT64_MAX, 0}, {"seed-008", 3, 3},          {"seed-009", UINT64_MAX, 0},
                 {"seed-011", UINT64_MAX, 0}, {"seed-015", 3, 2},          {"seed-016", 3, 1},
                 {"seed-017", 3, 2},          {"seed-018", UINT64_MAX, 0}, {"seed-019", UINT64_MAX, 0}};
    for (const auto& c : cases) {
        // Starts at the value that means refused and changes only once the file opens. The
        // comparison at the end of the loop thus covers both kinds: seed-000 must turn it into 3,
        // while seed-003 must leave it alone.
        std::uint64_t got = UINT64_MAX;
        try {
            const RunFile file(corpus + c.seed);
            got = file.EchoCount();
            EXPECT_EQ(file.Version(), c.version) << c.seed;
        } catch (const run::ERunFileError& e) {
            // A good seed that is refused also fails the comparison below; this adds the reason to
            // the output.
            if (c.echoes != UINT64_MAX) ADD_FAILURE() << c.seed << ": " << e.what();
        }
        EXPECT_EQ(got, c.echoes) << c.seed;
    }
    // The newer version's seed is one above the version read; the seed of
    // log lines gives them all.
    try {
        // That this seed is refused at all is checked in the loop above; here only the wording
        // counts.
        RunFile newer(corpus + "seed-003");
    } catch (const run::ERunFileError& e) {
        // The expected number follows kVersion, so when the schema's version is raised this seed
        // has to be made anew, one above it. The NewerVersion row of kHostile has its number
        // written out and needs the same care.
        EXPECT_NE(std::string(e.what()).find("newer version of Vantrel (run file version " +
                                             std::to_string(run::schema::kVersion + 1)),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(RunFile(corpus + "seed-015").Lines().size(), 4u);
}

}  // namespace
