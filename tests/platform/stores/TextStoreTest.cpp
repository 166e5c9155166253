// The compact string store behind the memo: every string reads back exactly
// as it was given, whatever it shares with its neighbours, and removing the
// last one undoes its append exactly, also where a block ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/stores/TextStore.h"

using stores::TextStore;

namespace {

// Long strings are not printed when they differ.
std::string Shown(const std::string& s) {
    return s.size() <= 80 ? '"' + s + '"'
                          : std::to_string(s.size()) + " bytes beginning \"" + s.substr(0, 40) + '"';
}

// Reads every string back, one by one and through a Reader from each
// starting place that matters, and compares with `expected`.
void ExpectHolds(const TextStore& store, const std::vector<std::string>& expected) {
    ASSERT_EQ(store.Size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string s = store.At(i);
        ASSERT_TRUE(s == expected[i]) << "string " << i << ": " << Shown(s) << ", not " << Shown(expected[i]);
    }
    const std::size_t n = expected.size();
    for (std::size_t first : {std::size_t{0}, std::size_t{1}, n / 2, n > 3 ? n - 3 : 0}) {
        if (first > n) continue;
        TextStore::Reader reader(store, first);
        std::string s;
        for (std::size_t i = first; i < n; ++i) {
            ASSERT_FALSE(reader.AtEnd()) << "from " << first;
            reader.Next(s);
            ASSERT_TRUE(s == expected[i]) << "string " << i << " read from " << first << ": " << Shown(s)
                                          << ", not " << Shown(expected[i]);
        }
        EXPECT_TRUE(reader.AtEnd());
    }
}

struct Case {
    const char* name;
    std::vector<std::string> strings;
};

std::vector<Case> Cases() {
    const std::string longA(70000, 'a');  // longer than a whole first block
    std::string longB = longA;
    longB[35000] = 'b';
    return {
        // Nothing at all, and nothing but empty strings.
        {"Empty", {}},
        {"OnlyEmptyStrings", {"", "", "", ""}},
        // An empty string after a long one must not borrow from it.
        {"EmptyBetweenLongOnes", {"Sending 64 bytes to 127.0.0.1", "", "Sending 64 bytes to 127.0.0.1", ""}},
        // The same string again and again: references all the way, then a
        // whole one when the chain is long enough.
        {"RepeatedString", std::vector<std::string>(40, "Statistics for 127.0.0.1")},
        // Shares only a beginning, only an end, both, or all but one byte.
        {"SharedPrefixOnly", {"Sending 64 bytes to 10.0.0.1", "Sending 64 bytes to 10.0.0.1, Received"}},
        {"SharedSuffixOnly", {"xx Bytes Received in 0 msecs", "yyyy Bytes Received in 0 msecs"}},
        {"PrefixAndSuffixOverlap", {"abcabc", "abc", "abcabcabc", "abc", "ab", "abcab"}},
        {"OneByteDiffers", {"127.0.0.1", "127.0.0.2", "127.0.0.3", "128.0.0.3"}},
        // A string that is a beginning and an end of the one before at once.
        {"ShorterThanSharedParts", {"aaaaaaaa", "aaaa", "aaaaaaaaaaaa", "a", ""}},
        // Bytes a varint or a text decoder might trip on.
        {"BinaryBytes",
         {std::string("\0\x80\xff\x7f", 4), std::string("\0\x80\xff\x7f\x01", 5), "\xC3\xA9t\xC3\xA9"}},
        // Long strings cross block sizes and are kept whole or by difference.
        {"LongStrings", {longA, longB, longA, "short", longB}},
        // The echo's own pattern: the Sending line replaced by its longer form.
        {"EchoPattern",
         {"Sending 64 bytes to 127.0.0.1, Received 64 bytes ", "Statistics for 127.0.0.1",
          "64 Bytes Transmitted, 64 Bytes Received in 0 msecs , 0 % Packet Loss", "",
          "Sending 64 bytes to 127.0.0.2, Received 64 bytes ", "Statistics for 127.0.0.2",
          "64 Bytes Transmitted, 64 Bytes Received in 0 msecs , 0 % Packet Loss", ""}},
    };
}

TEST(TextStoreTest, RoundTrip_EveryCaseReadsBackExactly) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        TextStore store;
        for (const std::string& s : c.strings) store.Append(s);
        ExpectHolds(store, c.strings);
    }
}

TEST(TextStoreTest, PopBack_UndoesEachAppendBackToEmpty) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        TextStore store;
        std::vector<std::string> expected;
        for (const std::string& s : c.strings) {
            store.Append(s);
            expected.push_back(s);
        }
        while (!expected.empty()) {
            store.PopBack();
            expected.pop_back();
            ExpectHolds(store, expected);
            EXPECT_THROW(store.At(expected.size()), rtl::ERangeError) << "a removed string is read";
        }
        store.PopBack();  // on an empty store: nothing
        EXPECT_EQ(store.Size(), 0u);
    }
}

TEST(TextStoreTest, PopBack_AcrossBlockBoundariesThenAppendAgain) {
    // Strings that share nothing, appended until one begins a new block (the
    // memory held jumps); that one is removed and replaced by a string too
    // long for the block it began, and so on for the next few blocks.
    TextStore store;
    std::vector<std::string> expected;
    std::mt19937 random(7);
    auto unique = [&random](std::size_t length) {
        std::string s(length, ' ');
        for (char& c : s) c = static_cast<char>('!' + random() % 90);
        return s;
    };
    for (int boundary = 0; boundary < 5; ++boundary) {
        SCOPED_TRACE("block " + std::to_string(boundary + 2));
        std::size_t before = store.MemoryBytes();
        for (;;) {
            const std::string s = unique(300 + random() % 700);
            store.Append(s);
            expected.push_back(s);
            if (store.MemoryBytes() > before + 1024) break;
            before = store.MemoryBytes();
        }
        const std::size_t block = store.MemoryBytes() - before;
        store.PopBack();
        expected.pop_back();
        ASSERT_NO_FATAL_FAILURE(ExpectHolds(store, expected));
        const std::string tooLong = unique(block + 1000);
        store.Append(tooLong);
        expected.push_back(tooLong);
        ASSERT_NO_FATAL_FAILURE(ExpectHolds(store, expected));
        // Short ones after it, in the same block as the long one or the next.
        for (int i = 0; i < 20; ++i) {
            const std::string s = unique(50);
            store.Append(s);
            expected.push_back(s);
        }
        ASSERT_NO_FATAL_FAILURE(ExpectHolds(store, expected));
    }
    while (!expected.empty()) {
        store.PopBack();
        expected.pop_back();
    }
    ExpectHolds(store, expected);
}

TEST(TextStoreTest, Clear_GivesMemoryBackAndStartsAfresh) {
    TextStore store;
    const std::size_t empty = store.MemoryBytes();
    for (int i = 0; i < 100000; ++i) store.Append("Statistics for 127.0.0." + std::to_string(i));
    EXPECT_GT(store.MemoryBytes(), empty + 100000);
    store.Clear();
    EXPECT_EQ(store.Size(), 0u);
    EXPECT_EQ(store.MemoryBytes(), empty);
    store.Append("after");
    store.Append("after clear");
    ExpectHolds(store, {"after", "after clear"});
}

TEST(TextStoreTest, Memory_LogLinesCostFarLessThanTheirText) {
    // Four log lines an echo, as a run writes them: the store keeps them in
    // well under their own length (about 150 bytes an echo).
    TextStore store;
    std::size_t text = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::string address = "127.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        for (const std::string& line :
             {"Sending 64 bytes to " + address + ", Received 64 bytes ", "Statistics for " + address,
              std::string("64 Bytes Transmitted, 64 Bytes Received in 0 msecs , 0 % Packet Loss"),
              std::string()}) {
            store.Append(line);
            text += line.size();
        }
    }
    EXPECT_LT(store.MemoryBytes(), text / 3);
}

// Random appends, removals of the last string and clears, against a vector
// of strings doing the same: made from a few stems so that strings share
// beginnings and ends in every way.
TEST(TextStoreTest, Random_AgreesWithAVectorOfStrings) {
    std::mt19937 random(20261221);
    const std::vector<std::string> stems = {"",
                                            "a",
                                            "Sending 64 bytes to ",
                                            "127.0.0.",
                                            ", Received 64 bytes ",
                                            "Statistics for ",
                                            "\xC3\xA9",
                                            std::string(1, '\0'),
                                            std::string(5000, 'x')};
    for (int round = 0; round < 20; ++round) {
        TextStore store;
        std::vector<std::string> expected;
        for (int step = 0; step < 3000; ++step) {
            const unsigned what = random() % 100;
            if (what < 65 || expected.empty()) {
                std::string s;
                const unsigned parts = random() % 5;
                for (unsigned p = 0; p < parts; ++p) s += stems[random() % stems.size()];
                if (random() % 2) s += std::to_string(random() % 300);
                // Often a small change of a recent string.
                if (!expected.empty() && random() % 2) {
                    s = expected[expected.size() - 1 - random() % std::min<std::size_t>(expected.size(), 10)];
                    if (!s.empty()) s[random() % s.size()] = static_cast<char>('A' + random() % 26);
                    if (random() % 2) s.insert(random() % (s.size() + 1), stems[random() % stems.size()]);
                }
                store.Append(s);
                expected.push_back(s);
            } else if (what < 98) {
                store.PopBack();
                expected.pop_back();
            } else {
                store.Clear();
                expected.clear();
            }
            if (step % 500 == 0) {
                ASSERT_NO_FATAL_FAILURE(ExpectHolds(store, expected))
                    << "round " << round << " step " << step;
            }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectHolds(store, expected)) << "round " << round;
    }
}

// The lines of records, as a test sets them.
struct RecordLines : stores::LineWriter {
    std::vector<std::vector<std::string>> of;  // by record
    std::size_t Lines(std::uint32_t record) const override { return of.at(record).size(); }
    void WriteLine(std::uint32_t record, std::size_t line, std::string& out) const override {
        out = line < of.at(record).size() ? of[record][line] : std::string();
    }
    int LineUnits(std::uint32_t, std::size_t) const override { return -1; }
};

// Strings and records mixed as a log has them: runs of records of four
// lines, a request of one line replaced by its four, strings between them,
// removals from the end across both, against a vector of strings.
TEST(TextStoreTest, RecordsAndStringsMixed_AgreeWithAVectorOfStrings) {
    std::mt19937 random(20261222);
    for (int round = 0; round < 10; ++round) {
        RecordLines writer;
        TextStore store;
        store.SetWriter(&writer);
        std::vector<std::string> expected;
        std::vector<std::int64_t> recordOf;  // each expected line's record, or -1
        for (int step = 0; step < 4000; ++step) {
            const unsigned what = random() % 100;
            std::uint32_t last = 0;
            std::size_t first = 0;
            if (what < 45 || expected.empty()) {
                // A record: the next one, or now and then one out of turn.
                const auto record = static_cast<std::uint32_t>(writer.of.size());
                const std::size_t n = random() % 10 == 0 ? 1 + random() % 5 : (random() % 3 == 0 ? 1 : 4);
                writer.of.emplace_back();
                for (std::size_t l = 0; l < n; ++l)
                    writer.of.back().push_back("record " + std::to_string(record) + " line " +
                                               std::to_string(l));
                const std::uint32_t appended = random() % 20 == 0 && record > 0 ? record - 1 : record;
                store.AppendRecord(appended);
                for (const std::string& line : writer.of[appended]) {
                    expected.push_back(line);
                    recordOf.push_back(appended);
                }
            } else if (what < 60 && store.LastRecord(last, first) &&
                       std::count(recordOf.begin(), recordOf.end(), std::int64_t{last}) ==
                           static_cast<std::ptrdiff_t>(expected.size() - first)) {
                // The reply: the request's lines go, its four lines come
                // (now and then one, or none), line by line or in place.
                const bool inPlace = random() % 2 == 0;
                for (; !inPlace && expected.size() > first; expected.pop_back()) store.PopBack();
                const unsigned lines = random() % 8;
                writer.of[last] = {"reply " + std::to_string(last), "b", "c", ""};
                writer.of[last].resize(lines == 0 ? 0 : lines == 1 ? 1 : 4);
                if (inPlace) {
                    EXPECT_FALSE(store.ReplaceLastRecord(last + 1)) << "another record's";
                    ASSERT_TRUE(store.ReplaceLastRecord(last));
                    expected.resize(first);
                } else {
                    store.AppendRecord(last);
                }
                recordOf.resize(expected.size());
                for (const std::string& line : writer.of[last]) {
                    expected.push_back(line);
                    recordOf.push_back(last);
                }
            } else if (what < 80) {
                const std::string line = "Unknown Host '" + std::to_string(random() % 50) + "'";
                store.Append(line);
                EXPECT_FALSE(store.ReplaceLastRecord(static_cast<std::uint32_t>(writer.of.size() - 1)))
                    << "a line after the record";
                expected.push_back(line);
                recordOf.push_back(-1);
            } else if (what < 99) {
                store.PopBack();
                expected.pop_back();
                recordOf.pop_back();
            } else {
                store.Clear();
                expected.clear();
                recordOf.clear();
            }
            // LastRecord names the record whose lines end the store.
            if (!expected.empty()) {
                const bool isRecord = store.LastRecord(last, first);
                ASSERT_EQ(isRecord, recordOf.back() >= 0) << "step " << step;
                if (isRecord) {
                    EXPECT_EQ(last, recordOf.back());
                    std::size_t begins = expected.size();
                    while (begins > 0 && recordOf[begins - 1] == recordOf.back()) --begins;
                    // A record appended twice in a row reads as one entry.
                    EXPECT_LE(first, expected.size() - 1);
                    EXPECT_GE(first, begins);
                }
            }
            if (step % 400 == 0) {
                ASSERT_NO_FATAL_FAILURE(ExpectHolds(store, expected)) << "step " << step;
            }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectHolds(store, expected)) << "round " << round;
    }
}

// A run of records of four lines each, in turn, costs no memory per record.
TEST(TextStoreTest, Memory_RecordsInTurnCostTheSameHoweverMany) {
    RecordLines writer;
    writer.of.assign(1, {"a", "b", "c", ""});
    struct Same : stores::LineWriter {
        std::size_t Lines(std::uint32_t) const override { return 4; }
        void WriteLine(std::uint32_t record, std::size_t line, std::string& out) const override {
            out = std::to_string(record) + ":" + std::to_string(line);
        }
        int LineUnits(std::uint32_t, std::size_t) const override { return -1; }
    } same;
    TextStore store;
    store.SetWriter(&same);
    for (std::uint32_t r = 0; r < 1000; ++r) store.AppendRecord(r);
    const std::size_t thousand = store.MemoryBytes();
    for (std::uint32_t r = 1000; r < 1'000'000; ++r) store.AppendRecord(r);
    EXPECT_EQ(store.MemoryBytes(), thousand);
    ASSERT_EQ(store.Size(), 4'000'000u);
    EXPECT_EQ(store.At(2'345'679), "586419:3");
    TextStore::Reader reader(store, 3'999'998);
    std::string line;
    reader.Next(line);
    EXPECT_EQ(line, "999999:2");

    // The same when each came as a request of one line replaced in place.
    struct Replied : stores::LineWriter {
        std::uint32_t waiting = UINT32_MAX;
        std::size_t Lines(std::uint32_t record) const override { return record == waiting ? 1 : 4; }
        void WriteLine(std::uint32_t record, std::size_t line, std::string& out) const override {
            out = std::to_string(record) + (record == waiting ? "?" : ":") + std::to_string(line);
        }
        int LineUnits(std::uint32_t, std::size_t) const override { return -1; }
    } replied;
    TextStore replaced;
    replaced.SetWriter(&replied);
    std::size_t replacedThousand = 0;
    for (std::uint32_t r = 0; r < 1'000'000; ++r) {
        replied.waiting = r;
        replaced.AppendRecord(r);
        if (r == 500'000) {
            EXPECT_EQ(replaced.At(replaced.Size() - 1), "500000?0");
        }
        replied.waiting = UINT32_MAX;
        ASSERT_TRUE(replaced.ReplaceLastRecord(r));
        if (r == 999) replacedThousand = replaced.MemoryBytes();
    }
    EXPECT_EQ(replaced.MemoryBytes(), replacedThousand);
    ASSERT_EQ(replaced.Size(), 4'000'000u);
    EXPECT_EQ(replaced.At(2'345'679), "586419:3");
}

}  // namespace
