// The engine's only door to the operating system. Everything that needs a
// system call, SDL or another system header goes through this file; the
// engine itself sees plain C++ types and Shift-JIS texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::platform {

// ---------------------------------------------------------------- texts
// Engine texts are Shift-JIS (CP932); the system speaks UTF-8. Characters
// that have no counterpart become '?'.
std::string sjisToUtf8(std::string_view sjis);
std::string utf8ToSjis(std::string_view utf8);

// The engine lock: one process-wide recursive lock that guards the state
// shared between the window thread, the frame thread and the sound thread.
using EngineLock = std::recursive_mutex;

// ---------------------------------------------------------------- process
std::string executablePath();          // real path of the running executable
std::string appDataFolder();           // XDG data folder, no trailing '/'
std::string documentsFolder();         // XDG documents folder, no trailing '/'
std::string absolutePath(std::string_view path);
bool setCurrentFolder(std::string_view path);
bool isRegularFile(std::string_view path);
bool isFolder(std::string_view path);
bool exists(std::string_view path);
// The names in a folder (not "." and ".."); empty when it cannot be listed.
std::vector<std::string> listFolder(std::string_view path);
bool isExecutableFile(std::string_view path);
bool displayAvailable();               // a window system can be reached
// Creates one folder (its parent must exist); an existing folder is fine.
bool createFolder(std::string_view path);
// Creates a uniquely named file with `prefix` in `folder` and removes it
// again; false when the folder does not take new files.
bool canCreateFileIn(std::string_view folder, std::string_view prefix);
// The command (program and fixed arguments) that edits text files: $VISUAL,
// then $EDITOR, then the desktop's default for text/plain. Empty when none.
std::vector<std::string> textEditorCommand();
// Starts a program (looked up in PATH when it holds no '/') with its
// arguments, never through a shell, detached; the new process does not
// inherit the engine's locks. Returns false when it could not be started.
bool startProcess(std::string_view program, const std::vector<std::string>& args);

// Writes `bytes` as the file at `path`: into a new file beside it that is
// renamed over `path` once every byte is on disk, so a reader never sees half
// a file and a failed write leaves nothing behind. On failure `error` says why.
bool writeFileAtomically(std::string_view path, std::string_view bytes, std::string& error);

// The steps of an atomic write, in order: create the new file, its writes
// (of at most 1 MiB each), its fsync, the rename over the old file and the
// folder's fsync. Tests make one fail with an error number.
enum class WriteStep : uint8_t { None, Create, Write, Sync, Rename, FolderSync };
struct WriteFault {
    WriteStep step = WriteStep::None;
    int writeIndex = 0;  // for Write: which write call fails, from 0
    int error = 5;       // the error number it fails with (EIO)
};
struct AtomicWrite {
    WriteFault fault;  // test hook; None in real runs
    // After a failure: the system's error number and its text.
    int errorNumber = 0;
    std::string error;
};
// The same with the folder fsync'd after the rename, so the new name is on
// disk when it returns. A failure at any step leaves the old file as it was
// (it is put back if the rename had replaced it) and no new file. Files of
// an earlier write to `path` that a killed run left behind are removed first.
bool writeFileAtomically(std::string_view path, std::span<const uint8_t> bytes, AtomicWrite& how);

// Process signals. SIGINT and SIGTERM store true into `quit` and are
// remembered; a second SIGINT ends the process at once (exit code 130).
// SIGXFSZ is ignored, so that a file grown past the size limit fails its
// write instead of killing the run.
void installStopSignals(std::atomic<bool>* quit);
// The signal that asked the run to end, 0 when none did.
int stopSignal();

// Keeps freed heap memory in the process instead of handing it back at once:
// a game frees and allocates pictures of megabytes all the time, and memory
// handed back must be faulted in again page by page. Up to 256 MB is kept.
void tuneAllocator();

// Milliseconds since this process began running, on the monotonic clock.
// Its start is taken as the program is loaded, less the CPU time the process
// had used by then (the dynamic linker's work since exec), so the time
// includes loading the program's libraries.
double msSinceProcessStart();

// The processors this process may run on (its affinity mask), at least 1.
uint32_t usableProcessors();

// The version of SDL this program runs with, and the one it was built with.
std::string sdlVersion();

// ---------------------------------------------------------------- fonts
// One installed font family as the system's font configuration reports it.
struct FontFamily {
    struct Name {
        std::string utf8;
        std::string language;  // the name's language ("ja", "en"), empty when not given
    };
    std::vector<Name> names;   // in the order the system gives them
    bool coversJapanese = false;
    enum class Spacing : uint8_t { Unknown, Proportional, Mono, Dual, Charcell } spacing = Spacing::Unknown;
    // The upright regular face, and the upright bold face when the family
    // has one (file empty otherwise).
    std::string regularFile, boldFile;
    int32_t regularIndex = 0, boldIndex = 0;
};
// Every installed family that has a regular or a bold face, in the order
// the system lists them.
std::vector<FontFamily> listFontFamilies();
// A Shift-JIS text of a UTF-8 one, false when some character has no
// Shift-JIS counterpart (or the bytes are not UTF-8).
bool utf8ToSjisExact(std::string_view utf8, std::string& sjis);

// A file opened for reading at any offset.
class File {
public:
    File() = default;
    ~File() { close(); }
    File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool open(std::string_view path);
    // Opens a regular file below a folder, as readFileBeneath does.
    bool openBeneath(std::string_view folder, std::string_view relative);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    uint64_t size() const;
    // Reads exactly `length` bytes at `offset`; false when they are not there.
    bool readAt(uint64_t offset, void* destination, size_t length) const;

private:
    int fd_ = -1;
};

// ---------------------------------------------------------------- files below a folder
// The game's own files are opened only below its folder: `relative` is a
// '/'-separated path inside `folder` ("" is the folder itself). Symbolic
// links are followed while they stay inside the folder, absolute ones that
// point back in included; a path that would lead out of it counts as
// missing. openat2 with RESOLVE_BENEATH keeps the walk inside where the
// kernel has it; otherwise, and for links it refuses, the real path of what
// was opened is compared with the folder's.
enum class EntryKind { Missing, File, Folder, Other };
EntryKind entryKindBeneath(std::string_view folder, std::string_view relative);
// The names in a folder below `folder` (not "." and ".."); empty when it
// cannot be listed.
std::vector<std::string> listFolderBeneath(std::string_view folder, std::string_view relative);

enum class ReadResult { Ok, OpenFailed, TooLarge, NoMemory, ShortRead };
// Reads a regular file below `folder`, whole or its first `limit` bytes,
// with one allocation. Anything but a regular file (a FIFO, a device) is
// OpenFailed and never waited for. 2 GiB or more to read is TooLarge.
ReadResult readFileBeneath(std::string_view folder, std::string_view relative, std::vector<uint8_t>& out,
                           uint64_t limit = UINT64_MAX);
// For the tests: false takes the real-path comparison even where the kernel
// has openat2.
void allowOpenat2(bool allowed);

enum class WriteResult { Ok, LinkInTheWay, Failed };
// Creates or replaces the file `relative` below `folder`, making its
// folders, without following any symbolic link below `folder`: a link met on
// the way (a folder or the file itself) is LinkInTheWay and nothing is
// written through it. ".." is Failed.
WriteResult writeFileBelow(std::string_view folder, std::string_view relative, const std::vector<uint8_t>& data);

// ---------------------------------------------------------------- locks
// A named lock that only one process holds at a time; it is released when
// the object dies or the process ends. Lock files live in $XDG_RUNTIME_DIR,
// or in $TMPDIR/kv-runtime-UID (/tmp by default) when that is missing or
// takes no file; the fallback is used only when it is a folder of this
// user's alone (not a link, mode 0700). A lock file left by a killed run is
// taken over.
class NamedLock {
public:
    enum class Result { Created, Exists, Failed };
    NamedLock() = default;
    ~NamedLock();
    NamedLock(NamedLock&& other) noexcept;
    NamedLock& operator=(NamedLock&& other) noexcept;
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Failed carries its reason in error().
    Result acquire(std::string_view name);
    // Releases the lock and removes its file.
    void release();
    bool held() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string path_;
    std::string error_;
};

// The running instance listens under its instance name; a second start asks
// it to come to the front.
class ActivationListener {
public:
    ActivationListener() = default;
    ~ActivationListener();
    ActivationListener(const ActivationListener&) = delete;
    ActivationListener& operator=(const ActivationListener&) = delete;
    bool listen(std::string_view name);
    void close();
    // True once for every request that arrived since the last call.
    bool takeRequest();

private:
    int fd_ = -1;
};
// Asks the instance listening under `name`; false when none answers.
bool requestActivation(std::string_view name);

// ---------------------------------------------------------------- libraries
class Library {
public:
    Library() = default;
    ~Library();
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the shared library at `path`. On failure errorNumber/errorText
    // describe the system's reason.
    bool open(std::string_view path);
    // Opens a regular file below a folder, as readFileBeneath does.
    bool openBeneath(std::string_view folder, std::string_view relative);
    // Loads a library from its bytes (an anonymous in-memory file).
    bool openFromMemory(std::string_view name, const std::vector<uint8_t>& bytes);
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;
    int errorNumber() const { return errorNumber_; }
    const std::string& errorText() const { return errorText_; }

private:
    void* handle_ = nullptr;
    int memoryFile_ = -1;  // kept open while loaded: its path names the library
    int errorNumber_ = 0;
    std::string errorText_;
};

// A PNG file of width x height BGRA pixels (rows top first, no padding):
// 8-bit RGBA, or RGB when `alpha` is false. Empty when libpng fails.
std::vector<uint8_t> encodePng(std::span<const uint32_t> pixels, int width, int height, bool alpha = true);

// ---------------------------------------------------------------- display
struct DesktopInfo {
    int width = 0;
    int height = 0;
    int bits = 32;
    int refresh = 60;
};

// A rectangle on the screen or in a client area: left, top and a size.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct DisplayMode {
    int width = 0, height = 0, bits = 32, refresh = 60;
    bool operator==(const DisplayMode&) const = default;
};

struct Monitor {
    ScreenRect bounds;    // the whole monitor in desktop coordinates
    ScreenRect workArea;  // without panels and docks
    std::string name;     // the display's name, UTF-8
};

// The decoration the window system puts around a client area.
struct FrameExtents {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};

using WindowId = int;  // 0 is no window

struct WindowDesc {
    std::string title;  // Shift-JIS
    int width = 0;      // client size
    int height = 0;
    bool framed = true;
    bool resizable = false;
    bool visible = false;
    bool topmost = false;
    std::optional<std::pair<int, int>> position;  // outer top-left; centred on the work area when absent
};

enum class ShowState { Normal, Minimised, Maximised };

// What a window is now, as the window system sees it.
struct WindowInfo {
    ScreenRect outer;   // the window with its frame, desktop coordinates
    int clientWidth = 0, clientHeight = 0;
    FrameExtents frame;
    ShowState state = ShowState::Normal;
    bool visible = false;
    bool focused = false;
    bool fullScreen = false;
};

enum class EventType {
    None,
    Quit,         // the session asks the program to end
    Close,        // the close box of `window`
    Exposed,      // part of the client area must be painted again
    FocusGained,
    FocusLost,
    Moved,        // x, y: the new outer top-left
    Resized,      // width, height: the new client size
    Minimised,
    Maximised,
    Restored,
    Shown,
    Hidden,
    MouseMove,   // x, y: the cursor in client coordinates
    ButtonDown,  // code: 1 left, 2 right, 4 middle; x, y as for MouseMove
    ButtonUp,
    Wheel,       // code: notches, above 0 turned away from the user
    KeyDown,     // code: the virtual-key code (left and right Shift, Ctrl, Alt as 160-165)
    KeyUp,
    Drop,        // files: the dropped paths, UTF-8
    Gesture,     // x, y: the fingers' centre in client coordinates; fingers, durationMs, travel
};

struct Event {
    EventType type = EventType::None;
    WindowId window = 0;
    int x = 0, y = 0;           // Moved, MouseMove, ButtonDown, ButtonUp, Gesture
    int width = 0, height = 0;  // Resized
    int code = 0;               // ButtonDown, ButtonUp, Wheel, KeyDown, KeyUp
    std::vector<std::string> files{};  // Drop
    // Gesture: the most fingers down at once, from the first touch to the
    // last lift, and the farthest any finger moved in pixels.
    int fingers = 0;
    uint32_t durationMs = 0;
    int travel = 0;
};

// A game pad as the engine reads it: X and Y from 0 to 65535 with the centre
// at exactly 0x7FFF, and buttons 1 to 32 as bits 0 to 31.
struct PadState {
    uint32_t x = 0x7FFF, y = 0x7FFF;
    uint32_t buttons = 0;
    bool operator==(const PadState&) const = default;
};
constexpr int maxPads = 16;

// Whether a press at a client position of a window starts a caption drag.
using DragTest = std::function<bool(int x, int y)>;

// One present: the rectangle `source` of a BGRA picture (B, G, R, A bytes,
// rows `pitchPixels` apart) copied 1:1 to (destX, destY) of the client area,
// clipped to it. With `blackOutside` the rest of the client area becomes
// black. The window system never scales.
struct PresentRequest {
    const uint32_t* pixels = nullptr;
    int pitchPixels = 0;
    ScreenRect source;
    int destX = 0, destY = 0;
    bool blackOutside = false;
};

// Button sets and answers carry the values the engine's scripts know.
enum class Buttons { Ok = 0, OkCancel = 1, YesNoCancel = 3, YesNo = 4 };
enum class Answer { Ok = 1, Cancel = 2, Yes = 6, No = 7, Edit = 1033, Exit = 1034 };
// The error dialog's Edit button.
enum class EditButton { Absent, Disabled, Enabled };
const char* editButtonName(EditButton edit);
inline constexpr Answer allAnswers[] = {Answer::Ok, Answer::Cancel, Answer::Yes, Answer::No, Answer::Edit, Answer::Exit};
const char* answerName(Answer answer);
std::optional<Answer> answerFromName(std::string_view name);

// ---------------------------------------------------------------- audio
// The output device pulls 16-bit stereo PCM: the callback fills every frame
// of `frames` (left, right interleaved) and runs on the device's own thread,
// so it must never wait for the engine lock.
using AudioCallback = std::function<void(std::span<int16_t> frames)>;
// Opening the device: no audio system or no device at all, a device that
// cannot be opened (another program holds it), or no memory.
enum class AudioOpen { Ok, NoDevice, Busy, NoMemory };
// What the opened device plays: its rate and the frames of one pull.
struct AudioDevice {
    uint32_t rate = 44100;
    uint32_t periodFrames = 1024;
};

// A thread's wait for a moment on the backend's clock. The real backend
// waits on the system clock. The headless one waits on its virtual clock,
// and every sleep there first lets the waiting threads run at each deadline
// it passes, one after another, so that their work lands at the same virtual
// moment on every run.
class ClockWaiter {
public:
    virtual ~ClockWaiter() = default;
    // Returns once the clock reads `deadline` or later, or wake() was called
    // since the previous wait returned.
    virtual void waitUntil(uint32_t deadline) = 0;
    virtual void wake() = 0;
};

// The backend: a real window system or a headless stand-in.
class Platform {
public:
    virtual ~Platform() = default;
    virtual const char* name() const = 0;

    virtual uint32_t timeMs() = 0;
    virtual void sleepMs(uint32_t ms) = 0;

    virtual DesktopInfo desktop() = 0;
    // The monitors, the primary first (at least one).
    virtual std::vector<Monitor> monitors() = 0;
    // The display modes of a monitor, in the system's order.
    virtual std::vector<DisplayMode> displayModes(int monitor) = 0;

    virtual WindowId createWindow(const WindowDesc& desc) = 0;
    virtual void destroyWindow(WindowId id) = 0;
    virtual void setTitle(WindowId id, std::string_view sjisTitle) = 0;
    // The client size; the outer top-left stays.
    virtual void setSize(WindowId id, int width, int height) = 0;
    // The outer top-left.
    virtual void moveWindow(WindowId id, int x, int y) = 0;
    virtual void showWindow(WindowId id, bool shown) = 0;
    // Restores a minimised window and brings it to the front.
    virtual void raiseWindow(WindowId id) = 0;
    virtual bool windowInfo(WindowId id, WindowInfo& info) = 0;
    virtual void setShowState(WindowId id, ShowState state) = 0;
    virtual void setResizable(WindowId id, bool resizable) = 0;
    virtual void setFramed(WindowId id, bool framed) = 0;
    virtual void setTopmost(WindowId id, bool topmost) = 0;
    // Client sizes the user may drag the window to; 0 leaves a bound open.
    virtual void setSizeLimits(WindowId id, int minWidth, int minHeight, int maxWidth, int maxHeight) = 0;
    // Full screen on the window's monitor: in `mode` when given (the display
    // mode changes), else at the desktop's size. False when the system
    // refused. Off returns to the window as it was.
    virtual bool setFullScreen(WindowId id, bool on, const DisplayMode* mode) = 0;
    // Asks for the user's attention (the taskbar entry flashes).
    virtual void flash(WindowId id) = 0;
    // Cuts the window to the union of `rects` (client coordinates); empty
    // gives the whole window back. False when the system has no shapes.
    virtual bool setShape(WindowId id, const std::vector<ScreenRect>& rects) = 0;
    virtual void allowScreenSaver(bool allowed) = 0;

    virtual void present(WindowId id, const PresentRequest& request) = 0;
    // The whole client area becomes black.
    virtual void blank(WindowId id) = 0;

    virtual bool pollEvent(Event& event) = 0;

    // Game pads: up to maxPads slots; a pad plugged in takes the lowest free
    // one. openPads starts the pad service, false when the system has none.
    virtual bool openPads() = 0;
    // False when no pad is in the slot or it could not be read.
    virtual bool readPad(int slot, PadState& state) = 0;

    // A left press that `test` answers true for drags the window by its
    // caption where the window system can; null takes the test away.
    virtual void setDragTest(WindowId id, DragTest test) = 0;

    // A modal box; caption and text are Shift-JIS.
    virtual Answer messageBox(std::string_view caption, std::string_view text, Buttons buttons) = 0;

    // The error dialog: the text, Exit, and Edit as `edit` says. Answers Edit
    // or Exit.
    virtual Answer errorDialog(std::string_view caption, std::string_view text, EditButton edit) = 0;

    virtual void showCursor(bool shown) = 0;
    // The mouse cursor in screen coordinates.
    virtual void cursorPosition(int& x, int& y) = 0;

    // The sound output: at most one device, pulling from `callback` until
    // closeAudio. `device` says what was opened.
    virtual AudioOpen openAudio(AudioCallback callback, AudioDevice& device) = 0;
    virtual void closeAudio() = 0;
    // A waiter for one thread; it must be destroyed before the platform.
    virtual std::unique_ptr<ClockWaiter> createWaiter() = 0;
};

// Headless: a virtual clock that advances only when the engine sleeps,
// message boxes answered from a queue (or by their first button), one
// monitor of a given size and modes, and windows that exist as records with
// a client-size surface holding what they show.
//
// The monitor lies at (0, 0); its work area is the whole monitor. A framed
// window has a frame of 4 pixels left, right and bottom and 28 on top; an
// unframed or full-screen one has none. A window without a position is
// centred on the work area; client sides are held within 1 to 16384.
// Maximised fills the work area; minimised changes
// the state alone. Full screen covers the monitor, or the mode's size from
// its top-left; a mode that is not in the list is refused. Changes the
// program makes queue no events; headlessUserAction queues what a window
// system would send.
struct HeadlessOptions {
    uint32_t startTime = 0;
    std::deque<Answer> answers;
    // Cursor positions: each query takes the next; the last one stays.
    std::deque<std::pair<int, int>> cursor;
    int displayWidth = 1920, displayHeight = 1080;
    // The monitor's display modes; empty: the display's size alone.
    std::vector<DisplayMode> modes;
    // Called after every sleep with the clock's new reading (a fuzzer stops
    // a run that sleeps on for ever).
    std::function<void(uint32_t)> afterSleep;
    // The sound device: a 44.1 kHz device that renders, as the virtual clock
    // moves, exactly the frames each stretch of time holds. openAudio gives
    // `audioOpen`; with `keepAudio` the frames played are kept.
    AudioOpen audioOpen = AudioOpen::Ok;
    bool keepAudio = false;
};
std::unique_ptr<Platform> createHeadlessPlatform(HeadlessOptions options = {});

// Access to the headless backend's records, for the tests and the harness.
struct HeadlessWindow {
    std::string title;
    WindowInfo info;
    bool resizable = false, framed = true, topmost = false;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    int raised = 0;
    int presented = 0;  // presents and blanks
    int flashed = 0;
    std::vector<ScreenRect> shape;
    // What the client area shows: clientWidth x clientHeight BGRA pixels.
    std::vector<uint32_t> surface;
};
HeadlessWindow* headlessWindow(Platform& platform, WindowId id);
// Queues an event as the window system would send it.
void headlessPostEvent(Platform& platform, Event event);
// What a user does to a window: the backend changes the window as the window
// system would (a resize, a move, a show state, focus, a close box) and
// queues the events that follow.
void headlessUserAction(Platform& platform, WindowId id, const Event& action);
bool headlessCursorShown(Platform& platform);
// The frames the headless device played (left, right interleaved) when it
// keeps them.
std::vector<int16_t> headlessAudio(Platform& platform);
// Plugs a pad into a headless slot with this state (null unplugs it).
void headlessSetPad(Platform& platform, int slot, const PadState* state);

// SDL2: a real window; returns null when no video device can be opened.
std::unique_ptr<Platform> createSdlPlatform(std::string* error = nullptr);
// What an SDL window's surface holds, as BGRA pixels, for the tests; false
// for another backend or a window without a surface.
bool sdlWindowPixels(Platform& platform, WindowId id, std::vector<uint32_t>& pixels, int& width, int& height);
// Input pushed into SDL's queue as the system would send it, for the tests:
// a key by its USB usage (scancode), a button (SDL's 1 left, 2 middle,
// 3 right) at a client position, a wheel turn.
bool sdlPushKey(Platform& platform, WindowId id, int scancode, bool down);
bool sdlPushButton(Platform& platform, WindowId id, int button, bool down, int x, int y);
bool sdlPushWheel(Platform& platform, WindowId id, int notches);
// A virtual joystick of 2 axes and 32 buttons; its device index, -1 when
// SDL cannot make one. Move sets the axes (-32768..32767) and the buttons
// (bit i = button i + 1) of the pad in a slot.
int sdlAttachVirtualPad(Platform& platform);
bool sdlMoveVirtualPad(Platform& platform, int slot, int x, int y, uint32_t buttons);
bool sdlDetachVirtualPad(Platform& platform, int device);

}  // namespace kv::platform
