// The output device, the command queue and the sound thread with its tick.
#include "core/bytes.h"
#include "core/engine.h"
#include "core/text.h"
#include "sound/sound.h"
#include "sound/wav.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kv {

namespace {

// Runs the sound side of the engine: a thread that, under the engine lock, wakes every 3 or 20 ms
// to run queued operations, step fades, track play positions and refill stream buffers, and
// handlers that put operations into a ring and wait for them. Start-up goes initSound for the
// device, then startSound, which fills the queue and operation table, starts the thread and makes
// the ROOT channel. stopSound sets the quit flag, joins the thread, shows the error that ended it,
// closes the device and writes the headless capture. Entries are marked done and opDone is
// notified so that waitSoundOp can return.
constexpr const char* deviceErrorCaption = "サウンド初期化エラー";
constexpr const char* threadErrorCaption = "DEBUG Message";
constexpr const char* rootChannelPath = "S0/ROOT";

// Pairs a sound-thread error number (the thread's negative result, negated) with its message
// format.
struct ErrorText {
    int number;
    const char* text;
};

constexpr const char* noBuffer = "エラー番号：%d\n\nサウンドバッファがありませんでした。";
constexpr const char* playError = "エラー番号：%d\n\nサウンド再生エラーです。";
constexpr const char* positionError = "エラー番号：%d\n\nサウンド再生位置取得エラーです。";
constexpr const char* oggOpenError = "エラー番号：%d\n\noggファイルを正しく開けませんでした。";
constexpr const char* oggSeekError = "エラー番号：%d\n\noggファイルをシークできませんでした。";
constexpr const char* bufferError = "エラー番号：%d\n\nDirectSoundバッファエラーです。";
constexpr const char* bufferMemory = "エラー番号：%d\n\nDirectSoundバッファが確保できませんでした。";
constexpr const char* decodeError = "エラー番号：%d\n\noggデコードエラーです。";

// soundErrorText scans the whole table and keeps the last match; numbers not listed fall back to
// internalError.
constexpr ErrorText threadErrorTexts[] = {
    {1, noBuffer}, {310, noBuffer}, {330, noBuffer}, {410, noBuffer}, {430, noBuffer}, {1010, noBuffer},
    {110, playError}, {120, playError}, {440, playError},
    {320, positionError}, {340, positionError}, {420, positionError},
    {1020, "エラー番号：%d\n\nファイルが開けませんでした。"},
    {1030, "エラー番号：%d\n\noggファイルとして正しく認識できませんでした。"},
    {1040, "エラー番号：%d\n\nシークできないoggファイルでした。"},
    {1045, "複数曲連結OGGには対応していません。"},
    {1050, "エラー番号：%d\n\noggファイルの詳細を取得できませんでした。"},
    {1060, bufferError}, {1080, bufferError},
    {1070, bufferMemory}, {1090, bufferMemory},
    {1120, "エラー番号：%d\n\nDirectSoundバッファ作成エラーです。"},
    {2010, oggOpenError}, {3010, oggOpenError},
    {2020, oggSeekError}, {3020, oggSeekError},
    {3030, "エラー番号：%d\n\nサウンドバッファに書き込みできませんでした。"},
    {90001, decodeError}, {90002, decodeError},
};

constexpr const char* internalError =
    "エラー番号：%d\n\nサウンド関係で内部エラーが発生しました。処理を停止します。\n\n"
    "このエラーが発生した場合、宜しければエラー番号と一緒に\nシステム制作者までご報告いただけますと非常に助かります。";

// Every node of the sound tree with a channel record, sets before their members.
template <typename Visit>
int forEachChannel(TreeNode* node, Visit visit)
{
    // The node's own visit comes before its children, and the first negative result stops the walk
    // and is returned.
    if (SoundChannel* c = soundChannelOf(node))
        if (int r = visit(node, *c); r < 0) return r;
    for (TreeNode* child = node->firstChild; child; child = child->nextSibling)
        if (int r = forEachChannel(child, visit); r < 0) return r;
    return 0;
}

// Without a device the mixer still plays, into nothing, so that sounds move
// on and end on the engine's clock.
void playIntoNothing(uint32_t now)
{
    SoundState& s = engine().sound;
    // The unsigned subtraction survives the millisecond clock wrapping; at a rate of 44100, 10 ms
    // gives 441 frames, rendered in chunks of at most 1024 stereo frames.
    const auto ms = static_cast<uint32_t>(now - s.silentUntil);
    s.silentUntil = now;
    uint64_t frames = uint64_t{ms} * s.mixer.deviceRate() / 1000;
    std::vector<int16_t> nothing(2048);
    while (frames > 0) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(frames, nothing.size() / 2));
        s.mixer.render(std::span(nothing).first(n * 2));
        frames -= n;
    }
}

// Background muting: with runInBackground set only the engine's pause
// mutes; without it, window 0 losing the focus does too.
bool backgroundMuted()
{
    Engine& e = engine();
    const SchedulerState& vm = e.vm.scheduler;
    return vm.paused || (!e.windows.screen.runInBackground && !e.windows.mainWindowActive);
}

int runQueue()
{
    SoundState& s = engine().sound;
    SoundCommandQueue& q = s.queue;
    // Entries run strictly in order: a 0 result leaves the entry at readIndex, so everything
    // queued behind it waits for the next tick.
    while (q.readIndex != q.writeIndex) {
        SoundQueueEntry& entry = q.entries[q.readIndex];
        TreeNode* node = entry.node.get();
        int r = 1;
        // An entry whose node went, or has no record, or an unknown
        // operation is done at once.
        if (node && soundChannelOf(node) && entry.op >= OpLoad && entry.op <= OpUnload)
            r = s.ops[entry.op](entry, node);
        if (r < 0) return r;
        if (r == 0) break;
        // The node reference is dropped so the ring slot no longer keeps the node; the notify
        // wakes every waitSoundOp waiter.
        entry.done = true;
        entry.node = nullptr;
        q.readIndex = (q.readIndex + 1) % soundQueueSize;
        s.opDone.notify_all();
    }
    return 0;
}

// One fade step; a finished fade-out stops the sound.
void stepFade(SoundChannel& c, uint32_t now, uint32_t sinceLastTick)
{
    if (c.state != StateFadingIn && c.state != StateFadingOut) return;
    if (c.pauseTime != 0 || engine().sound.muted) {
        // Moving the start forward by the tick's elapsed time keeps the fade's elapsed time
        // frozen.
        c.fadeStart += sinceLastTick;  // fades stand still while paused
        return;
    }
    int64_t v = c.fadeTo;
    if (c.fadeTime > 0 && c.fadeStep != 0) {
        // fadeStep is per ms times 1024: a 1 s fade from 0 to 256 has a step of 262, so after 500
        // ms v is 500 * 262 / 1024 = 127; overshooting the target, or a zero time or step, lands
        // exactly on fadeTo.
        v = static_cast<int64_t>(static_cast<uint32_t>(now - c.fadeStart)) * c.fadeStep / 1024 + c.fadeFrom;
        if ((c.fadeStep > 0 && v >= c.fadeTo) || (c.fadeStep < 0 && v <= c.fadeTo)) v = c.fadeTo;
    }
    c.fadeDone = v == c.fadeTo;
    c.volume = static_cast<int32_t>(std::clamp<int64_t>(v, 0, 256));
    if (!c.fadeDone) return;
    c.fadeDone = 0;
    if (c.state == StateFadingIn) {
        c.state = StatePlaying;
        return;
    }
    // A finished fade-out leaves the volumes at full and the fade reset before releasing the
    // sound, which empties the channel.
    c.volume = c.setVolume = c.fadeTo = 256;
    c.fadeFrom = 0;
    releaseSound(c);
}

int tick(uint32_t now)
{
    Engine& e = engine();
    SoundState& s = e.sound;
    TreeNode* root = e.trees.sounds.root.get();
    if (!s.deviceOpen) playIntoNothing(now);
    const bool mute = backgroundMuted();
    // Pauses are reapplied only when the muting changes, not on every tick.
    if (mute != s.muted) {
        s.muted = mute;
        if (int r = updatePauses(root); r < 0) return r;
    }
    // Operations run before the channel pass, so a play or stop queued since the last tick takes
    // effect in this one.
    if (int r = runQueue(); r < 0) return r;
    const auto sinceLastTick = static_cast<uint32_t>(now - s.lastTick);
    s.lastTick = now;
    return forEachChannel(root, [&](TreeNode* node, SoundChannel& c) {
        stepFade(c, now, sinceLastTick);
        // trackPosition can end the sound, so the state is checked again before refilling.
        if (c.state >= StateFadingIn && c.pauseTime == 0 && !s.muted) {
            if (int r = trackPosition(c); r < 0) return r;
            if (c.state >= StateFadingIn)
                if (int r = refillStream(c); r < 0) return r;
        }
        // Volume is applied every tick to every record, even paused or stopped ones.
        applyVolume(node);
        return 0;
    });
}

void soundThreadMain()
{
    Engine& e = engine();
    SoundState& s = e.sound;
    // The lock is held through each whole tick and given up only while waiting.
    std::unique_lock lock(e.lock);
    s.lastTick = e.platform->timeMs();
    while (!e.core.quitRequested) {
        const uint32_t now = e.platform->timeMs();
        // An error stores its number, marks the run failed and asks the whole engine to quit.
        if (int r = tick(now); r < 0) {
            s.threadError = r;
            e.core.failed = true;
            e.core.quitRequested = true;
            break;
        }
        const bool queued = s.queue.readIndex != s.queue.writeIndex;
        platform::ClockWaiter* waiter = s.waiter.get();
        lock.unlock();
        // Entries still waiting (an operation returned 0) get a 3 ms retry; otherwise 20 ms, and
        // queueSoundOp wakes the waiter early.
        waiter->waitUntil(now + (queued ? 3 : 20));
        lock.lock();
    }
    // Every channel is released before threadEnded is set and waiters are notified.
    forEachChannel(e.trees.sounds.root.get(), [](TreeNode*, SoundChannel& c) {
        releaseSound(c);
        return 0;
    });
    s.threadEnded = true;
    // Resetting the waiter under the lock makes queueSoundOp and stopSound see null and skip the
    // wake.
    s.waiter.reset();
    s.opDone.notify_all();
}

// The headless run's mix as a WAV file, when --capture-audio asked for it.
void writeAudioCapture()
{
    Engine& e = engine();
    const std::string& path = e.options.audioCapturePath;
    if (path.empty()) return;
    // The headless samples are interleaved stereo 16-bit and are written as a 44100 Hz WAV.
    const std::vector<int16_t> samples = platform::headlessAudio(*e.platform);
    std::vector<uint8_t> pcm(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) writeLE16(pcm.data() + 2 * i, static_cast<uint16_t>(samples[i]));
    const std::vector<uint8_t> wav = encodeWav(2, 44100, 16, pcm);
    std::string error;
    if (!platform::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()), error)) {
        std::fprintf(stderr, "kvengine: cannot write %s: %s\n", path.c_str(), error.c_str());
        e.core.failed = true;
    }
}

}  // namespace

std::string soundErrorText(int number)
{
    const char* text = internalError;
    for (const ErrorText& t : threadErrorTexts)
        if (t.number == number) text = t.text;
    return formatText(sjis(text), formatArgs(number));
}

int initSound()
{
    SoundState& s = engine().sound;
    platform::AudioDevice device;
    Mixer& mixer = s.mixer;
    // The device pulls its frames straight from the mixer through this callback.
    const platform::AudioOpen result =
        engine().platform->openAudio([&mixer](std::span<int16_t> frames) { mixer.render(frames); }, device);
    const char* text = nullptr;
    switch (result) {
    case platform::AudioOpen::Ok:
        mixer.setDevice(device.rate, device.periodFrames);
        s.deviceOpen = true;
        return 1;
    case platform::AudioOpen::NoDevice:
        text = "利用可能なサウンドドライバが存在しませんでした。起動にはサウンド機能が正常に動作している必要があります。";
        break;
    case platform::AudioOpen::Busy:
        text = "サウンドリソースが使用中でした。他の音楽プレーヤー等、起動、常駐しているソフトがあれば終了させてください。";
        break;
    case platform::AudioOpen::NoMemory: text = "メモリ不足です。"; break;
    }
    // On failure deviceOpen stays false, so the sound thread renders into nothing on the engine's
    // clock.
    messageBox(sjis(deviceErrorCaption), sjis(text));
    return 0;
}

void initSoundQueue()
{
    SoundState& s = engine().sound;
    std::lock_guard lock(engine().lock);
    // Until this runs the entries are empty and queueSoundOp treats the queue as full.
    s.queue.entries.assign(soundQueueSize, SoundQueueEntry{});
    s.queue.readIndex = s.queue.writeIndex = 0;
    fillOperationTable(s.ops);
}

void startSoundThread()
{
    Engine& e = engine();
    SoundState& s = e.sound;
    // Nothing starts without a sound tree root, and a second call does nothing.
    if (s.threadStarted || !e.trees.sounds.root) return;
    // Starting silentUntil at now keeps the first playIntoNothing from rendering the whole time
    // since the clock's zero.
    s.silentUntil = e.platform->timeMs();
    s.waiter = e.platform->createWaiter();
    s.threadEnded = false;
    s.threadStarted = true;
    // The new thread is given the engine pointer before it runs soundThreadMain.
    s.thread = std::thread([owner = &e] {
        threadEngine = owner;
        soundThreadMain();
    });
}

int startSound()
{
    Engine& e = engine();
    initSoundQueue();
    startSoundThread();
    if (!e.sound.soundEnabled) return 0;
    std::lock_guard lock(e.lock);
    // The ROOT channel gets silentChannelOrder, so it plays the built-in half second of silence.
    TreeNode* root = createNode(e.trees.sounds.root.get(), rootChannelPath, LeafNode, silentChannelOrder);
    return root && newChannelRecord(root) ? 0 : -1;
}

void stopSound()
{
    Engine& e = engine();
    SoundState& s = e.sound;
    if (s.thread.joinable()) {
        {
            // The quit flag is set and the waiter woken under the lock; the join happens outside
            // it because the thread needs the lock to finish.
            std::lock_guard lock(e.lock);
            e.core.quitRequested = true;
            if (s.waiter) s.waiter->wake();
        }
        s.thread.join();
    }
    if (s.threadError != 0) {
        // The stored error is negative; its positive number picks the message.
        const int number = -s.threadError;
        s.threadError = 0;
        messageBox(threadErrorCaption, soundErrorText(number));
    }
    if (s.deviceOpen) {
        e.platform->closeAudio();
        s.deviceOpen = false;
    }
    writeAudioCapture();
}

int queueSoundOp(TreeNode* node, uint8_t op, int32_t parameter, std::string_view fileName)
{
    Engine& e = engine();
    SoundCommandQueue& q = e.sound.queue;
    int index = -1;
    {
        std::lock_guard lock(e.lock);
        // The ring is full when the next write slot would reach readIndex, leaving at most 1023
        // waiting entries.
        const uint32_t next = (q.writeIndex + 1) % soundQueueSize;
        if (!q.entries.empty() && next != q.readIndex) {
            SoundQueueEntry& entry = q.entries[q.writeIndex];
            entry.node = node;
            entry.op = op;
            entry.fileName = std::string(fileName);
            // The file name is held to 255 characters.
            cutAt(entry.fileName, soundFileNameLimit);
            entry.parameter = parameter;
            entry.done = false;
            index = static_cast<int>(q.writeIndex);
            q.writeIndex = next;
            if (e.sound.waiter) e.sound.waiter->wake();
        }
    }
    // The queue is full: this operation is lost, the run goes on.
    if (index < 0) reportErrorNoArgs(110200, 0);
    return index;
}

void waitSoundOp(int entry)
{
    Engine& e = engine();
    SoundState& s = e.sound;
    // A -1 from a full queue, or any index outside the ring, returns at once.
    if (entry < 0 || static_cast<size_t>(entry) >= s.queue.entries.size()) return;
    // Besides the entry being done, an ended or never-started thread or a quit request ends the
    // wait, so a handler never hangs on a thread that will not run.
    auto finished = [&] { return s.queue.entries[static_cast<size_t>(entry)].done || s.threadEnded || !s.threadStarted || e.core.quitRequested; };
    for (;;) {
        {
            std::unique_lock lock(e.lock);
            // Each round waits at most 1 ms under the lock before yielding.
            if (s.opDone.wait_for(lock, std::chrono::milliseconds(1), finished)) return;
        }
        // The headless clock lets the sound thread finish what it was woken
        // for; an operation tried again waits for the next tick's time.
        e.platform->sleepMs(0);
        {
            std::lock_guard lock(e.lock);
            if (finished()) return;
        }
        e.platform->sleepMs(1);
    }
}

}  // namespace kv
