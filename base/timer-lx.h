// Sleeping and wall-clock readings for pacing the pictures.
#pragma once

#include <stdint.h>

// The GetTimer reading at the last InitTimer or GetRelativeTime.
extern uint32_t RelativeTime;

// Sleeps usec microseconds; a sleep cut short by a signal is not resumed.
// Returns nanosleep's result.
int usec_sleep(int usec);
// Microseconds and milliseconds of the time of day, wrapping modulo 2^32.
uint32_t GetTimer();
uint32_t GetTimerMS();
void InitTimer();
// Seconds since the previous reading; right across the wrap of GetTimer.
float GetRelativeTime();
