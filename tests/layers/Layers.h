// The layer check: reads every #include of the product code (engine,
// component, frontend, results, platform) and names each one that runs
// against the layers, by file and line.
//
//   frontend -> component -> engine -> results -> platform, never the other way;
//   Qt only in the window layer (platform/vcl, platform/views) and the
//   program's start-up (frontend/KorvidMain.cpp), never in platform/stores;
//   socket headers only in the ICMP library and the sockets library
//   (platform/icmp, platform/winsock);
//   the engine and the component never see the window layer, nor do the
//   views and stores see the VCL names mapped over them;
//   the program's results (results: the echo's record, the writer of its
//   texts, the run's summary) lie above the platform: nothing below them
//   includes them or uses any name their headers declare, include or not;
//   Qt in results only in the summary's window (results/window);
//   the run database (results/run) is included only by the frontend and
//   by itself;
//   product code never includes tests, benchmarks or tools;
//   no two folders include each other, directly or around a loop.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace layers {

struct Violation {
    std::string file;     // relative to the tree's root, with "/"
    int line;             // 1-based; 0 for a loop between folders
    std::string include;  // or the name used, for a use
    std::string rule;
    bool use = false;  // a use of a name, not an include

    std::string Text() const;  // "file:line: includes <x>: rule"
};

// Every violation in the tree under `root`, in the order of the files' paths
// and lines, then the loops between folders.
std::vector<Violation> Check(const std::filesystem::path& root);

}  // namespace layers
