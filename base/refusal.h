// Why the movie being opened is not played, in the user's words, for the
// not-supported screen: the open path sets it where it refuses (the first
// reason set wins, being the most specific one), the shell draws it. The
// log keeps its own lines; this is only what a console user can read.
#pragma once

// Forgets the reason of the movie before; the open path calls it first.
void refusal_clear();
// Keeps the reason (printf-style, at most two lines separated by '\n')
// unless one was kept since refusal_clear.
void refusal_set(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The reason kept, "" when there is none.
const char* refusal_reason();
