// Long runs through the real main window over loopback, counted to the last
// row and line: a sweep of 127.0.0.0/16 (65,536 echoes) and a single-host
// run of 100,000 echoes to 127.0.0.1. At the end every row is read back and
// checked against the address it must show, every echo's four log lines are
// checked in order, and the resident memory the run added is divided by its
// echoes.
//
// It runs only inside a network namespace of its own (scripts/netns-run):
// the window sends real echoes, and only to 127.0.0.0/8 there.
//
//   bench_long [--sweep-bits B] [--echoes N]     (defaults 16 and 100000)
//
// Exit status 0 when nothing was lost, 1 otherwise.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "frontend/Korvid1.h"
#include "frontend/PelkoAbot.h"
#include "platform/icmp/IcmpModule.h"
#include "platform/vcl/Vcl.h"
#include "tests/support/netns/TestNet.h"

namespace {

using Clock = std::chrono::steady_clock;

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The namespace's own ICMP counters (/proc/net/snmp): what the kernel saw
// go out and come back, whatever the window made of it.
struct Kernel {
    long echoesOut = -1;
    long repliesIn = -1;
};

Kernel KernelCounters() {
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    for (std::string line; std::getline(snmp, line);) {
        if (line.rfind("Icmp: ", 0) != 0) continue;
        if (names.empty())
            names = line;
        else
            values = line;
    }
    Kernel k;
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;) {
        if (name == "OutEchos") k.echoesOut = std::atol(value.c_str());
        if (name == "InEchoReps") k.repliesIn = std::atol(value.c_str());
    }
    return k;
}

struct Count {
    long rows = 0;
    long lines = 0;
    long answered = 0;    // rows that say Received
    long wrongRows = 0;   // a row missing, out of order or showing another address
    long wrongLines = 0;  // an echo's four lines missing or out of order
};

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Reads back everything the run left: row i must show `expected(i)`, and
// lines 4i..4i+3 must be that echo's Sending, Statistics, totals and empty
// line.
template <class Expected>
Count Check(TKorvidForm* form, long echoes, Expected expected) {
    Count c;
    auto items = form->ListView1->Items();
    vcl::TStrings& lines = form->DisplayMemo->Lines();
    c.rows = items.Count();
    c.lines = lines.Count();
    for (long i = 0; i < echoes; ++i) {
        const std::string address = expected(i);
        if (i < c.rows) {
            const vcl::TListItem item = items.Item(static_cast<int>(i));
            const auto sub = item.SubItems();
            if (item.Caption() != address || sub.Count() != 5)
                ++c.wrongRows;
            else if (sub.Strings(3) == "Received")
                ++c.answered;
        } else {
            ++c.wrongRows;
        }
        const long at = 4 * i;
        if (at + 3 >= c.lines ||
            !StartsWith(lines.Strings(static_cast<int>(at)), "Sending 64 bytes to " + address + ",") ||
            lines.Strings(static_cast<int>(at + 1)) != "Statistics for " + address ||
            !StartsWith(lines.Strings(static_cast<int>(at + 2)), "64 Bytes Transmitted, ") ||
            !lines.Strings(static_cast<int>(at + 3)).empty())
            ++c.wrongLines;
    }
    return c;
}

bool Report(const char* what, long echoes, const Count& c, const Kernel& sent, double seconds, long rssBefore,
            long rssAfter) {
    // Every echo answered on loopback, each sent once: the window's rows,
    // its lines and the kernel's counters must all agree.
    const bool whole = c.rows == echoes && c.lines == 4 * echoes && c.wrongRows == 0 && c.wrongLines == 0 &&
                       c.answered == echoes && sent.echoesOut == echoes && sent.repliesIn == echoes;
    std::printf("%s: %ld echoes in %.1f s (%.0f a second)\n", what, echoes, seconds, echoes / seconds);
    std::printf(
        "  rows %ld of %ld, log lines %ld of %ld, rows wrong or missing %ld, echoes with wrong lines %ld\n",
        c.rows, echoes, c.lines, 4 * echoes, c.wrongRows, c.wrongLines);
    std::printf("  answered %ld, failed %ld; the kernel sent %ld echo requests and took in %ld replies\n",
                c.answered, c.rows - c.answered, sent.echoesOut, sent.repliesIn);
    std::printf("  resident memory %ld KiB -> %ld KiB: %.1f bytes per echo\n", rssBefore, rssAfter,
                1024.0 * static_cast<double>(rssAfter - rssBefore) / static_cast<double>(echoes));
    std::printf("  %s\n", whole ? "nothing lost" : "LOST OR WRONG OUTPUT");
    return whole;
}

}  // namespace

int main(int argc, char** argv) {
    int sweepBits = 16;
    long echoes = 100000;
    bool usage = argc % 2 == 0;  // options come in pairs
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sweep-bits") == 0)
            sweepBits = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--echoes") == 0)
            echoes = std::atol(argv[i + 1]);
        else
            usage = true;
    }
    if (usage || sweepBits < 1 || sweepBits > 16 || echoes < 1 || echoes > 2000000) {
        std::fprintf(stderr, "usage: bench_long [--sweep-bits 1..16] [--echoes 1..2000000]\n");
        return 2;
    }
    const std::string problem = testnet::IsolationProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "bench_long refuses to run: %s\n", problem.c_str());
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    icmpapi::RegisterIcmpModule();
    vcl::TApplication application(argc, argv);
    vcl::Application->Initialize();
    vcl::Application->CreateForm(KorvidForm);
    vcl::Application->CreateForm(AboutBox);
    TKorvidForm* form = KorvidForm;
    bool whole = true;
    // One run from Start to Idle: its time, memory and the kernel's counts,
    // then every row and line checked against `expected`.
    auto Measure = [form](const std::string& what, long count, const auto& expected) {
        malloc_trim(0);
        const long before = ResidentKiB();
        const Kernel kernelBefore = KernelCounters();
        const auto start = Clock::now();
        form->btnStart->Click();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long after = ResidentKiB();
        const Kernel kernelAfter = KernelCounters();
        const Kernel sent{kernelAfter.echoesOut - kernelBefore.echoesOut,
                          kernelAfter.repliesIn - kernelBefore.repliesIn};
        const Count c = Check(form, count, expected);
        return Report(what.c_str(), count, c, sent, seconds, before, after);
    };

    {
        const long count = 1L << sweepBits;
        const std::int32_t first = 0x7F000000;  // 127.0.0.0
        form->edtFrom->SetText(NumberToDotted(first));
        form->chkEnd->SetChecked(true);
        form->edtTo->SetText(NumberToDotted(first + static_cast<std::int32_t>(count - 1)));
        form->edtTimes->SetText("1");
        form->edtSize->SetText("64");
        form->edtTimeout->SetText("1000");
        const std::string what = "sweep " + form->edtFrom->Text() + " - " + form->edtTo->Text();
        whole = Measure(what, count,
                        [first](long i) { return NumberToDotted(first + static_cast<std::int32_t>(i)); }) &&
                whole;
    }
    {
        form->chkEnd->SetChecked(false);
        form->edtFrom->SetText("127.0.0.1");
        form->edtTimes->SetText(std::to_string(echoes));
        whole =
            Measure("single host 127.0.0.1", echoes, [](long) { return std::string("127.0.0.1"); }) && whole;
    }
    return whole ? 0 : 1;
}
