#include "shell/gv.h"

int main(int argc, char** argv) { return quellix_main(argc, argv); }
