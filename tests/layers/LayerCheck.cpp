// layer_check ROOT: prints every include of the product code under ROOT
// that runs against the layers (tests/layers/Layers.h) and fails when there
// is one.
#include <cstdio>

#include "tests/layers/Layers.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: layer_check ROOT\n");
        return 2;
    }
    const auto violations = layers::Check(argv[1]);
    for (const auto& v : violations) std::printf("%s\n", v.Text().c_str());
    if (violations.empty()) std::printf("layers: every include of the product code keeps to them\n");
    return violations.empty() ? 0 : 1;
}
