/*
 * Turns window-system events into the key tables the scripts read, and answers the scripts' input
 * system values. Event handlers only record raw state under the engine lock: held and latched
 * keys, client mouse positions, wheel and movement, dropped files and a pending drag. pollInput
 * copies held | latched into the raw table and maps mouse positions into logical coordinates.
 * updateKeys then turns raw bits into frame counts, clears the latches pollInput used, reads
 * joysticks and updates pausing. A latch is cleared only by an updateKeys that follows the
 * pollInput that copied it.
 */
#include "input/input.h"

#include "core/engine.h"
#include "core/text.h"
#include "image/layerrecord.h"
#include "vm/arguments.h"

#include <algorithm>

namespace kv {

namespace {

constexpr uint8_t slotInputSwitches = 49;
// Names beyond this many in one drop are ignored.
constexpr size_t maxDroppedFiles = 65536;

InputState& input() { return engine().input; }

// A key of the keyboard or a button as the window system left it. Left and
// right Shift, Ctrl and Alt (160-165) also hold their common key (16-18).
void setHeld(InputState& in, int key, bool down)
{
    if (key < 1 || key > 255) return;
    in.held[key] = down ? keyDownBit : 0;
    // A latch keeps a press visible to the next poll even when it was released before that poll.
    if (down) in.latched[key] = keyDownBit;
    if (key >= 160 && key <= 165) {
        // 160 and 161 give 16, 162 and 163 give 17, 164 and 165 give 18; key ^ 1 is the other
        // side, so the common key stays held while either side is.
        const int common = 16 + (key - 160) / 2;
        in.held[common] = in.held[key] | in.held[key ^ 1];
        if (down) in.latched[common] = keyDownBit;
    }
}

// The common key a sided modifier reports as the last key, as the window
// system names it in its key messages.
int64_t reportedKey(int key) { return key >= 160 && key <= 165 ? 16 + (key - 160) / 2 : key; }

// A client position of a window in its logical coordinates, with the
// letterbox margins around window 0's picture in the same coordinates.
struct LogicalPoint {
    int64_t x, y, marginX = 0, marginY = 0;
};
LogicalPoint logicalPoint(int index, int x, int y)
{
    const Engine& e = engine();
    LogicalPoint p{x, y};
    // Only window 0 is scaled; other windows use the client position as given, with zero margins.
    if (index != 0) return p;
    const WindowRecord& w = e.windows.windows[0];
    const PresentState& out = e.windows.present;
    if (out.outputWidth > 0) {
        // Example: output 1280 wide at offsetX 160 for a 640-wide window maps client x 800 to (800
        // - 160) * 640 / 1280 = 320, and the margin to 160 * 640 / 1280 = 80. A zero output size
        // leaves that axis unscaled.
        p.x = (p.x - out.offsetX) * w.width / out.outputWidth;
        p.marginX = int64_t{out.offsetX} * w.width / out.outputWidth;
    }
    if (out.outputHeight > 0) {
        p.y = (p.y - out.offsetY) * w.height / out.outputHeight;
        p.marginY = int64_t{out.offsetY} * w.height / out.outputHeight;
    }
    return p;
}

void placeMouse(int index)
{
    Engine& e = engine();
    WindowRecord& w = e.windows.windows[static_cast<size_t>(index)];
    // A window without a platform window reads 0,0 and counts as outside both its picture and its
    // area.
    if (!w.platformId) {
        w.mouseX = w.mouseY = 0;
        w.mouseOutside = w.mouseOutsideArea = 1;
        return;
    }
    const ClientPoint c = e.input.clientMouse[static_cast<size_t>(index)];
    const LogicalPoint p = logicalPoint(index, c.x, c.y);
    w.mouseX = static_cast<int>(std::clamp<int64_t>(p.x, INT32_MIN, INT32_MAX));
    w.mouseY = static_cast<int>(std::clamp<int64_t>(p.y, INT32_MIN, INT32_MAX));
    // mouseOutside tests the picture itself; mouseOutsideArea widens each side by the letterbox
    // margin, so a pointer on the margin is outside the picture but inside the area.
    w.mouseOutside = p.x < 0 || p.y < 0 || p.x >= w.width || p.y >= w.height;
    w.mouseOutsideArea = p.x < -p.marginX || p.y < -p.marginY || p.x >= w.width + p.marginX || p.y >= w.height + p.marginY;
}

// A button pressed at a client position. A press the window system keeps
// to itself (a caption drag) never comes back up, so it is only latched.
void pressButton(int index, int button, int x, int y, bool held)
{
    InputState& in = input();
    // Codes other than the three buttons are dropped before any state changes.
    if (button != keyLeftButton && button != keyRightButton && button != keyMiddleButton) return;
    std::lock_guard lock(engine().lock);
    in.lastButton = button;
    in.clientMouse[static_cast<size_t>(index)] = {x, y};
    // A held press stays down until its ButtonUp; an unheld one only latches, so it shows until
    // the next updateKeys clears it.
    if (held) setHeld(in, button, true);
    else in.latched[button] = keyDownBit;
    if (button == keyLeftButton) dragMaskHit(index, x, y);
}

// The window system asks whether a press drags the window: the mask's
// answer, and a drag still counts as a left press.
bool systemDragTest(int index, int x, int y)
{
    if (!dragMaskHit(index, x, y)) return false;
    pressButton(index, keyLeftButton, x, y, false);
    return true;
}

void receiveDrop(int index, const std::vector<std::string>& files)
{
    Engine& e = engine();
    std::vector<std::string> names;
    for (const std::string& file : files) {
        if (names.size() == maxDroppedFiles) break;
        // A name the game's texts cannot hold (it does not come back the
        // same) is left out.
        std::string name = platform::utf8ToSjis(file);
        if (platform::sjisToUtf8(name) != file) continue;
        std::replace(name.begin(), name.end(), '/', '\\');
        if (platform::isFolder(file) && (name.empty() || name.back() != '\\')) name += '\\';
        names.push_back(std::move(name));
    }
    // The names are logged before the lock is taken; the list replaces any earlier drop that has
    // not been read.
    e.diagnostics.log.drop(index, names);
    std::lock_guard lock(e.lock);
    e.input.droppedFiles = std::move(names);
}

void receiveGesture(int index, const platform::Event& ev)
{
    Engine& e = engine();
    // Gestures are ignored when osCode is under 80 or the decoder entry is missing.
    if (e.core.osCode < 80 || !e.plugins.decodeGesture) return;
    const KvTouchGesture g{sizeof(KvTouchGesture), ev.fingers, ev.x, ev.y, ev.durationMs, ev.travel};
    // A gesture the decoder answers 0 for is dropped; any other counts as a latched left press at
    // its position.
    if (e.plugins.decodeGesture(&g) == 0) return;
    pressButton(index, keyLeftButton, ev.x, ev.y, false);
    messageBox("", "Gesture.");
}

void updateJoysticks(InputState& in)
{
    Engine& e = engine();
    // answered is cleared for every pad first, so it marks only the pads read in this update.
    in.answered.fill(false);
    for (int j = 0; j < in.joystickCount; ++j) {
        platform::PadState pad;
        // A pad that cannot be read is centred with no buttons, so a pad
        // pulled out mid-press lets its keys go.
        if (e.platform->readPad(j, pad)) in.answered[static_cast<size_t>(j)] = true;
        else pad = platform::PadState{};
        in.joysticks[static_cast<size_t>(j)] = pad;
        auto& raw = in.keys.raw;
        // Keys 0 to 3 of a pad are y below, y above, x below and x above the centre 0x7FFF;
        // exactly 0x7FFF sets none of them. Buttons 0 to 31 become keys 4 to 35.
        auto set = [&](int k, bool down) { raw[static_cast<size_t>(joystickKey(j, k))] = down ? keyDownBit : 0; };
        set(0, pad.y < 0x7FFF);
        set(1, pad.y > 0x7FFF);
        set(2, pad.x < 0x7FFF);
        set(3, pad.x > 0x7FFF);
        for (int b = 0; b < 32; ++b) set(4 + b, (pad.buttons >> b) & 1);
        for (int k = 0; k < joystickKeysEach; ++k) updateKey(in.keys, joystickKey(j, k));
    }
}

}  // namespace

void initJoysticks()
{
    Engine& e = engine();
    // Either platform::maxPads pads are polled or none, depending on whether the platform opened
    // them.
    e.input.joystickCount = e.platform->openPads() ? platform::maxPads : 0;
    e.input.joysticks.fill(platform::PadState{});
}

void pollInput()
{
    Engine& e = engine();
    std::lock_guard lock(e.lock);
    InputState& in = e.input;
    in.activeWindow = -1;
    // The first window in index order that is active and has a platform window is taken.
    for (int i = 0; i < windowCount && in.activeWindow < 0; ++i) {
        const WindowRecord& w = e.windows.windows[static_cast<size_t>(i)];
        if (w.active && w.platformId) in.activeWindow = i;
    }
    if (in.activeWindow < 0) {
        // No window of ours has the focus: every key is up, and stays up
        // until one has it again.
        in.keys.raw.fill(0);
        in.held.fill(0);
        in.latched.fill(0);
        in.polledLatch.fill(0);
        return;
    }
    for (size_t k = 0; k < in.held.size(); ++k) in.keys.raw[k] = in.held[k] | in.latched[k];
    // polledLatch records exactly which latches this snapshot used, so updateKeys clears only
    // those and keeps a press that arrives between the two calls.
    in.polledLatch = in.latched;
    for (int i = 0; i < windowCount; ++i) placeMouse(i);
}

void updateKeys()
{
    Engine& e = engine();
    {
        std::lock_guard lock(e.lock);
        InputState& in = e.input;
        KeyTable& keys = in.keys;
        if (in.switches.mouse) {
            if (in.activeWindow >= 0) {
                // Off the area the wheel and movement are not recorded, and they are still reset
                // below, so they are lost.
                if (e.windows.windows[static_cast<size_t>(in.activeWindow)].mouseOutsideArea) {
                    // Outside the window nothing new starts; a held button stays held.
                    for (int k : {1, 2, 4, 5, 6, 7})
                        if (keys.frames[k] <= 0) keys.raw[k] = 0;
                } else {
                    if (in.wheelDelta > 0) keys.raw[keyWheelUp] = keyDownBit;
                    if (in.wheelDelta < 0) keys.raw[keyWheelDown] = keyDownBit;
                    keys.raw[keyMouseMoved] = in.moved;
                }
            }
            // With the mouse switched off these keys are not counted, and their frames stay as
            // they were.
            for (int k = 1; k <= keyMouseMoved; ++k) updateKey(keys, k);
        }
        in.wheelDelta = 0;
        in.moved = 0;

        if (in.switches.keyboard) {
            bool any = false;
            for (uint8_t k : anyKeyList) {
                updateKey(keys, k);
                // keyAny is down when any key in anyKeyList is down in this update.
                any = any || (keys.raw[k] & keyDownBit);
            }
            keys.raw[keyAny] = any ? keyDownBit : 0;
            updateKey(keys, keyAny);
        }
        // The presses this update saw have had their frame.
        for (size_t k = 0; k < in.latched.size(); ++k) in.latched[k] &= static_cast<uint8_t>(~in.polledLatch[k]);
        in.polledLatch.fill(0);

        if (in.switches.joystick && in.joystickCount > 0) updateJoysticks(in);

        // The cursor's auto-hide joins here with the cursor.

        for (WindowRecord& w : e.windows.windows) {
            platform::WindowInfo info;
            // A minimised window loses active here, which updatePauseState and the next pollInput
            // then see.
            if (w.platformId && e.platform->windowInfo(w.platformId, info) && info.state == platform::ShowState::Minimised)
                w.active = false;
        }
    }
    // Called after the lock is released, since updatePauseState takes the lock itself.
    updatePauseState();

    PendingDrag drag;
    {
        std::lock_guard lock(e.lock);
        // The pending drag is taken and cleared under the lock, then logged outside it.
        drag = std::exchange(e.input.drag, PendingDrag{});
    }
    // The window system has already taken the window where it can drag it.
    if (drag.pending) e.diagnostics.log.drag(drag.window, drag.x, drag.y);
}

void updatePauseState()
{
    Engine& e = engine();
    SchedulerState& s = e.vm.scheduler;
    const bool active = e.windows.windows[0].active;
    e.windows.mainWindowActive = active;
    std::lock_guard lock(e.lock);
    if (e.windows.screen.runInBackground) {
        s.paused = false;
    } else if (!active && !s.paused) {
        s.paused = true;
        s.pausedSince = e.platform->timeMs();
    } else if (active && s.paused) {
        s.paused = false;
        // Resuming shifts the script timers by the time spent paused: a pause from 5000 ms to 8000
        // ms shifts them by 3000.
        shiftScriptTimers(e.platform->timeMs() - s.pausedSince);
    }
}

void handleInputEvent(int index, const platform::Event& ev)
{
    Engine& e = engine();
    InputState& in = e.input;
    using T = platform::EventType;
    switch (ev.type) {
    case T::MouseMove: {
        std::lock_guard lock(e.lock);
        in.clientMouse[static_cast<size_t>(index)] = {ev.x, ev.y};
        in.moved = keyDownBit;
        break;
    }
    case T::ButtonDown: pressButton(index, ev.code, ev.x, ev.y, true); break;
    case T::ButtonUp:
    // Releases only clear held; a latched press survives until updateKeys clears it.
    case T::KeyUp: {
        std::lock_guard lock(e.lock);
        setHeld(in, ev.code, false);
        break;
    }
    case T::Wheel: {
        std::lock_guard lock(e.lock);
        // Wheel steps add up until updateKeys reads and clears them.
        in.wheelDelta += ev.code;
        break;
    }
    case T::KeyDown: {
        std::lock_guard lock(e.lock);
        if (ev.code < 1 || ev.code > 255) break;
        setHeld(in, ev.code, true);
        // Sided modifiers report their common code: 161 gives 16.
        in.lastKey = reportedKey(ev.code);
        break;
    }
    case T::Drop: receiveDrop(index, ev.files); break;
    case T::Gesture: receiveGesture(index, ev); break;
    default: break;
    }
}

bool dragMaskHit(int index, int x, int y)
{
    Engine& e = engine();
    std::lock_guard lock(e.lock);
    const WindowRecord& w = e.windows.windows[static_cast<size_t>(index)];
    const TreeNode* mask = w.dragMask.get();
    const LayerRecord* r = layerRecord(mask);
    // No mask, a node without a record, or an empty image means no drag.
    if (!r || r->image.empty()) return false;
    const LogicalPoint p = logicalPoint(index, x, y);
    if (p.x < 0 || p.y < 0 || p.x >= w.width || p.y >= w.height) return false;
    // The layer's place in the window: its position and its sets'.
    int64_t left = 0, top = 0;
    // The offsets of the mask and of each ancestor with a record are summed; the root, which has
    // no parent, is not added.
    for (const TreeNode* n = mask; n && n->parent; n = n->parent)
        if (const LayerRecord* a = layerRecord(n)) left += a->x, top += a->y;
    const int64_t px = p.x - left, py = p.y - top;
    if (px < 0 || py < 0 || px >= r->image.width() || py >= r->image.height()) return false;
    const uint32_t pixel = r->image.pixels()[static_cast<size_t>(py) * static_cast<size_t>(r->image.width()) + static_cast<size_t>(px)];
    // Only the low 24 bits are tested; the top byte is ignored.
    if ((pixel & 0xFFFFFFu) == 0) return false;
    // The client position, not the logical one, is kept and later logged by updateKeys.
    e.input.drag = {true, index, x, y};
    return true;
}

void setDragMask(int index, const std::string& path)
{
    Engine& e = engine();
    WindowRecord& w = e.windows.windows[static_cast<size_t>(index)];
    auto& layers = e.trees.layers;
    std::string resolved;
    // A path that does not resolve leaves the window with no drag mask.
    TreeNode* node = resolvePath(resolved, path, layers.currentPath) < 0 ? nullptr
                                                                          : findNode(layers.root.get(), resolved, FindMode::Either);
    {
        std::lock_guard lock(e.lock);
        w.dragMask = node;
    }
    // Without a platform window only the mask is stored; with no node the test passed on stays
    // empty.
    if (!w.platformId) return;
    platform::DragTest test;
    if (node) test = [index](int x, int y) { return systemDragTest(index, x, y); };
    e.platform->setDragTest(w.platformId, std::move(test));
}

std::vector<std::string> droppedFiles()
{
    Engine& e = engine();
    std::lock_guard lock(e.lock);
    // Returns a copy made under the lock.
    return e.input.droppedFiles;
}

int32_t inputSwitchesHandler()
{
    if (fetchArguments(slotInputSwitches) != 0) return -1;
    Engine& e = engine();
    InputSwitches& s = e.input.switches;
    auto lowByte = [](size_t p) { return static_cast<uint8_t>(argumentAt(p).value); };
    // A zero slot means the argument was not given, and that switch stays unchanged; only the low
    // byte of each value is kept.
    if (size_t p = argumentSlot(0)) s.keyboard = lowByte(p);
    if (size_t p = argumentSlot(1)) s.joystick = lowByte(p);
    if (size_t p = argumentSlot(2)) {
        const uint8_t mouse = lowByte(p);
        // Switching the mouse off hides the cursor; switching it on shows it.
        if (s.mouse && !mouse) {
            s.cursorHidden = true;
            e.platform->showCursor(false);
        } else if (!s.mouse && mouse) {
            s.cursorHidden = false;
            e.platform->showCursor(true);
        }
        s.mouse = mouse;
    }
    return 0;
}

int keyOfSystemValue(uint32_t number, int64_t e, bool& presses)
{
    // Numbers from 281 up read press counts, those below read frame counts.
    presses = number >= 281;
    // 144 takes the key code from e directly, valid from 1 to keyCount - 1.
    if (number == 144) return e >= 1 && e < keyCount ? static_cast<int>(e) : -1;
    if (number == 409 || number > 414) return -1;
    // The presses values lie 134 above their frames values.
    if (presses) number -= 134;
    // Example: 300 reads presses, becomes 166, and maps through keyMap[19].
    if (number >= 147 && number <= 275) return engine().script.commands.keyMap[number - 147];
    if (number >= 276 && number <= 279)
        return e >= 0 && e < platform::maxPads ? joystickKey(static_cast<int>(e), static_cast<int>(number - 276)) : -1;
    // 280 selects button e % 32 of pad e / 32: e = 37 is button 5 of pad 1, key 9.
    if (number == 280 && e >= 0 && e < 32 * platform::maxPads)
        return joystickKey(static_cast<int>(e / 32), 4 + static_cast<int>(e % 32));
    return -1;
}

int64_t inputSystemValue(uint32_t number, int64_t e)
{
    Engine& en = engine();
    std::lock_guard lock(en.lock);
    const auto& ws = en.windows.windows;
    // 133 and 134 are both window 0's x, 138 and 139 its y.
    if (number >= 133 && number <= 137) return ws[number <= 134 ? 0 : number - 134].mouseX;
    if (number >= 138 && number <= 142) return ws[number <= 139 ? 0 : number - 139].mouseY;
    if (number == 145) return en.input.lastKey;
    if (number == 146) return en.input.lastButton;
    bool presses = false;
    const int k = keyOfSystemValue(number, e, presses);
    // Numbers with no key read 0.
    if (k < 0) return 0;
    return presses ? en.input.keys.presses[static_cast<size_t>(k)] : en.input.keys.frames[static_cast<size_t>(k)];
}

void setInputSystemValue(uint32_t number, int64_t e, uint8_t op, int64_t operand)
{
    Engine& en = engine();
    std::lock_guard lock(en.lock);
    InputState& in = en.input;
    if (number == 145 || number == 146) {
        integerOperator(op, number == 145 ? in.lastKey : in.lastButton, operand);
        return;
    }
    bool presses = false;
    const int k = keyOfSystemValue(number, e, presses);
    if (k < 0) return;
    if (presses) {
        integerOperator(op, in.keys.presses[static_cast<size_t>(k)], operand);
        return;
    }
    // Frames are changed on a copy and written back through setKeyFrames, while press counts are
    // changed in place.
    int64_t frames = in.keys.frames[static_cast<size_t>(k)];
    integerOperator(op, frames, operand);
    setKeyFrames(in.keys, k, frames);
}

}  // namespace kv
