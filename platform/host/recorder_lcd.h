// The picture half of KESK_RECORD: DIR/lcd.tsv with one line
// "<ms>\t<file>" per displayed picture that differs from the one before,
// <file> a binary PPM lcd-NNNNNN.ppm in DIR of the display area's size.
#pragma once

#include <stdint.h>

// Starts a recording into dir (made when missing), lcd.tsv written anew.
// Returns 0, or -1 after a log line.
int host_lcd_record_open(const char* dir);

// Records the picture shown from ms on (console clock) when it differs
// from the last recorded one. Returns 1 when recorded, 0 when it was the
// same, -1 when not recording or a file could not be written (logged). The
// PPM is complete on disk before its line is written.
int host_lcd_record_picture(uint32_t ms, const uint8_t* rgb, int width, int height);

// Ends the recording; a second call does nothing.
void host_lcd_record_close();
