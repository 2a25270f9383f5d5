// Stand-in for the playback widgets until they are filled in: nothing is
// drawn, only whether the panel is shown is kept.
#include "gfx/drawcontrol.h"

int bMenuStatus;
int posCursor;

void ShowMenu() { bMenuStatus = 1; }
void HideMenu() { bMenuStatus = 0; }
void OnDraw_MoveMenu(int, int) {}
void OnDraw_Volume(int) {}
void OnDraw_Progress(int, int, int) {}
void OnDraw_Progress2(int, int, int) {}
void OnDraw_SmallNumberText(int, int, int, int) {}
void OnDraw_LargeNumberText(int, int, int, int) {}
void OnHide_SmallNumber() {}
void OnHide_SmallNumber2() {}
void OnHide_LargeNumber2() {}
