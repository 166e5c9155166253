/*
 * Tests the calls that need no window: start-up counting, the last error, address parsing and
 * printing, the layout of host entries, and blocking lookups. Parsing is held to the C library's
 * answers, over a table and over random texts. Layout tests let WriteHostEntry fill a buffer and
 * have ExpectEntry walk it, and a gethostbyname test reuses that walk. The start-up count and the
 * installed resolver belong to the whole process, so tests measure the count from where they found
 * it and install a GateResolver of their own for lookups.
 */
#include "platform/winsock/Winsock.h"

#include <gtest/gtest.h>

#include <barrier>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "tests/platform/winsock/Addresses.h"
#include "tests/platform/winsock/GateResolver.h"
#include "tests/platform/winsock/GlibcInetAddr.h"

namespace {

using namespace winsock;

// --- Start-up ------------------------------------------------------------------

TEST(WinsockStartup, EachStartupCountsUntilItsCleanupAndExtraCleanupRefused) {
    // The count is process-wide and may not be 0 here, so the checks are relative to this value.
    const int before = WSAStartupCount();
    WSAData data{};
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(WSAStartupCount(), before + 2);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSAStartupCount(), before + 1);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSAStartupCount(), before);

    // Cleaning up a start-up that never happened (the engine does so after a
    // failed start-up) must not drive the count negative.
    for (int i = before; i > 0; --i) ASSERT_EQ(WSACleanup(), 0);
    // Cleared first, so that the code read below can only come from the refused cleanup.
    WSASetLastError(0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSAStartupCount(), 0);
    // Puts back the start-ups that were drained above, leaving the count as the test found it.
    for (int i = 0; i < before; ++i) ASSERT_EQ(WSAStartup(0x0101, &data), 0);
}

TEST(WinsockStartup, VersionNegotiation) {
    struct Case {
        WORD requested;  // low byte major, high byte minor
        int result;
        WORD granted;
        const char* why;
    };
    const Case cases[] = {
        {0x0101, 0, 0x0101, "1.1, what the engine asks for"},
        {0x0202, 0, 0x0202, "2.2, the highest offered"},
        {0x0002, 0, 0x0002, "2.0 lies between"},
        {0x0303, 0, 0x0202, "3.3 is more than offered: 2.2 is granted"},
        {0x0001, WSAVERNOTSUPPORTED, 0x0202, "1.0 is below 1.1"},
        {0x0000, WSAVERNOTSUPPORTED, 0x0202, "0.0"},
        {0x0100, WSAVERNOTSUPPORTED, 0x0202, "0.1: the minor byte must not be read as major"},
    };
    for (const Case& c : cases) {
        const int before = WSAStartupCount();
        WSAData data{};
        EXPECT_EQ(WSAStartup(c.requested, &data), c.result) << c.why;
        // A refused request fills the structure too: it names 2.2, so the caller learns what it
        // could have asked for.
        EXPECT_EQ(data.wVersion, c.granted) << c.why;
        EXPECT_EQ(data.wHighVersion, 0x0202) << c.why;
        EXPECT_EQ(WSAStartupCount(), before + (c.result == 0 ? 1 : 0)) << c.why;
        // Only a granted start-up was counted, so only that one is given back; an extra cleanup
        // would eat into someone else's count or fail.
        if (c.result == 0) WSACleanup();
    }
    const int before = WSAStartupCount();
    // With nowhere to put the answer the call fails, and it must not count as a start-up.
    EXPECT_EQ(WSAStartup(0x0101, nullptr), WSAEFAULT);
    EXPECT_EQ(WSAStartupCount(), before);
}

// Eight threads make 2000 pairs each, 16000 start-ups and as many cleanups. If the counter were
// updated without protection, some of them would be lost and the final count would be off.
TEST(WinsockStartup, ConcurrentStartupAndCleanup_CountStaysExact) {
    const int before = WSAStartupCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            WSAData data{};
            for (int i = 0; i < 2000; ++i) {
                WSAStartup(0x0101, &data);
                WSACleanup();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(WSAStartupCount(), before);
}

// Both pairs of functions work on one value, so an error set through either is read through the
// other.
TEST(WinsockStartup, LastErrorIsTheKernelsPerThreadValue) {
    WSASetLastError(WSAEINVAL);
    EXPECT_EQ(kernel::GetLastError(), static_cast<DWORD>(WSAEINVAL));
    kernel::SetLastError(WSAHOST_NOT_FOUND);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    // Starts at -1 so that the 0 expected below must have been read by the new thread.
    int other = -1;
    std::thread([&other] { other = WSAGetLastError(); }).join();
    EXPECT_EQ(other, 0) << "a new thread starts with its own, cleared value";
}

// --- inet_addr -----------------------------------------------------------------

struct AddrCase {
    // Given to both parsers as it stands.
    const char* text;
    const char* expected;  // dotted result, "NONE", or nullptr: the C library decides
    const char* why;
};

const AddrCase kAddrCases[] = {
    // Measured on this platform (platform notes).
    {"10.1", "10.0.0.1", "two parts: the last fills three bytes"},
    {"10.1.2", "10.1.0.2", "three parts: the last fills two bytes"},
    {"0x0A.0x01.0.1", "10.1.0.1", "hexadecimal parts"},
    {"012.1.1.1", "10.1.1.1", "a leading 0 means octal"},
    {"08.1.1.1", "NONE", "8 is no octal digit"},
    {"1.2.3.4 garbage", "1.2.3.4", "text after white space is ignored"},
    {"1.2.3.4\n", "1.2.3.4", "a trailing newline is white space"},
    {" 1.2.3.4", "NONE", "leading white space is refused"},
    {"1.2.3.4x", "NONE", "trailing text without white space"},
    {"1.2.3.4.", "NONE", "a fifth, empty part"},
    {"", "NONE", "empty text"},
    {"255.255.255.255", "NONE", "the broadcast address is indistinguishable from the error"},
    // Plain addresses at the edges of the range.
    {"1.2.3.4", "1.2.3.4", "plain dotted quad"},
    {"0.0.0.0", "0.0.0.0", "all zero is an address"},
    {"127.1", "127.0.0.1", "loopback shorthand"},
    {"4294967294", "255.255.255.254", "one part holds all 32 bits"},
    {"4294967295", "NONE", "one part, all ones"},
    {"4294967296", "NONE", "one past 32 bits"},
    {"99999999999999999999999", "NONE", "far past 64 bits: no wrap-around"},
    {"0xFFFFFFFE", "255.255.255.254", "hexadecimal single part"},
    {"0x100000000", "NONE", "hexadecimal past 32 bits"},
    {"017777777777", "127.255.255.255", "octal single part"},
    {"0377.0377.0377.0376", "255.255.255.254", "octal in every part"},
    {"1.16777215", "1.255.255.255", "24-bit last part at its limit"},
    {"1.16777216", "NONE", "24-bit last part one over"},
    {"1.2.65535", "1.2.255.255", "16-bit last part at its limit"},
    {"1.2.65536", "NONE", "16-bit last part one over"},
    {"1.2.3.256", "NONE", "8-bit last part one over"},
    {"256.1.1.1", "NONE", "a leading part over 255"},
    {"1.2.3.04", "1.2.3.4", "octal last part"},
    {"1.2.3.09", "NONE", "bad octal last part"},
    {"0X7F.0.0.1", "127.0.0.1", "capital X"},
    {"1.2.3.0x10", "1.2.3.16", "hexadecimal last part"},
    {"0x", "NONE", "0x without digits: 0 followed by an x"},
    {"0x.1.2.3", "NONE", "0x without digits before a dot"},
    {"0xg", "NONE", "0x followed by no hex digit"},
    {"00x1", "NONE", "octal 00 followed by an x"},
    {"1..2", "NONE", "an empty part"},
    {".1.2.3", "NONE", "an empty first part"},
    {"1.2.3.4.5", "NONE", "five parts"},
    {"-1", "NONE", "no signs"},
    {"+1", "NONE", "no signs"},
    {"1 2", "0.0.0.1", "a number, white space, anything"},
    {"1.2. 3", "NONE", "white space where a part must start"},
    {"1.2.3.4\t\x01", "1.2.3.4", "tab then junk"},
    {"1.2.3.4\r", "1.2.3.4", "carriage return is white space"},
    {"1.2.3.4\v", "1.2.3.4", "vertical tab is white space"},
    {"1.2.3.4\f", "1.2.3.4", "form feed is white space"},
    {"1.2.3.4\xa0", "NONE", "a byte above 127 is no white space"},
    {"00000000000000000000001.2.3.4", "1.2.3.4", "long run of leading zeros"},
    {"0x00000000000000000001.2.3.4", "1.2.3.4", "long run of hexadecimal zeros"},
    {"1e1", "NONE", "no exponents"},
    {"a.b.c.d", "NONE", "letters"},
};

// Each row is checked twice, against the C library and against the result written in the table, so
// a row fails if either the parser or the table is wrong.
TEST(InetAddr, EveryFormAgreesWithTheCLibrary) {
    for (const AddrCase& c : kAddrCases) {
        const std::uint32_t ours = inet_addr(c.text);
        EXPECT_EQ(ours, GlibcInetAddr(c.text)) << '"' << c.text << "\": " << c.why;
        if (std::string(c.expected) == "NONE")
            EXPECT_EQ(ours, INADDR_NONE) << '"' << c.text << "\": " << c.why;
        else
            EXPECT_EQ(Dotted(ours), c.expected) << '"' << c.text << "\": " << c.why;
    }
    // Null is tried on our parser only, since the C library's function expects a real string.
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

// Random texts from the characters that matter to the parser, compared with
// the C library's answer for each. The seed is fixed so a failure repeats.
TEST(InetAddr, RandomTextsAgreeWithTheCLibrary) {
    // Repeated characters weight the draw: of the 50 here seven are 0 and four are dots, so octal
    // prefixes and several parts come up often. The g, the signs and the last byte are there to be
    // refused.
    const std::string alphabet = "0123456789012345678900000....xXabcdefABCDEFg \t\n+-\xa0";
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    // Includes 0, so the empty text is tried as well.
    std::uniform_int_distribution<int> length(0, 24);
    int mismatches = 0;
    // Stops after ten mismatches, so that a broken parser does not bury the log under thousands of
    // failures.
    for (int i = 0; i < 300000 && mismatches < 10; ++i) {
        std::string text;
        // The length is drawn once, when the loop begins; each turn then draws one character.
        for (int n = length(random); n > 0; --n) text += alphabet[pick(random)];
        const std::uint32_t ours = inet_addr(text.c_str());
        const std::uint32_t reference = GlibcInetAddr(text.c_str());
        if (ours != reference) {
            ++mismatches;
            ADD_FAILURE() << '"' << text << "\": ours " << Dotted(ours) << ", C library "
                          << Dotted(reference);
        }
    }
}

// Prints the bytes in the order they lie in memory, which is network order, and checks that a
// second thread's call leaves this thread's text alone.
TEST(InetNtoa, DottedBytesInMemoryOrderInAPerThreadBuffer) {
    EXPECT_STREQ(inet_ntoa(in_addr{Addr(10, 0, 0, 1)}), "10.0.0.1");
    EXPECT_STREQ(inet_ntoa(in_addr{INADDR_NONE}), "255.255.255.255");
    EXPECT_STREQ(inet_ntoa(in_addr{0}), "0.0.0.0");

    char* mine = inet_ntoa(in_addr{Addr(192, 0, 2, 33)});
    char* theirs = nullptr;
    std::string theirText;
    std::thread([&] {
        theirs = inet_ntoa(in_addr{Addr(198, 51, 100, 7)});
        // Copied while the thread still runs, because its buffer need not outlive it. After the
        // join only the address is compared.
        theirText = theirs;
    }).join();
    EXPECT_NE(mine, theirs);
    EXPECT_STREQ(mine, "192.0.2.33") << "another thread's call overwrote this thread's text";
    EXPECT_EQ(theirText, "198.51.100.7");
}

// --- WriteHostEntry --------------------------------------------------------------

Resolution SampleEntry() {
    // Two aliases of unlike length and three addresses, so that the texts do not happen to end on
    // pointer boundaries and both lists have more than one element to get wrong.
    Resolution r;
    r.name = "host.example.test";
    r.aliases = {"alias-one.test", "a2"};
    r.addresses = {Addr(10, 0, 0, 7), Addr(10, 0, 0, 8), Addr(192, 0, 2, 1)};
    return r;
}

// True if the `size` bytes at `p` lie wholly within the buffer. The end is exclusive: for a buffer
// at 1000 with length 100, four bytes at 1096 fit and four at 1097 do not. Integers are compared
// because ordering pointers into different objects has no defined meaning, and a wrong `p` may
// point anywhere.
bool Inside(const char* buffer, int length, const void* p, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return at >= begin && at + size <= begin + static_cast<std::uintptr_t>(length);
}

// The pointer lists are indexed directly, which requires this alignment even when the buffer
// itself starts at an odd address.
bool PointerAligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % alignof(char*) == 0; }

// Reads the entry the way a careful caller does (memcpy), checks that every
// pointer and every text lies inside [buffer, buffer + length), and compares
// it with `expected`.
void ExpectEntry(const char* buffer, int length, const Resolution& expected) {
    hostent host;
    // The bounds are checked before each read, so a wrong entry fails the test instead of sending
    // it through a stray pointer.
    ASSERT_TRUE(Inside(buffer, length, buffer, sizeof host));
    std::memcpy(&host, buffer, sizeof host);
    EXPECT_EQ(host.h_addrtype, AF_INET);
    EXPECT_EQ(host.h_length, 4);

    // The extra byte is for the terminator, which has to lie inside the length as well.
    ASSERT_TRUE(Inside(buffer, length, host.h_name, expected.name.size() + 1));
    EXPECT_EQ(std::string(host.h_name), expected.name);

    ASSERT_TRUE(PointerAligned(host.h_aliases));
    // Runs one past the last alias to reach the closing null. With two aliases, slots 0 and 1 hold
    // texts and slot 2 must be null.
    for (std::size_t i = 0; i <= expected.aliases.size(); ++i) {
        ASSERT_TRUE(Inside(buffer, length, host.h_aliases + i, sizeof(char*)));
        if (i == expected.aliases.size()) {
            EXPECT_EQ(host.h_aliases[i], nullptr) << "alias list not terminated";
        } else {
            ASSERT_TRUE(Inside(buffer, length, host.h_aliases[i], expected.aliases[i].size() + 1));
            EXPECT_EQ(std::string(host.h_aliases[i]), expected.aliases[i]);
        }
    }
    ASSERT_TRUE(PointerAligned(host.h_addr_list));
    for (std::size_t i = 0; i <= expected.addresses.size(); ++i) {
        ASSERT_TRUE(Inside(buffer, length, host.h_addr_list + i, sizeof(char*)));
        if (i == expected.addresses.size()) {
            EXPECT_EQ(host.h_addr_list[i], nullptr) << "address list not terminated";
        } else {
            // Four bytes whatever their alignment: the address is copied out, not read through an
            // integer pointer.
            ASSERT_TRUE(Inside(buffer, length, host.h_addr_list[i], 4));
            std::uint32_t address;
            std::memcpy(&address, host.h_addr_list[i], 4);
            EXPECT_EQ(Dotted(address), Dotted(expected.addresses[i]));
        }
    }
}

// A length equal to the need must succeed, so the reported need is enough for the entry and its
// terminators, and nothing beyond it is touched.
TEST(WriteHostEntry, ExactFitHoldsTheWholeEntryInsideTheBuffer) {
    const Resolution entry = SampleEntry();
    // A null buffer with length 0 is allowed and only measures.
    const int needed = WriteHostEntry(entry, nullptr, 0);
    ASSERT_GT(needed, static_cast<int>(sizeof(hostent)));
    alignas(hostent) char buffer[512];
    ASSERT_LE(needed, static_cast<int>(sizeof buffer));
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(WriteHostEntry(entry, buffer, needed), needed);
    ExpectEntry(buffer, needed, entry);
    for (std::size_t i = static_cast<std::size_t>(needed); i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], 0x5A) << "byte " << i << " past the needed length was written";
}

// Every length short of the need, down to 0: the call reports the need and
// leaves every byte alone, inside the length and after it.
TEST(WriteHostEntry, AnyShortLength_WritesNothingAnywhere) {
    const Resolution entry = SampleEntry();
    alignas(hostent) char buffer[512];
    // Measured on the real buffer, not on null, because the need includes any padding its
    // alignment calls for.
    const int needed = WriteHostEntry(entry, buffer, 0);
    for (int length = 0; length < needed; ++length) {
        std::memset(buffer, 0x5A, sizeof buffer);
        ASSERT_EQ(WriteHostEntry(entry, buffer, length), needed) << "length " << length;
        for (std::size_t i = 0; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 0x5A) << "length " << length << ": byte " << i << " written";
    }
    std::memset(buffer, 0x5A, sizeof buffer);
    // A negative length counts as too short. It must not turn into a huge unsigned size that would
    // let the write go ahead.
    EXPECT_EQ(WriteHostEntry(entry, buffer, -1), needed);
    EXPECT_EQ(buffer[0], 0x5A) << "a negative length wrote";
}

// Shifts the buffer off its alignment. The entry then needs padding before its pointer lists, and
// that padding has to be part of the reported need.
TEST(WriteHostEntry, MisalignedBuffer_PointerArraysStillAlignedAndInside) {
    const Resolution entry = SampleEntry();
    const int aligned = WriteHostEntry(entry, nullptr, 0);
    alignas(hostent) char backing[600];
    // Covers each possible misalignment; with 8-byte pointers these are the offsets 1 to 7.
    for (std::size_t offset = 1; offset < alignof(char*); ++offset) {
        char* const buffer = backing + offset;
        const int needed = WriteHostEntry(entry, buffer, 0);
        EXPECT_GE(needed, aligned) << "offset " << offset;
        // Padding can add at most one byte less than a pointer's alignment, so anything more would
        // be space asked for without need.
        EXPECT_LT(needed, aligned + static_cast<int>(alignof(char*))) << "offset " << offset;
        std::memset(backing, 0x5A, sizeof backing);
        ASSERT_EQ(WriteHostEntry(entry, buffer, needed), needed);
        ExpectEntry(buffer, needed, entry);
        // The bytes before the buffer are checked too, in case alignment was reached by rounding
        // the address down.
        for (std::size_t i = 0; i < offset; ++i) ASSERT_EQ(backing[i], 0x5A) << "wrote before";
        for (std::size_t i = offset + needed; i < sizeof backing; ++i)
            ASSERT_EQ(backing[i], 0x5A) << "offset " << offset << ": wrote past the need";
    }
}

// With no aliases and no addresses each list still has one slot, holding null, and the empty name
// still has its terminator. A caller can walk the lists without asking first whether they exist.
TEST(WriteHostEntry, EmptyEntry_StillTerminatedLists) {
    const Resolution empty;
    alignas(hostent) char buffer[128];
    const int needed = WriteHostEntry(empty, buffer, sizeof buffer);
    ASSERT_LE(needed, static_cast<int>(sizeof buffer));
    ExpectEntry(buffer, needed, empty);
}

// --- gethostbyname (resolver seam) ---------------------------------------------

TEST(GetHostByName, EmptyName_LocalHostWithoutLookup) {
    // Given no answers: it is here to count, so that an entry into the resolver would be noticed.
    GateResolver resolver;
    hostent* host = gethostbyname("");
    ASSERT_NE(host, nullptr);
    ASSERT_NE(host->h_addr_list[0], nullptr);
    std::uint32_t first;
    std::memcpy(&first, host->h_addr_list[0], 4);
    // An empty name stands for the local host here, whereas WSAAsyncGetHostByName reports the same
    // name as not found.
    EXPECT_EQ(Dotted(first), "127.0.0.1");
    EXPECT_EQ(host->h_addr_list[1], nullptr);
    EXPECT_EQ(resolver.Entered(), 0) << "an empty name must not reach the resolver";
}

// The answer's name, aliases and addresses all have to arrive in the returned entry.
TEST(GetHostByName, ResolverAnswer_CopiedIntoTheEntry) {
    GateResolver resolver;
    const Resolution entry = SampleEntry();
    resolver.Answer("host.example.test", entry);
    hostent* host = gethostbyname("host.example.test");
    ASSERT_NE(host, nullptr);
    // Callers read the result directly as a hostent, so the storage must be aligned for one. It
    // also makes the length measured on a null buffer below the right one.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host) % alignof(hostent), 0u);
    ExpectEntry(reinterpret_cast<const char*>(host), WriteHostEntry(entry, nullptr, 0), entry);
}

// The caller gets null, and the reason is in the last error. An error of 70000 exceeds 65535, the
// most 16 bits can hold, and would arrive cut down to 4464, so it is replaced by WSANO_RECOVERY.
// An exception from the resolver ends the same way and does not reach the caller.
TEST(GetHostByName, Failure_NullWithTheErrorInLastError) {
    struct Case {
        const char* why;
        std::string name;
        int error;  // what the resolver reports; -1: it throws
        int expected;
    };
    const Case cases[] = {
        {"unknown name", "nosuch.test", WSAHOST_NOT_FOUND, WSAHOST_NOT_FOUND},
        {"server failure", "flaky.test", WSATRY_AGAIN, WSATRY_AGAIN},
        {"success without an address", "noaddr.test", 0, WSANO_DATA},
        {"a code that cannot travel in 16 bits", "odd.test", 70000, WSANO_RECOVERY},
        {"a resolver that throws", "throws.test", -1, WSANO_RECOVERY},
    };
    GateResolver resolver;
    for (const Case& c : cases) {
        if (c.error < 0) {
            resolver.Throw(c.name);
        } else {
            Resolution answer;
            answer.error = c.error;
            answer.name = c.name;
            resolver.Answer(c.name, answer);
        }
        // Cleared for each case, or a code left by the one before could pass for this one's.
        WSASetLastError(0);
        EXPECT_EQ(gethostbyname(c.name.c_str()), nullptr) << c.why;
        EXPECT_EQ(WSAGetLastError(), c.expected) << c.why;
    }
    WSASetLastError(0);
    // Refused as a bad pointer, unlike the empty name, which is a valid request.
    EXPECT_EQ(gethostbyname(nullptr), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST(GetHostByName, EachThreadKeepsItsOwnEntry) {
    GateResolver resolver;
    Resolution a;
    a.name = "a.test";
    a.addresses = {Addr(10, 1, 1, 1)};
    Resolution b;
    // Differs from the name that is looked up, since the entry carries the name in the answer and
    // not the one asked for. The unlike lengths make an overwritten entry easy to tell.
    b.name = "b.test.with.a.longer.name";
    b.addresses = {Addr(10, 2, 2, 2), Addr(10, 2, 2, 3)};
    resolver.Answer("a.test", a);
    resolver.Answer("b.test", b);

    // Both threads look up, then both check, so each entry is read while the
    // other thread's lookup has already happened.
    std::barrier sync(2);
    std::string nameSeenByA;
    std::string nameSeenByB;
    std::thread ta([&] {
        hostent* host = gethostbyname("a.test");
        // Holds the thread until the other lookup is done as well. Reading the name before this
        // point could miss an overwrite that was still to come.
        sync.arrive_and_wait();
        // Read inside the thread, since the entry belongs to it and may be gone once it ends.
        nameSeenByA = host ? host->h_name : "(null)";
    });
    std::thread tb([&] {
        hostent* host = gethostbyname("b.test");
        sync.arrive_and_wait();
        nameSeenByB = host ? host->h_name : "(null)";
    });
    ta.join();
    tb.join();
    EXPECT_EQ(nameSeenByA, "a.test");
    EXPECT_EQ(nameSeenByB, "b.test.with.a.longer.name");
}

}  // namespace
