// The shell's display-mode words, which the scaler reads.
int disp_mode;
int g_bTVMode;
