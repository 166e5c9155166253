// Runs every committed input of one fuzz target's corpus through the target,
// so the normal test suite (any compiler, any sanitizer) makes the same
// comparisons as the fuzzer, and a finding once fixed stays fixed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(FuzzCorpus, EveryCommittedInputAgreesWithTheSecondReading) {
    const std::filesystem::path corpus = VANTREL_FUZZ_CORPUS;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    int inputs = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        if (!file.is_regular_file()) continue;
        std::ifstream in(file.path(), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(file.path().filename().string());
        // A target aborts on a broken rule, after printing what it found.
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++inputs;
    }
    // An empty or missing corpus would make this test pass without trying.
    EXPECT_GE(inputs, 5) << "too few inputs in " << corpus;
    std::printf("replayed %d inputs from %s\n", inputs, corpus.filename().c_str());
}

}  // namespace
