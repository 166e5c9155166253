// The program Korvid.
#include "frontend/Korvid.h"

int main(int argc, char** argv) { return KorvidMain(argc, argv); }
