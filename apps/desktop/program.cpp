// marvek: the desktop program.

#include "main/run.hpp"

int main(int argc, char** argv) { return marvek::desktop::program_main(argc, argv); }
