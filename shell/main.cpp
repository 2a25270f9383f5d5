#include "shell/gv.h"

int main(int argc, char** argv) {
  // The program's parts meet here: the panel learns where its sources are.
  set_panel_sources();
  return quellix_main(argc, argv);
}
