// What both backends share: paths, locks, the activation socket, shared
// libraries, process start and the Shift-JIS conversion.
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <csignal>
#include <linux/openat2.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace kv::platform {

namespace {

// `exact`, when given, becomes false where a character had to be replaced.
std::string convert(const char* to, const char* from, std::string_view in, bool* exact = nullptr)
{
    if (exact) *exact = true;
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        if (exact) *exact = false;
        return std::string(in);
    }
    std::string out;
    out.resize(in.size() * 4 + 8);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != (size_t)-1) break;
        if (errno == E2BIG) break;  // cannot happen with 4x room
        // An unconvertible or broken sequence: one '?' and step past it.
        if (exact) *exact = false;
        if (dstLeft == 0) break;
        *dst++ = '?';
        --dstLeft;
        size_t skip = 1;
        // A Shift-JIS lead byte takes its trail byte along.
        unsigned char c = static_cast<unsigned char>(*src);
        if (std::strcmp(from, "CP932") == 0 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && srcLeft >= 2)
            skip = 2;
        else if (std::strcmp(from, "UTF-8") == 0)
            while (skip < srcLeft && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
        src += skip;
        srcLeft -= skip;
    }
    out.resize(out.size() - dstLeft);
    iconv_close(cd);
    return out;
}

std::string envOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

std::string homeFolder() { return envOr("HOME", "/tmp"); }

// Lock files live in the user's runtime folder: $XDG_RUNTIME_DIR when it is
// a folder, else a folder of our own in /tmp. Both are tried in turn, so a
// runtime folder that takes no file (full, read-only) falls back too.
struct RuntimeFolder {
    std::string path;
    bool shared;  // inside a folder every user may write to
};

std::vector<RuntimeFolder> runtimeFolders()
{
    std::vector<RuntimeFolder> folders;
    std::string xdg = envOr("XDG_RUNTIME_DIR", "");
    struct stat st;
    if (!xdg.empty() && stat(xdg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back({xdg, false});
    folders.push_back({envOr("TMPDIR", "/tmp") + "/kv-runtime-" + std::to_string(getuid()), true});
    return folders;
}

// The /tmp fallback is shared with every user: another one could create it
// first to block our games or to read our lock files. It is used only when it
// is a real folder that we own and nobody else may enter.
bool ownPrivateFolder(const std::string& folder, std::string& error)
{
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        error = folder + " is not a private folder of this user (a link, another owner, or open to others)";
        return false;
    }
    return true;
}

uint32_t nameHash(std::string_view name)
{
    // FNV-1a over the bytes; the name is already the engine's canonical text.
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

sockaddr_un socketAddress(std::string_view name, socklen_t& length)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An abstract socket: it vanishes with its process, like the lock.
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "kv-activate-%u-%08x", static_cast<unsigned>(getuid()), nameHash(name));
    addr.sun_path[0] = '\0';
    std::memcpy(addr.sun_path + 1, buf, n);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return addr;
}

}  // namespace

namespace {
// Both encodings agree on the ASCII range (CP932 keeps 0x5C a backslash).
bool isAscii(std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}
}  // namespace

std::string sjisToUtf8(std::string_view sjis) { return isAscii(sjis) ? std::string(sjis) : convert("UTF-8", "CP932", sjis); }
std::string utf8ToSjis(std::string_view utf8) { return isAscii(utf8) ? std::string(utf8) : convert("CP932", "UTF-8", utf8); }
bool utf8ToSjisExact(std::string_view utf8, std::string& sjis)
{
    bool exact = true;
    sjis = isAscii(utf8) ? std::string(utf8) : convert("CP932", "UTF-8", utf8, &exact);
    return exact;
}

std::string executablePath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string appDataFolder() { return envOr("XDG_DATA_HOME", homeFolder() + "/.local/share"); }

std::string documentsFolder()
{
    // The documents folder of xdg-user-dirs, else ~/Documents.
    std::string configured = envOr("XDG_DOCUMENTS_DIR", "");
    if (!configured.empty()) return configured;
    std::string file = envOr("XDG_CONFIG_HOME", homeFolder() + "/.config") + "/user-dirs.dirs";
    if (FILE* f = std::fopen(file.c_str(), "r")) {
        char line[1024];
        std::string found;
        while (std::fgets(line, sizeof line, f)) {
            std::string_view l(line);
            constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
            if (l.substr(0, key.size()) != key) continue;
            l.remove_prefix(key.size());
            auto end = l.find('"');
            if (end == std::string_view::npos) continue;
            std::string value(l.substr(0, end));
            if (value.rfind("$HOME", 0) == 0) value = homeFolder() + value.substr(5);
            found = value;
        }
        std::fclose(f);
        if (!found.empty()) return found;
    }
    return homeFolder() + "/Documents";
}

std::string absolutePath(std::string_view path)
{
    std::string p(path);
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf)) return buf;
    if (!p.empty() && p[0] == '/') return p;
    if (getcwd(buf, sizeof buf)) return std::string(buf) + "/" + p;
    return p;
}

bool setCurrentFolder(std::string_view path) { return chdir(std::string(path).c_str()) == 0; }

bool isRegularFile(std::string_view path)
{
    struct stat st;
    return stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(std::string_view path)
{
    struct stat st;
    return stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(std::string_view path)
{
    struct stat st;
    return stat(std::string(path).c_str(), &st) == 0;
}

namespace {

// The names of an open folder, which is closed after.
std::vector<std::string> namesIn(DIR* dir)
{
    std::vector<std::string> names;
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string_view n = entry->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    closedir(dir);
    return names;
}

}  // namespace

std::vector<std::string> listFolder(std::string_view path) { return namesIn(opendir(std::string(path).c_str())); }

bool isExecutableFile(std::string_view path)
{
    std::string p(path);
    return isRegularFile(p) && access(p.c_str(), X_OK) == 0;
}

bool displayAvailable()
{
    auto set = [](const char* n) { const char* v = std::getenv(n); return v && *v; };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER");
}

bool createFolder(std::string_view path)
{
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (mkdir(p.c_str(), 0777) == 0) return true;
    struct stat st;
    return errno == EEXIST && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool canCreateFileIn(std::string_view folder, std::string_view prefix)
{
    std::string name(folder);
    if (!name.empty() && name.back() != '/') name += '/';
    name += std::string(prefix) + "XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    ::close(fd);
    unlink(name.c_str());
    return true;
}

namespace {

std::vector<std::string> splitWords(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// What a program prints, for short queries of the desktop.
std::string outputOf(const char* program, std::vector<std::string> args)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    if (rc == 0) {
        char buf[512];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0 && out.size() < 65536) out.append(buf, static_cast<size_t>(n));
        int status;
        waitpid(pid, &status, 0);
    }
    ::close(pipeFds[0]);
    return out;
}

// The Exec line of a desktop entry, without its field codes.
std::vector<std::string> desktopEntryCommand(const std::string& id)
{
    std::vector<std::string> dirs{envOr("XDG_DATA_HOME", homeFolder() + "/.local/share")};
    std::string system = envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    for (size_t start = 0; start <= system.size();) {
        size_t end = system.find(':', start);
        if (end == std::string::npos) end = system.size();
        if (end > start) dirs.push_back(system.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& dir : dirs) {
        FILE* f = std::fopen((dir + "/applications/" + id).c_str(), "r");
        if (!f) continue;
        char line[2048];
        std::vector<std::string> words;
        while (std::fgets(line, sizeof line, f)) {
            std::string_view l(line);
            if (l.substr(0, 5) != "Exec=") continue;
            l.remove_prefix(5);
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
            for (auto& w : splitWords(l))
                if (!(w.size() == 2 && w[0] == '%')) words.push_back(w);
            break;
        }
        std::fclose(f);
        if (!words.empty()) return words;
    }
    return {};
}

}  // namespace

std::vector<std::string> textEditorCommand()
{
    for (const char* name : {"VISUAL", "EDITOR"}) {
        auto words = splitWords(envOr(name, ""));
        if (!words.empty()) return words;
    }
    std::string id = outputOf("xdg-mime", {"query", "default", "text/plain"});
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (id.empty() || id.find('/') != std::string::npos) return {};
    return desktopEntryCommand(id);
}

bool startProcess(std::string_view program, const std::vector<std::string>& args)
{
    std::string prog(program);
    std::vector<char*> argv;
    argv.push_back(prog.data());
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Double fork through posix_spawn of the program itself would keep it a
    // child; a detached grandchild is reaped by init instead.
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setsid();
        // Close every inherited descriptor but the standard three, so that the
        // new process holds none of our locks or sockets.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        pid_t pid;
        int rc = posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ);
        _exit(rc == 0 ? 0 : 127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool writeFileAtomically(std::string_view path, std::string_view bytes, std::string& error)
{
    AtomicWrite how;
    if (writeFileAtomically(path, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, how)) return true;
    error = how.error;
    return false;
}

namespace {

// The names a write to `target` uses beside it: the new file, and a second
// link to the old one kept until the new name is on disk.
constexpr const char* partialSuffix = ".partial-";

void removeLeftovers(const std::string& folder, const std::string& base)
{
    const std::string prefix = base + partialSuffix;
    for (const std::string& name : listFolder(folder.empty() ? "." : folder))
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) unlink((folder + name).c_str());
}

}  // namespace

bool writeFileAtomically(std::string_view path, std::span<const uint8_t> bytes, AtomicWrite& how)
{
    const std::string target(path);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = target.substr(folder.size());
    removeLeftovers(folder, base);
    how.errorNumber = 0;
    how.error.clear();
    auto injected = [&](WriteStep step, int index = 0) {
        if (how.fault.step != step || (step == WriteStep::Write && how.fault.writeIndex != index)) return 0;
        return how.fault.error;
    };

    std::string temporary = target + partialSuffix + "XXXXXX";
    int err = injected(WriteStep::Create);
    int fd = err ? -1 : mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0 && !err) err = errno;
    if (err) {
        how.errorNumber = err;
        how.error = std::strerror(err);
        return false;
    }
    fchmod(fd, 0644);
    constexpr size_t piece = size_t{1} << 20;
    size_t done = 0;
    for (int writes = 0; !err && done < bytes.size(); ++writes) {
        if ((err = injected(WriteStep::Write, writes))) break;
        ssize_t n = ::write(fd, bytes.data() + done, std::min(piece, bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) err = n < 0 ? errno : EIO;
        else done += static_cast<size_t>(n);
    }
    if (!err && (err = injected(WriteStep::Sync)) == 0 && fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;

    // The old file keeps a second name until the new one is safely in place.
    std::string previous;
    const bool existed = access(target.c_str(), F_OK) == 0;
    if (!err && existed) {
        previous = target + partialSuffix + "old";
        unlink(previous.c_str());
        if (link(target.c_str(), previous.c_str()) != 0) previous.clear();
    }
    bool renamed = false;
    if (!err && (err = injected(WriteStep::Rename)) == 0) {
        if (rename(temporary.c_str(), target.c_str()) != 0) err = errno;
        else renamed = true;
    }
    if (!err && (err = injected(WriteStep::FolderSync)) == 0) {
        int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || fsync(dir) != 0) err = errno;
        if (dir >= 0) ::close(dir);
    }
    if (err) {
        if (renamed) {
            // Undo the rename: the old file back under its name, or no file
            // when there was none. (Without a second name the old file is
            // gone, and the complete new one stays.)
            if (!previous.empty()) rename(previous.c_str(), target.c_str());
            else if (!existed) unlink(target.c_str());
        } else {
            unlink(temporary.c_str());
        }
        if (!previous.empty()) unlink(previous.c_str());
        how.errorNumber = err;
        how.error = std::strerror(err);
        return false;
    }
    if (!previous.empty()) unlink(previous.c_str());
    return true;
}

namespace {

// Signal handlers reach the engine only through these: a handler may touch
// nothing but lock-free atomics.
std::atomic<bool>* stopFlag = nullptr;
volatile sig_atomic_t receivedSignal = 0;

extern "C" void onStopSignal(int signal)
{
    if (receivedSignal == SIGINT && signal == SIGINT) _exit(128 + SIGINT);
    receivedSignal = signal;
    if (stopFlag) stopFlag->store(true);
}

}  // namespace

void installStopSignals(std::atomic<bool>* quit)
{
    stopFlag = quit;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);
}

int stopSignal() { return receivedSignal; }

void tuneAllocator()
{
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
}

namespace {

int64_t nanoseconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Set while the program is loaded, before main.
const int64_t processStartNs = nanoseconds(CLOCK_MONOTONIC) - nanoseconds(CLOCK_PROCESS_CPUTIME_ID);

}  // namespace

double msSinceProcessStart() { return static_cast<double>(nanoseconds(CLOCK_MONOTONIC) - processStartNs) / 1e6; }

uint32_t usableProcessors()
{
    // The mask grows until it holds every processor the system numbers.
    for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set) break;
        size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        int result = sched_getaffinity(0, bytes, set);
        int count = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
        int error = errno;
        CPU_FREE(set);
        if (result == 0) return static_cast<uint32_t>(std::max(count, 1));
        if (error != EINVAL) break;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1;
}

// ---------------------------------------------------------------- files below a folder
namespace {

std::atomic<bool> openat2Allowed{true};

// The real path of an open descriptor; `path` is how it was opened, for
// systems without /proc, where the path's real path must name the same file.
std::optional<std::string> realPathOf(int fd, const std::string& path)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    struct stat opened, named;
    if (!realpath(path.c_str(), buf) || fstat(fd, &opened) != 0 || stat(buf, &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return std::nullopt;
    return std::string(buf);
}

bool isInside(const std::string& path, const std::string& folder)
{
    if (folder == "/") return true;
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Opens `relative` below `folder` with `flags`; -1 when it is not there or
// lies outside the folder.
int openBeneath(std::string_view folder, std::string_view relative, int flags)
{
    std::string base = folder.empty() ? "." : std::string(folder);
    std::string rel = relative.empty() ? "." : std::string(relative);
    int dir = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    int fd = -1;
    if (openat2Allowed) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        fd = static_cast<int>(syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how));
        // EXDEV: a step out of the folder, which an absolute link back into
        // it also takes; ENOSYS, EPERM: no openat2 here. Those take the
        // real-path check, so that the answer does not depend on the kernel.
        if (fd >= 0 || (errno != EXDEV && errno != ENOSYS && errno != EPERM)) {
            ::close(dir);
            return fd;
        }
    }
    fd = openat(dir, rel.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) {
        auto root = realPathOf(dir, base);
        auto opened = realPathOf(fd, base + "/" + rel);
        if (!root || !opened || !isInside(*opened, *root)) {
            ::close(fd);
            fd = -1;
        }
    }
    ::close(dir);
    return fd;
}

// A regular file below a folder, opened for reading; a FIFO is opened
// without waiting for a writer and then refused.
int openRegularBeneath(std::string_view folder, std::string_view relative)
{
    int fd = openBeneath(folder, relative, O_RDONLY | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

}  // namespace

void allowOpenat2(bool allowed) { openat2Allowed = allowed; }

EntryKind entryKindBeneath(std::string_view folder, std::string_view relative)
{
    int fd = openBeneath(folder, relative, O_PATH);
    if (fd < 0) return EntryKind::Missing;
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    ::close(fd);
    if (!known) return EntryKind::Missing;
    return S_ISREG(st.st_mode) ? EntryKind::File : S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
}

std::vector<std::string> listFolderBeneath(std::string_view folder, std::string_view relative)
{
    int fd = openBeneath(folder, relative, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return {};
    DIR* dir = fdopendir(fd);
    if (!dir) ::close(fd);
    return namesIn(dir);
}

ReadResult readFileBeneath(std::string_view folder, std::string_view relative, std::vector<uint8_t>& out, uint64_t limit)
{
    int fd = openRegularBeneath(folder, relative);
    if (fd < 0) return ReadResult::OpenFailed;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return ReadResult::OpenFailed;
    }
    uint64_t size = std::min(static_cast<uint64_t>(st.st_size), limit);
    if (size >= (uint64_t{1} << 31)) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    try {
        out.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return ReadResult::NoMemory;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, out.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != size) {
        out.clear();
        return ReadResult::ShortRead;
    }
    return ReadResult::Ok;
}

WriteResult writeFileBelow(std::string_view folder, std::string_view relative, const std::vector<uint8_t>& data)
{
    std::vector<std::string> parts;
    for (size_t start = 0; start <= relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        std::string part(relative.substr(start, end - start));
        if (part == "..") return WriteResult::Failed;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    if (parts.empty()) return WriteResult::Failed;
    // The folder itself is the caller's choice and may be a link; below it
    // every step refuses one.
    int dir = ::open(folder.empty() ? "." : std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return WriteResult::Failed;
    auto isLink = [&](const std::string& name) {
        struct stat st;
        return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    };
    WriteResult result = WriteResult::Ok;
    for (size_t i = 0; i + 1 < parts.size() && result == WriteResult::Ok; ++i) {
        if (mkdirat(dir, parts[i].c_str(), 0777) != 0 && errno != EEXIST) result = WriteResult::Failed;
        int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && result == WriteResult::Ok) result = isLink(parts[i]) ? WriteResult::LinkInTheWay : WriteResult::Failed;
        ::close(dir);
        dir = next;
    }
    if (result != WriteResult::Ok) {
        if (dir >= 0) ::close(dir);
        return result;
    }
    // Not blocking: a FIFO in the way fails instead of waiting for a reader.
    int fd = openat(dir, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) result = isLink(parts.back()) ? WriteResult::LinkInTheWay : WriteResult::Failed;
    ::close(dir);
    if (fd < 0) return result;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool closed = ::close(fd) == 0;
    return done == data.size() && closed ? WriteResult::Ok : WriteResult::Failed;
}

// ---------------------------------------------------------------- File
File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool File::open(std::string_view path)
{
    close();
    fd_ = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

bool File::openBeneath(std::string_view folder, std::string_view relative)
{
    close();
    fd_ = openRegularBeneath(folder, relative);
    return fd_ >= 0;
}

void File::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

uint64_t File::size() const
{
    struct stat st;
    return fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool File::readAt(uint64_t offset, void* destination, size_t length) const
{
    auto* out = static_cast<uint8_t*>(destination);
    while (length > 0) {
        ssize_t n = pread(fd_, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------- NamedLock
NamedLock::~NamedLock() { release(); }
NamedLock::NamedLock(NamedLock&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), error_(std::move(other.error_))
{
    other.fd_ = -1;
}
NamedLock& NamedLock::operator=(NamedLock&& other) noexcept
{
    if (this != &other) {
        release();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
        other.fd_ = -1;
    }
    return *this;
}

NamedLock::Result NamedLock::acquire(std::string_view name)
{
    release();
    error_.clear();
    char file[64];
    std::snprintf(file, sizeof file, "/kv-%08x.lock", nameHash(name));
    for (const RuntimeFolder& folder : runtimeFolders()) {
        std::string why;
        if (folder.shared && !ownPrivateFolder(folder.path, why)) {
            error_ += (error_.empty() ? "" : "; ") + why;
            continue;
        }
        std::string path = folder.path + file;
        // The holder removes its file when it lets go, so the file we locked
        // may be gone by then: only a lock on the file the name still leads
        // to counts. A file whose holder was killed is simply locked again.
        for (int attempt = 0; attempt < 16; ++attempt) {
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) break;
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                int err = errno;
                ::close(fd);
                if (err == EWOULDBLOCK) return Result::Exists;
                break;
            }
            struct stat held, named;
            if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                held.st_dev == named.st_dev) {
                fd_ = fd;
                path_ = path;
                return Result::Created;
            }
            ::close(fd);
        }
        error_ += (error_.empty() ? "" : "; ") + path + ": " + std::strerror(errno);
    }
    return Result::Failed;
}

void NamedLock::release()
{
    // Removed while still locked: a process that opened the old file finds
    // it is no longer the named one and opens the name again.
    if (fd_ >= 0) {
        unlink(path_.c_str());
        ::close(fd_);
    }
    fd_ = -1;
    path_.clear();
}

// ---------------------------------------------------------------- activation
ActivationListener::~ActivationListener() { close(); }

bool ActivationListener::listen(std::string_view name)
{
    close();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    socklen_t len;
    sockaddr_un addr = socketAddress(name, len);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void ActivationListener::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool ActivationListener::takeRequest()
{
    if (fd_ < 0) return false;
    // Asked every frame: a poll costs little, while an accept that finds no
    // peer still makes and frees a socket in the kernel.
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0) return false;
    bool any = false;
    for (;;) {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) break;
        char byte = 0;
        // The request is one byte; a peer that sends nothing still counts.
        (void)!::read(c, &byte, 1);
        ::close(c);
        any = true;
    }
    return any;
}

bool requestActivation(std::string_view name)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    socklen_t len;
    sockaddr_un addr = socketAddress(name, len);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    if (ok) {
        char byte = 'A';
        ok = ::write(fd, &byte, 1) == 1;
    }
    ::close(fd);
    return ok;
}

// ---------------------------------------------------------------- Library
Library::~Library() { close(); }
Library::Library(Library&& other) noexcept
    : handle_(other.handle_), memoryFile_(other.memoryFile_), errorNumber_(other.errorNumber_),
      errorText_(std::move(other.errorText_))
{
    other.handle_ = nullptr;
    other.memoryFile_ = -1;
}
Library& Library::operator=(Library&& other) noexcept
{
    if (this != &other) {
        close();
        handle_ = other.handle_;
        memoryFile_ = other.memoryFile_;
        errorNumber_ = other.errorNumber_;
        errorText_ = std::move(other.errorText_);
        other.handle_ = nullptr;
        other.memoryFile_ = -1;
    }
    return *this;
}

bool Library::open(std::string_view path)
{
    close();
    dlerror();
    errno = 0;
    handle_ = dlopen(std::string(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_) {
        errorNumber_ = 0;
        errorText_.clear();
        return true;
    }
    const char* text = dlerror();
    errorText_ = text ? text : "";
    errorNumber_ = errorText_.empty() ? 0 : (errno ? errno : ENOENT);
    return false;
}

bool Library::openFromMemory(std::string_view name, const std::vector<uint8_t>& bytes)
{
    close();
    int fd = memfd_create(std::string(name).c_str(), MFD_CLOEXEC);
    if (fd < 0) {
        errorNumber_ = errno;
        errorText_ = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The loader knows libraries by path: the descriptor stays open while the
    // library is loaded, so that the next one gets a path of its own.
    if (done != bytes.size() || !open("/proc/self/fd/" + std::to_string(fd))) {
        ::close(fd);
        return false;
    }
    memoryFile_ = fd;
    return true;
}

void Library::close()
{
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    if (memoryFile_ >= 0) ::close(memoryFile_);
    memoryFile_ = -1;
}

void* Library::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

// ---------------------------------------------------------------- answers
const char* answerName(Answer answer)
{
    switch (answer) {
    case Answer::Ok: return "ok";
    case Answer::Cancel: return "cancel";
    case Answer::Yes: return "yes";
    case Answer::No: return "no";
    case Answer::Edit: return "edit";
    case Answer::Exit: return "exit";
    }
    return "ok";
}

const char* editButtonName(EditButton edit)
{
    switch (edit) {
    case EditButton::Absent: return "absent";
    case EditButton::Disabled: return "disabled";
    case EditButton::Enabled: return "enabled";
    }
    return "absent";
}

std::optional<Answer> answerFromName(std::string_view name)
{
    for (Answer a : allAnswers)
        if (name == answerName(a)) return a;
    return std::nullopt;
}

}  // namespace kv::platform
