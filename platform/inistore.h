// The console's INI library: one settings file open at a time, read into
// memory by INI_Open and written back by INI_Close when it was changed.
// Paths are console paths ("/usr/kesk/common.ini").
#pragma once

// 1 when the file is ready (a missing file is an empty one), 0 when it
// could not be read or another file is still open.
int INI_Open(const char* path);

// The value of section/key, or `def` when the key is absent (or no file is
// open).
int INI_ReadInt(const char* section, const char* key, int def);
float INI_ReadFloat(const char* section, const char* key, float def);
// The text stays valid until INI_Close.
const char* INI_ReadText(const char* section, const char* key, const char* def);

// 1 when stored, 0 when no file is open or the value cannot be kept in an
// INI file (a line break in a text).
int INI_WriteInt(const char* section, const char* key, int value);
int INI_WriteFloat(const char* section, const char* key, float value);
int INI_WriteText(const char* section, const char* key, const char* value);

// Writes a changed file back (written aside, flushed to the disk, then
// renamed over the old one, so that the old settings survive any failure)
// and forgets it. 1 when done, 0 when the write failed or nothing was open.
int INI_Close();
