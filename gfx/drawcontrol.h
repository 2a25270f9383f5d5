// The playback screen's widgets on the overlay: the control panel, the
// volume indicator, the playing time and the progress bar.
#pragma once

// 1 while the control panel is shown.
extern int bMenuStatus;
// The highlighted panel icon, 0..7.
extern int posCursor;

void ShowMenu();
void HideMenu();
void OnDraw_MoveMenu(int old_pos, int new_pos);
void OnDraw_Volume(int level);
void OnDraw_Progress(int x, int y, int percent);
void OnDraw_Progress2(int x, int y, int percent);
void OnDraw_SmallNumberText(int x, int y, int minutes, int seconds);
void OnDraw_LargeNumberText(int x, int y, int minutes, int seconds);
void OnHide_SmallNumber();
void OnHide_SmallNumber2();
void OnHide_LargeNumber2();
