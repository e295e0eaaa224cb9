#pragma once
// Spans of the virtual clock in the schedule tests, in milliseconds.
inline constexpr int MinuteMs = 60 * 1000;
inline constexpr int HourMs = 60 * MinuteMs;
