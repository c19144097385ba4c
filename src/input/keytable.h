// The key table: 1024 keys that scripts read the same way, whatever device
// they come from, each with a signed count of frames down or up and a count
// of presses.
#pragma once

#include <array>
#include <cstdint>

namespace kv {

constexpr int keyCount = 1024;
constexpr int keyAny = 0;
constexpr int keyLeftButton = 1, keyRightButton = 2, keyMiddleButton = 4;
constexpr int keyWheelUp = 5, keyWheelDown = 6, keyMouseMoved = 7;
constexpr uint8_t keyDownBit = 0x80;
constexpr int8_t phaseUp = 0, phaseDown = 2;

// Joystick j's keys: up, down, left, right, then buttons 1 to 32.
constexpr int joystickKeyBase = 384;
constexpr int joystickKeysEach = 36;
constexpr int joystickKey(int joystick, int k) { return joystickKeyBase + joystickKeysEach * joystick + k; }

struct KeyTable {
    std::array<uint8_t, keyCount> raw{};    // keyDownBit: down in the current sample
    std::array<int8_t, keyCount> phase{};   // after the last update
    std::array<int64_t, keyCount> frames{}; // +n down for n updates, -n up for n updates
    std::array<int64_t, keyCount> presses{};
};

// One update of key k from its raw sample.
void updateKey(KeyTable& keys, int k);

// The keys of the keyboard that count for the any key (0).
extern const std::array<uint8_t, 117> anyKeyList;

// A script's new frames count: its sign must agree with the key's phase, so
// a value of the wrong sign stores 0.
void setKeyFrames(KeyTable& keys, int k, int64_t value);

}  // namespace kv
