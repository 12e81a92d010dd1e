// The simulation's units and the constants every folder shares. Lengths are in feet,
// masses in slugs, forces in pounds, torques in foot-pounds, angles in radians and time in
// seconds; y is up.
#pragma once

constexpr float PI = 3.14159265358979f;
constexpr double PI_DOUBLE = 3.14159265358979323846;
constexpr float GRAVITY = 32;                // ft/s^2, pulling along -y
constexpr float RPM_PER_RAD_S = 9.549296f;   // 60 / (2 pi): crank and wheel speeds in rpm
