// run_orphan_helper FOLDER: a program in the middle of a run, to be killed.
// It keeps a run in FOLDER, prints the run file's path once 1000 echoes are
// on the disk, then goes on adding echoes until it is killed.
#include <cstdio>

#include "results/run/RunStore.h"
#include "tests/results/run/RunTesting.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: run_orphan_helper FOLDER\n");
        return 2;
    }
    run::RunStore store(argv[1], run_testing::Settings());
    for (std::uint64_t i = 0;; ++i) {
        store.Add(run_testing::Echo(i));
        if (i == 999) {
            store.Flush();
            std::printf("%s\n", store.Path().c_str());
            std::fflush(stdout);
        }
        if (i % 1000 == 999) store.Flush();
    }
}
