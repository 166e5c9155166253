// The layer check on planted trees, one forbidden arrow each (and the
// allowed ones beside it), then on this tree.
#include "tests/layers/Layers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One file to write: its path relative to the planted root, and its whole content. Line numbers in
// the expectations count the newlines in text.
struct File {
    const char* path;
    const char* text;
};

struct Planted {
    const char* name;
    // Written over the clean tree, so a path that kClean also has replaces that file:
    // QtInTheWindowUnit puts its own text in frontend/Korvid1.cpp.
    std::vector<File> files;
    // "file:line" of each violation expected, with a word of its rule.
    std::vector<std::pair<std::string, std::string>> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name with a failure;
// without it the parameter would be shown as raw bytes.
void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

// Files every planted tree has: a clean tree of the real shape, so each
// case adds only its one wrong include.
const std::vector<File> kClean{
    {"platform/rtl/SysUtils.h", "#pragma once\n#include <string>\n"},
    {"platform/kernel/Kernel.h", "#pragma once\n#include \"platform/rtl/SysUtils.h\"\n"},
    {"platform/icmp/IcmpApi.cpp",
     "#include <sys/socket.h>\n#include <netinet/in.h>\n#include \"platform/kernel/Kernel.h\"\n"},
    {"platform/winsock/Winsock.cpp", "#include <netdb.h>\n#include <arpa/inet.h>\n"},
    {"platform/stores/TextStore.h", "#pragma once\n#include <vector>\n"},
    {"platform/views/log/LogView.h",
     "#pragma once\n#include <QWidget>\n#include \"platform/stores/TextStore.h\"\n"},
    {"platform/vcl/Vcl.cpp", "#include <QApplication>\n#include \"platform/views/log/LogView.h\"\n"},
    {"results/EchoResult.h",
     "#pragma once\n#include <string>\nnamespace results {\nstruct EchoResult {\n    int size;\n};\n"
     "std::string EchoCaption(const EchoResult& echo);\nclass QWidget;\n}  // namespace results\n"},
    {"results/window/SummaryWindow.h",
     "#pragma once\n#include <QWidget>\n#include \"results/EchoResult.h\"\n"},
    // Words of the results in comments and texts are no use of them; nor
    // is a name their headers only declare ("class QWidget;").
    {"platform/stores/RowStore.h",
     "#pragma once\n// an EchoResult\nconst char* kText = \"EchoCaption results\";\n/* SummaryStore */\n"
     "class QWidget;\n"},
    {"engine/icmp.h", "#pragma once\n#include \"platform/kernel/Kernel.h\"\n"},
    {"component/Ping.h", "#pragma once\n#include \"engine/icmp.h\"\n"},
    {"frontend/Korvid1.h",
     "#pragma once\n#include \"component/Ping.h\"\n#include \"platform/vcl/Vcl.h\"\n"
     "#include \"results/window/SummaryWindow.h\"\nresults::EchoResult echo;\n"},
    {"frontend/KorvidMain.cpp", "#include <QGuiApplication>\n#include \"frontend/Korvid1.h\"\n"},
    {"results/run/RunStore.h", "#pragma once\n#include \"platform/rtl/SysUtils.h\"\n"},
    {"frontend/Korvid1.cpp", "#include \"frontend/Korvid1.h\"\n#include \"results/run/RunStore.h\"\n"},
    // Not product code: tests may include anything.
    {"tests/frontend/WindowTest.cpp",
     "#include <QTest>\n#include <sys/socket.h>\n#include \"frontend/Korvid1.h\"\n"},
};

// In each expected pair the first part must equal the reported "file:line", while the second need
// only occur in the rule's text. An include that breaks two rules therefore has two pairs, like
// the QString in RowStore.cpp, which is against both "Qt only" and "Qt-free". A change to the
// wording in Rules must keep these pieces or change them too.
const Planted kPlanted[] = {
    {"PlatformIncludesTheEngine",
     {{"platform/rtl/Classes.cpp", "#include <map>\n\n#include \"engine/icmp.h\"\n"}},
     {{"platform/rtl/Classes.cpp:3", "platform includes nothing above"},
      // engine -> platform/kernel -> platform/rtl -> engine
      {"platform/rtl/Classes.cpp:3", "loop"}}},
    {"PlatformIncludesTheFrontend",
     {{"platform/vcl/Memo.cpp", "#include \"frontend/Korvid1.h\"\n"}},
     {{"platform/vcl/Memo.cpp:1", "platform includes nothing above"}, {"platform/vcl/Memo.cpp:1", "loop"}}},
    {"EngineIncludesTheComponent",
     {{"engine/icmp.cpp", "#include \"engine/icmp.h\"\n#include \"component/Ping.h\"\n"}},
     {{"engine/icmp.cpp:2", "only the layers below"}, {"engine/icmp.cpp:2", "loop"}}},
    {"QtInTheComponent",
     {{"component/Ping.cpp", "#include \"component/Ping.h\"\n  #  include <QObject>\n"}},
     {{"component/Ping.cpp:2", "Qt only"}}},
    {"QtInTheWindowUnit",
     {{"frontend/Korvid1.cpp", "#include <QtWidgets/QWidget>\n"}},
     {{"frontend/Korvid1.cpp:1", "Qt only"}}},
    {"QtInAStore",
     {{"platform/stores/RowStore.cpp", "#include <vector>\n#include <QString>\n"}},
     {{"platform/stores/RowStore.cpp:2", "Qt only"}, {"platform/stores/RowStore.cpp:2", "Qt-free"}}},
    {"SocketHeaderInTheEngine",
     {{"engine/icmp.cpp", "#include <arpa/inet.h>\n"}},
     {{"engine/icmp.cpp:1", "socket headers"}}},
    {"ErrQueueInTheKernel",
     {{"platform/kernel/Kernel.cpp", "#include <time.h>\n#include <linux/errqueue.h>\n"}},
     {{"platform/kernel/Kernel.cpp:2", "socket headers"}}},
    {"ComponentIncludesTheVcl",
     {{"component/Ping.cpp", "#include \"platform/vcl/Vcl.h\"\n"}},
     {{"component/Ping.cpp:1", "never see the window layer"}}},
    {"EngineIncludesAView",
     {{"engine/icmp.cpp", "#include \"platform/views/log/LogView.h\"\n"}},
     {{"engine/icmp.cpp:1", "never see the window layer"}}},
    {"ViewIncludesTheVcl",
     {{"platform/views/log/LogPaint.cpp", "#include \"platform/vcl/Vcl.h\"\n"}},
     {{"platform/views/log/LogPaint.cpp:1", "never include them"},
      {"platform/views/log/LogPaint.cpp:1", "loop"}}},
    {"RunDatabaseIncludesTheEngine",
     {{"results/run/RunStore.cpp", "#include \"results/run/RunStore.h\"\n#include \"engine/icmp.h\"\n"}},
     {{"results/run/RunStore.cpp:2", "includes only the layers below it"}}},
    {"ComponentIncludesTheRunDatabase",
     {{"component/Ping.cpp", "#include \"results/run/RunStore.h\"\n"}},
     {{"component/Ping.cpp:1", "only the frontend includes the run database"},
      {"component/Ping.cpp:1", "never see the program's results"}}},
    {"PlatformIncludesTheRunDatabase",
     {{"platform/stores/RowStore.cpp", "#include \"results/run/RunStore.h\"\n"}},
     {{"platform/stores/RowStore.cpp:1", "only the frontend includes the run database"},
      {"platform/stores/RowStore.cpp:1", "the platform includes nothing above it"}}},
    {"QtInTheRunDatabase",
     {{"results/run/RunFile.cpp", "#include <QString>\n"}},
     {{"results/run/RunFile.cpp:1", "Qt only"}, {"results/run/RunFile.cpp:1", "Qt-free"}}},
    {"ProductIncludesATestHeader",
     {{"frontend/PelkoAbot.cpp", "#include \"tests/support/ScriptedIcmp.h\"\n"}},
     {{"frontend/PelkoAbot.cpp:1", "never includes tests"}}},
    {"PlatformUsesAResultWithoutIncludingIt",
     {{"platform/stores/TextStore.cpp",
       "#include <vector>\n\nvoid Keep(const results::EchoResult& echo);\n"}},
     {{"platform/stores/TextStore.cpp:3", "uses none"}}},
    {"TheComponentCallsTheEchoWriter",
     {{"component/Ping.cpp", "#include <string>\nstd::string Show() {\n    return EchoCaption({});\n}\n"}},
     {{"component/Ping.cpp:3", "uses none"}}},
    {"PlatformIncludesTheResults",
     {{"platform/vcl/ListView.cpp", "#include \"results/EchoResult.h\"\n"}},
     {{"platform/vcl/ListView.cpp:1", "platform includes nothing above"}}},
    {"TheEngineIncludesTheResults",
     {{"engine/icmp.cpp", "#include \"results/EchoResult.h\"\n"}},
     {{"engine/icmp.cpp:1", "never see the program's results"}}},
    {"QtInTheResultsOutsideTheirWindow",
     {{"results/SummaryStore.cpp", "#include <QString>\n"}},
     {{"results/SummaryStore.cpp:1", "Qt only"}, {"results/SummaryStore.cpp:1", "Qt-free"}}},
    {"TwoPlatformFoldersIncludeEachOther",
     {{"platform/rtl/Classes.h", "#pragma once\n#include \"platform/kernel/Kernel.h\"\n"}},
     {{"platform/rtl/Classes.h:2", "loop: platform/rtl -> platform/kernel"},
      {"platform/kernel/Kernel.h:2", "loop: platform/kernel -> platform/rtl"}}},
};

// Gives each case a folder of its own on disk, since Check reads real files; SetUp picks the
// folder, Write fills it and TearDown removes it.
class PlantedTree : public ::testing::TestWithParam<Planted> {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart, and the case's name
        // does so for cases within one process.
        root_ = fs::temp_directory_path() /
                ("vantrel-layers-" + std::to_string(::getpid()) + "-" + GetParam().name);
        // An earlier run that ended before TearDown may have left a folder of this name, for
        // process ids are used again; its files would be checked along with the planted ones.
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    // Makes the folders on the way and replaces a file that is already there. The stream is a
    // temporary, closed at the end of its statement, so the text is on disk before Check reads it.
    void Write(const File& f) {
        const fs::path p = root_ / f.path;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << f.text;
    }
    fs::path root_;
};

// Runs the check twice on the same folder, before and after planting, and then compares both ways:
// nothing reported that was not expected, and nothing expected that was not reported.
TEST_P(PlantedTree, TheCleanTreePassesAndThePlantedIncludeIsNamedByFileAndLine) {
    for (const File& f : kClean) Write(f);
    {
        // Without this first check, a violation in kClean itself would show up later as if the
        // planted file had caused it.
        const auto clean = layers::Check(root_);
        for (const auto& v : clean) ADD_FAILURE() << "the clean tree fails: " << v.Text();
    }
    for (const File& f : GetParam().files) Write(f);
    const auto found = layers::Check(root_);
    // The full report, added to the message when an expected violation is absent, so that a
    // changed line or wording can be seen at once.
    std::string all;
    for (const auto& v : found) all += v.Text() + "\n";
    // Nothing but what was planted (a loop it closes also names the other
    // includes around it).
    for (const auto& v : found) {
        // Loops are accepted here wherever they are reported. PlatformIncludesTheEngine closes
        // engine -> platform/kernel -> platform/rtl -> engine, and FindLoops then also names the
        // clean includes in engine/icmp.h and Kernel.h. The loops a case does list are still
        // required by the second comparison below.
        bool planted = v.rule.find("loop") != std::string::npos;
        // One pair may cover several reports: "results::EchoResult" in TextStore.cpp is two uses
        // on the same line, the namespace and the type, and both match the single "uses none"
        // entry.
        for (const auto& [where, rule] : GetParam().expected)
            if (v.file + ":" + std::to_string(v.line) == where && v.rule.find(rule) != std::string::npos)
                planted = true;
        EXPECT_TRUE(planted) << "reported, not planted: " << v.Text();
    }
    // The other direction: each pair must have at least one report. EXPECT rather than ASSERT lets
    // a case list all its absent reports in one run.
    for (const auto& [where, rule] : GetParam().expected) {
        bool seen = false;
        for (const auto& v : found)
            if (v.file + ":" + std::to_string(v.line) == where && v.rule.find(rule) != std::string::npos)
                seen = true;
        EXPECT_TRUE(seen) << "not reported: " << where << " (" << rule << ")\n" << all;
    }
}

// The case's name becomes part of the test's name, where GoogleTest takes letters, digits and
// underscores and wants no duplicates; a new entry in kPlanted has to keep to that.
INSTANTIATE_TEST_SUITE_P(Layers, PlantedTree, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

// The same check on the real sources, with one failure for each violation. Check passes over
// product folders it cannot find, so VANTREL_SOURCE_DIR has to name the folder that holds engine,
// platform and the others for this to test anything.
TEST(Layers, ThisTreeKeepsToThem) {
    const auto found = layers::Check(VANTREL_SOURCE_DIR);
    for (const auto& v : found) ADD_FAILURE() << v.Text();
}

}  // namespace
