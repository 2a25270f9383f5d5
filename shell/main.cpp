// Placeholder entry until the shell is built.
#include "engine/ql_msg.h"

int main() {
  ql_msg_init();
  ql_msg(MSGT_CPLAYER, MSGL_INFO, "quellix: nothing to play yet\n");
  return 0;
}
