// The compact string store behind the memo: every string reads back exactly
// as it was given, whatever it shares with its neighbours, and removing the
// last one undoes its append exactly, also where a block ends.
#include <gtest/gtest.h>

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

}  // namespace
