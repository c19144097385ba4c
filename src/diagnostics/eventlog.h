// A record of what a run showed the user, as JSON lines in UTF-8: message
// boxes, reported errors, windows, started processes and the exit. Tests and
// headless users read it; a run without --events keeps no log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class EventLog {
public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // On failure error() says why.
    bool open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    // Closes the log; false when a write or the close failed (full disk,
    // size limit), with the reason in error(). Nothing is written after a
    // failed write.
    bool close();
    const std::string& error() const { return error_; }

    // Texts are Shift-JIS; the log holds them as UTF-8.
    void messageBox(std::string_view caption, std::string_view text, std::string_view buttons, std::string_view answer);
    void error(int number, int severity, std::string_view text);
    void dialog(std::string_view caption, std::string_view text, std::string_view edit, std::string_view answer);
    void window(int index, std::string_view action, std::string_view title, int width, int height, bool shown);
    void process(std::string_view program, int argumentCount, bool started);
    // A caption drag begun by a press at a client position of a window.
    void drag(int window, int x, int y);
    // The names a drop on a window left for the game (Shift-JIS).
    void drop(int window, const std::vector<std::string>& names);
    // A picture a window showed at the end of a frame: its client size and
    // the FNV-1a hash of its bytes; `captured` when it was written as a file.
    void frame(int window, uint64_t frame, int width, int height, uint64_t hash, bool captured);
    // The run's first picture on a window, in `frame`, `ms` milliseconds
    // after the process started.
    void firstPicture(int window, uint64_t frame, double ms);
    void exit(int code, uint64_t framesStepped, uint64_t framesPresented);

private:
    void write(const std::string& line);
    std::mutex mutex_;
    void fail();
    std::FILE* file_ = nullptr;
    std::string error_;
};

// JSON string literal (with quotes) of a UTF-8 text.
std::string jsonString(std::string_view utf8);

}  // namespace kv
