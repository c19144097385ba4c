// Sound channels, the command queue and the sound thread. Script commands
// put operations into the queue; the sound thread takes them out, runs
// fades, tracks play positions and loops, refills the stream buffers and
// pauses everything while the game is in the background. Channel fields,
// the queue and the sound tree change only under the engine lock.
#pragma once

#include "platform/platform.h"
#include "sound/mixer.h"
#include "sound/ogg.h"
#include "tree/tree.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kv {

enum SoundFormat : uint8_t { FormatNone = 0, FormatOgg = 1, FormatWav = 2 };
enum DecoderKind : uint8_t { DecoderWavInPlace = 0, DecoderOgg = 1, DecoderWavConverted = 2 };
// 0 empty, 1 loaded and stopped, 2 playing (fading in), 3 playing, 4 fading out to stop.
enum ChannelState : uint8_t { StateEmpty = 0, StateLoaded = 1, StateFadingIn = 2, StatePlaying = 3, StateFadingOut = 4 };

// The channel whose node has this order plays a built-in half second of
// silence instead of reading a file.
constexpr int64_t silentChannelOrder = 999999999;

// The payload of a sound-tree node: a channel (a leaf) or a group (a set,
// whose volume and enabled switch multiply into its members). Times in ms,
// volumes 0..256 with 256 = 100 %, pan and frequency 0..512 with 256 the
// centre and the file's own rate.
struct SoundChannel final : NodePayload {
    std::string fileName;
    uint8_t format = FormatNone;
    uint8_t enabled = 1;
    uint8_t decoderKind = DecoderWavInPlace;
    uint8_t state = StateEmpty;
    uint8_t paused = 0;  // paused by a script
    int32_t loopCountLimit = 0;  // passes to play; 0 endless
    int32_t passesDone = 0;
    int32_t decoderPassesLeft = 0;
    int64_t playedBytes = 0;  // position heard in the current pass, in bytes of the file
    int64_t length = 0;       // ms
    int32_t startPosition = 0, loopStart = 0, loopEnd = 0;
    uint32_t pauseTime = 0;  // when the buffer was let go for a pause; 0 while it plays
    int32_t restartOverride = 0, endOverride = 0;
    int32_t pan = 256, frequency = 256;
    int32_t volume = 256, fadeFrom = 0, fadeTo = 256, setVolume = 256, fadeTime = 0;
    int64_t fadeStep = 0;  // volume change per ms x 1024
    uint32_t fadeStart = 0;
    uint32_t fadeDone = 0;

    // The stream: the file held whole, and where its PCM lies in it (a
    // converted file's image is the PCM itself).
    std::vector<uint8_t> fileImage;
    // An Ogg stream's decoder over fileImage, open from the load to the
    // release so that a refill costs only its decoding.
    std::unique_ptr<OggStream> ogg;
    size_t pcmOffset = 0;
    int64_t pcmSize = 0;
    std::vector<uint8_t> staging;  // half a buffer + 4096
    std::vector<uint8_t> carry;    // 4096
    int32_t carryLength = 0;
    int32_t writeOffset = 0;
    uint8_t nextHalf = 1;  // 1: the second half is filled next, 2: the first
    uint32_t lastCursor = 0;
    int64_t decodedBytes = 0;     // produced since the start of the current pass
    int64_t decoderPosition = 0;  // WAV: byte offset into the PCM; Ogg: the sample decoding goes on from
    int64_t silenceGap = 0;       // bytes of silence before the sound
    int64_t passStart = 0;        // decodedBytes where the current pass began
    bool decoderFinished = false;  // the last pass is decoded; silence follows
    int64_t bytesPerSecond = 0;
    std::unique_ptr<VirtualSoundBuffer> buffer;
    int32_t bufferBytes = 0;
    BufferFormat waveFormat;
};

enum SoundOp : uint8_t {
    OpLoad = 1, OpPlay, OpPause, OpStop, OpSetVolume, OpSetFadeTarget, OpSetLoopCount, OpSetLoopEnd,
    OpSetStartPosition, OpSetLoopStart, OpSetPan, OpSetFrequency, OpCheck, OpUnload
};

constexpr uint32_t soundQueueSize = 1024;
constexpr size_t soundFileNameLimit = 255;

struct SoundQueueEntry {
    NodeRef node;  // null once the node is freed
    uint8_t op = 0;
    std::string fileName;
    int32_t parameter = 0;
    bool done = false;
};

// A ring: the sound thread reads from readIndex, handlers write at
// writeIndex. One slot stays free, so 1023 operations can wait.
struct SoundCommandQueue {
    std::vector<SoundQueueEntry> entries;
    uint32_t readIndex = 0, writeIndex = 0;
};

// An operation: positive when done, 0 to be tried again on the next tick,
// negative to end the sound thread with that error.
using SoundOpHandler = int (*)(SoundQueueEntry& entry, TreeNode* node);

struct SoundState {
    Mixer mixer;
    bool soundEnabled = false;  // the settings asked for a device
    bool deviceOpen = false;    // the platform device pulls from the mixer
    // Without a device the mixer is still run, its output thrown away, up
    // to this time: sounds play and end on the engine's clock.
    uint32_t silentUntil = 0;

    SoundCommandQueue queue;
    std::array<SoundOpHandler, 15> ops{};
    bool muted = false;  // everything paused while the game is in the background
    uint32_t lastTick = 0;

    std::thread thread;
    bool threadStarted = false;
    bool threadEnded = false;  // under the engine lock
    std::unique_ptr<platform::ClockWaiter> waiter;
    std::condition_variable_any opDone;
    // The error that ended the thread (negative), shown once it has ended.
    int threadError = 0;
    // Every refill opens the Ogg stream afresh at the decoder's sample
    // instead of going on with the open decoder: the same PCM at the cost of
    // a parse of the headers per refill, kept to show that it is the same.
    bool reopenOggEachRefill = false;
};

// The channel record of a node, or null.
SoundChannel* soundChannelOf(const TreeNode* node);
// Gives the node a fresh channel record; null after reporting 100010.
SoundChannel* newChannelRecord(TreeNode* node);

// Opens the output device: 1 on success, 0 after the failure's message.
int initSound();
void initSoundQueue();
void startSoundThread();
// The sound side of start-up after the script data: the queue, the thread
// and, with sound enabled, the channel "ROOT". 0, or -1 when ROOT cannot be made.
int startSound();
// Waits for the sound thread to end (the quit flag ends it), shows the
// error that ended it, and closes the device.
void stopSound();

// Queues an operation; the entry's index, or -1 when the queue is full
// (110200 is reported). Wakes the sound thread.
int queueSoundOp(TreeNode* node, uint8_t op, int32_t parameter, std::string_view fileName = {});
// Waits until the entry is done, the sound thread has ended or the engine
// quits. Called without the engine lock, which the sound thread needs.
void waitSoundOp(int entry);

// The "DEBUG Message" text of a sound-thread error (a positive number).
std::string soundErrorText(int number);

// Pieces of the thread's work, under the engine lock.
// The effective volume: the channel's scaled by every group above it.
int32_t effectiveVolume(const TreeNode* node);
void applyVolume(TreeNode* node);
void applyPan(SoundChannel& c);
void applyFrequency(SoundChannel& c);
// Lets go of the buffer for a pause, keeping the file; and back.
void pauseChannel(SoundChannel& c, uint32_t now);
int resumeChannel(TreeNode* node);
// Lets go of the buffer and what fills it; the file stays.
void releaseBuffer(SoundChannel& c);
// Stops and releases the sound, the file too; state 0.
void releaseSound(SoundChannel& c);
// Pauses or resumes every channel in the subtree as the pause flags and
// the background muting say; a negative error ends the thread.
int updatePauses(TreeNode* node);
void fillOperationTable(std::array<SoundOpHandler, 15>& ops);

// The stream.
int loadSoundFile(TreeNode* node);
// Opens the file image in c.fileImage with its format's opener and makes the
// buffer (a built-in image is always WAV): 0 or a negative error.
int openSoundImage(SoundChannel& c, bool builtin);
int createStreamBuffer(SoundChannel& c, uint16_t channels, uint32_t rate, uint32_t bytesPerSecond, uint16_t blockAlign,
                       uint16_t bits);
// Places the stream at a position in ms (held below the length; a negative
// one is that much silence first) or in bytes of PCM: 0, or -2020 (ms) and
// -3020 (bytes) when an Ogg stream cannot be sought there.
int seekStream(SoundChannel& c, int64_t ms);
int seekStreamBytes(SoundChannel& c, int64_t bytes);
int refillHalf(SoundChannel& c);
// The sound thread's refill: the half the play cursor has left.
int refillStream(SoundChannel& c);
// Adds what the buffer played since the last look to playedBytes.
void countPlayedBytes(SoundChannel& c);
int trackPosition(SoundChannel& c);
// Fills the first half and starts the buffer from where the stream was sought.
int startPlayback(TreeNode* node);

}  // namespace kv
