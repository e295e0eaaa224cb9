#pragma once

// The service modules' timers start with a one-minute interval and look for minute 0 of an
// hour; there they switch to one hour, once in the life of the module.
inline constexpr int UnalignedIntervalMs = 60000;
inline constexpr int HourlyIntervalMs = 3600000;
