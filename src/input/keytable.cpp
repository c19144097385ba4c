/*
 * Turns each key's raw down bit into the key table's signed frame count and press count once per
 * update, and keeps a script's write to that count in step with the key's phase.
 */
#include "input/keytable.h"

#include <cstddef>

namespace kv {

namespace {

constexpr std::array<uint8_t, 117> makeAnyKeys()
{
    std::array<uint8_t, 117> list{};
    std::size_t n = 0;
    auto add = [&](int first, int last) {
        for (int k = first; k <= last; ++k) list[n++] = static_cast<uint8_t>(k);
    };
    add(8, 9);
    add(13, 13);
    add(16, 19);
    add(27, 27);
    add(32, 40);
    add(44, 57);
    add(65, 90);
    add(96, 135);
    add(144, 145);
    add(160, 165);
    add(186, 192);
    add(219, 222);
    add(226, 226);
    // anyKeyList is constexpr, so this throw stops the build whenever the ranges above do not fill
    // exactly 117 entries.
    if (n != list.size()) throw "the any-key list has 117 keys";
    return list;
}

}  // namespace

constexpr std::array<uint8_t, 117> anyKeyList = makeAnyKeys();

void updateKey(KeyTable& keys, int k)
{
    const bool down = (keys.raw[k] & keyDownBit) != 0;
    int64_t& frames = keys.frames[k];
    // Example: a key up for 3 updates has frames -3; a down sample sets 1, phase down and one more
    // press; the first up sample then gives -1.
    if (keys.phase[k] == phaseUp) {
        if (!down) {
            --frames;
            return;
        }
        frames = 1;
        keys.phase[k] = phaseDown;
        ++keys.presses[k];
    } else if (down) {
        ++frames;
    } else {
        frames = -1;
        keys.phase[k] = phaseUp;
    }
}

void setKeyFrames(KeyTable& keys, int k, int64_t value)
{
    const bool down = keys.phase[k] == phaseDown;
    keys.frames[k] = (down ? value > 0 : value < 0) ? value : 0;
}

}  // namespace kv
