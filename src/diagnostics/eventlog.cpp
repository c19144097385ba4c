/*
 * Writes a run's events to a file as one JSON object per line: each event method builds its
 * record, escapes texts with jsonString and hands the line to write. Game texts are converted from
 * Shift-JIS to UTF-8 first, while button, edit, action and program strings go in as given. A mutex
 * guards the file and the error text in write and close. The first failure is kept in error_ and
 * blocks every later write until open clears it.
 */
#include "diagnostics/eventlog.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstring>

namespace kv {

EventLog::~EventLog() { close(); }

bool EventLog::open(const std::string& path)
{
    // Closing first means reopening releases the previous file, and a close error from it is then
    // discarded by the clear below.
    close();
    error_.clear();
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) fail();
    return file_ != nullptr;
}

bool EventLog::close()
{
    std::lock_guard lock(mutex_);
    // Only the first error is kept, so a write failure takes precedence over a later close
    // failure; the result is false whenever any error was recorded, including a failed open.
    if (file_ && std::fclose(file_) != 0 && error_.empty()) error_ = std::strerror(errno);
    file_ = nullptr;
    return error_.empty();
}

void EventLog::fail()
{
    // Records errno's text only when no earlier error exists, so error() always reports the first
    // failure.
    if (error_.empty()) error_ = std::strerror(errno);
}

std::string jsonString(std::string_view s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

void EventLog::write(const std::string& line)
{
    std::lock_guard lock(mutex_);
    if (!file_ || !error_.empty()) return;
    // Each line is flushed at once, so the file holds every event written before a crash. Failing
    // at any of the three steps records the error, and all later lines are dropped.
    if (std::fputs(line.c_str(), file_) == EOF || std::fputc('\n', file_) == EOF || std::fflush(file_) == EOF) fail();
}

void EventLog::messageBox(std::string_view caption, std::string_view text, std::string_view buttons, std::string_view answer)
{
    // This early return only avoids building the line when no log is open; write checks again
    // under the lock.
    if (!file_) return;
    write("{\"event\":\"messagebox\",\"caption\":" + jsonString(platform::sjisToUtf8(caption)) +
          ",\"text\":" + jsonString(platform::sjisToUtf8(text)) + ",\"buttons\":" + jsonString(buttons) +
          ",\"answer\":" + jsonString(answer) + "}");
}

void EventLog::dialog(std::string_view caption, std::string_view text, std::string_view edit, std::string_view answer)
{
    if (!file_) return;
    write("{\"event\":\"dialog\",\"caption\":" + jsonString(platform::sjisToUtf8(caption)) +
          ",\"text\":" + jsonString(platform::sjisToUtf8(text)) + ",\"edit\":" + jsonString(edit) +
          ",\"answer\":" + jsonString(answer) + "}");
}

void EventLog::error(int number, int severity, std::string_view text)
{
    if (!file_) return;
    write("{\"event\":\"error\",\"number\":" + std::to_string(number) + ",\"severity\":" + std::to_string(severity) +
          ",\"text\":" + jsonString(platform::sjisToUtf8(text)) + "}");
}

void EventLog::window(int index, std::string_view action, std::string_view title, int width, int height, bool shown)
{
    if (!file_) return;
    write("{\"event\":\"window\",\"id\":" + std::to_string(index) + ",\"action\":" + jsonString(action) +
          ",\"title\":" + jsonString(platform::sjisToUtf8(title)) + ",\"width\":" + std::to_string(width) +
          ",\"height\":" + std::to_string(height) + ",\"shown\":" + (shown ? "true" : "false") + "}");
}

void EventLog::drag(int window, int x, int y)
{
    if (!file_) return;
    write("{\"event\":\"drag\",\"window\":" + std::to_string(window) + ",\"x\":" + std::to_string(x) +
          ",\"y\":" + std::to_string(y) + "}");
}

void EventLog::drop(int window, const std::vector<std::string>& names)
{
    if (!file_) return;
    std::string list;
    // Names are joined with commas, and an empty list gives "files":[].
    for (const std::string& name : names) list += (list.empty() ? "" : ",") + jsonString(platform::sjisToUtf8(name));
    write("{\"event\":\"drop\",\"window\":" + std::to_string(window) + ",\"files\":[" + list + "]}");
}

void EventLog::process(std::string_view program, int argumentCount, bool started)
{
    if (!file_) return;
    write("{\"event\":\"process\",\"program\":" + jsonString(program) + ",\"arguments\":" + std::to_string(argumentCount) +
          ",\"started\":" + (started ? "true" : "false") + "}");
}

void EventLog::frame(int window, uint64_t frame, int width, int height, uint64_t hash, bool captured)
{
    if (!file_) return;
    char hex[17];
    // The hash is written as a zero-padded 16-digit hex string, e.g. 0xAB gives
    // "00000000000000ab", so readers that hold JSON numbers as doubles still get all 64 bits.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    write("{\"event\":\"frame\",\"window\":" + std::to_string(window) + ",\"frame\":" + std::to_string(frame) +
          ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + ",\"hash\":\"" + hex +
          "\",\"captured\":" + (captured ? "true" : "false") + "}");
}

void EventLog::firstPicture(int window, uint64_t frame, double ms)
{
    if (!file_) return;
    char time[32];
    // Three decimals, e.g. 12.34567 ms is written as 12.346.
    std::snprintf(time, sizeof time, "%.3f", ms);
    write("{\"event\":\"firstpicture\",\"window\":" + std::to_string(window) + ",\"frame\":" + std::to_string(frame) +
          ",\"ms\":" + time + "}");
}

void EventLog::exit(int code, uint64_t framesStepped, uint64_t framesPresented)
{
    if (!file_) return;
    // The count of stepped frames appears under the key "frames".
    write("{\"event\":\"exit\",\"code\":" + std::to_string(code) + ",\"frames\":" + std::to_string(framesStepped) +
          ",\"presented\":" + std::to_string(framesPresented) + "}");
}

}  // namespace kv
