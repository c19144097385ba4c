#include "window/capture.h"

#include "core/engine.h"
#include "core/hash.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <variant>

namespace kv {

namespace {

using Value = std::variant<int64_t, std::string>;

// A flat JSON object whose values are strings and whole numbers, the only
// JSON an input line holds.
class FlatObjectParser {
public:
    explicit FlatObjectParser(std::string_view text) : text_(text) {}

    bool parse(std::map<std::string, Value>& fields, std::string& error)
    {
        if (!take('{')) return fail(error, "a line must be one JSON object {...}");
        if (take('}')) return end(error);
        for (;;) {
            std::string key;
            if (!string(key)) return fail(error, "a key must be a \"quoted\" name");
            if (!take(':')) return fail(error, "\":\" must follow the key \"" + key + "\"");
            Value value;
            if (peek() == '"') {
                std::string s;
                if (!string(s)) return fail(error, "the text of \"" + key + "\" is not a complete JSON string");
                value = std::move(s);
            } else {
                int64_t n = 0;
                if (!integer(n)) return fail(error, "\"" + key + "\" must be a whole number or a \"quoted\" text");
                value = n;
            }
            if (!fields.emplace(key, std::move(value)).second) return fail(error, "\"" + key + "\" is given twice");
            if (take('}')) return end(error);
            if (!take(',')) return fail(error, "\",\" or \"}\" must follow the value of \"" + key + "\"");
        }
    }

private:
    void skipSpace()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
    }
    char peek()
    {
        skipSpace();
        return at_ < text_.size() ? text_[at_] : '\0';
    }
    bool take(char c)
    {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    bool end(std::string& error)
    {
        skipSpace();
        return at_ == text_.size() || fail(error, "nothing may follow the object's \"}\"");
    }
    static bool fail(std::string& error, std::string why)
    {
        error = std::move(why);
        return false;
    }

    // A string with the simple escapes; \u is not needed by any name here.
    bool string(std::string& out)
    {
        if (!take('"')) return false;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            switch (text_[at_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            default: return false;
            }
        }
        return false;
    }

    bool integer(int64_t& out)
    {
        skipSpace();
        const char* begin = text_.data() + at_;
        auto [end, ec] = std::from_chars(begin, text_.data() + text_.size(), out);
        if (ec != std::errc() || end == begin) return false;
        at_ += static_cast<size_t>(end - begin);
        // 1.5 or 1e3 are numbers, but not whole ones.
        return at_ >= text_.size() || (text_[at_] != '.' && text_[at_] != 'e' && text_[at_] != 'E');
    }

    std::string_view text_;
    size_t at_ = 0;
};

struct EventName {
    const char* name;
    platform::EventType type;
    const char* fields;  // the fields besides frame, event and window
};
constexpr EventName eventNames[] = {
    {"close", platform::EventType::Close, ""},
    {"resize", platform::EventType::Resized, "width height"},
    {"windowmove", platform::EventType::Moved, "x y"},
    {"minimise", platform::EventType::Minimised, ""},
    {"maximise", platform::EventType::Maximised, ""},
    {"restore", platform::EventType::Restored, ""},
    {"focus", platform::EventType::FocusGained, ""},
    {"blur", platform::EventType::FocusLost, ""},
    {"expose", platform::EventType::Exposed, ""},
};

std::string eventList()
{
    std::string list;
    for (const auto& e : eventNames) list += (list.empty() ? "" : ", ") + std::string(e.name);
    return list;
}

bool wordIn(std::string_view words, std::string_view word)
{
    for (size_t at = 0; at < words.size();) {
        size_t space = std::min(words.find(' ', at), words.size());
        if (words.substr(at, space - at) == word) return true;
        at = space + 1;
    }
    return false;
}

Engine& e() { return engine(); }

bool capturing() { return !e().options.capturePath.empty(); }

std::string captureFile(int window, uint64_t frame)
{
    return e().options.capturePath + "/w" + std::to_string(window) + "-" + std::to_string(frame) + ".png";
}

// Writes one capture; the first failure is said and ends the capturing, and
// the run ends with exit code 1.
void writeCapture(int window, uint64_t frame, std::span<const uint32_t> pixels, int width, int height)
{
    auto& cap = e().capture;
    if (cap.writeFailed) return;
    std::string path = captureFile(window, frame), error;
    std::vector<uint8_t> png = platform::encodePng(pixels, width, height, false);
    platform::createFolder(e().options.capturePath);
    if (png.empty()) error = "libpng could not write the picture";
    if (error.empty() &&
        platform::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), error))
        return;
    std::fprintf(stderr, "kvengine: cannot write %s: %s\n", path.c_str(), error.c_str());
    cap.writeFailed = true;
    e().core.failed = true;
}

}  // namespace

bool parseInputLine(std::string_view line, TimedInput& out, std::string& error)
{
    std::map<std::string, Value> fields;
    if (!FlatObjectParser(line).parse(fields, error)) return false;
    auto number = [&](const char* key) -> std::optional<int64_t> {
        auto it = fields.find(key);
        if (it == fields.end() || !std::holds_alternative<int64_t>(it->second)) return std::nullopt;
        return std::get<int64_t>(it->second);
    };
    auto it = fields.find("event");
    if (it == fields.end() || !std::holds_alternative<std::string>(it->second)) {
        error = "\"event\" must name the event: " + eventList();
        return false;
    }
    const std::string& name = std::get<std::string>(it->second);
    const EventName* kind = nullptr;
    for (const auto& candidate : eventNames)
        if (name == candidate.name) kind = &candidate;
    if (!kind) {
        error = "unknown event \"" + name + "\"; events are " + eventList();
        return false;
    }
    for (const auto& [key, value] : fields) {
        if (key == "frame" || key == "event" || key == "window" || wordIn(kind->fields, key)) {
            if (key != "event" && !std::holds_alternative<int64_t>(value)) {
                error = "\"" + key + "\" must be a whole number";
                return false;
            }
            continue;
        }
        error = "\"" + key + "\" does not belong to the event \"" + name + "\"";
        return false;
    }
    auto frame = number("frame");
    if (!frame || *frame < 1) {
        error = "\"frame\" must be a frame number from 1";
        return false;
    }
    int64_t window = number("window").value_or(0);
    if (window < 0 || window > 3) {
        error = "\"window\" must be a window number from 0 to 3";
        return false;
    }
    TimedInput input;
    input.frame = static_cast<uint64_t>(*frame);
    input.window = static_cast<int>(window);
    input.action.type = kind->type;
    auto within = [&](const char* key, int64_t low, int64_t high, int& to) {
        auto v = number(key);
        if (v && *v >= low && *v <= high) {
            to = static_cast<int>(*v);
            return true;
        }
        error = "\"" + name + "\" needs \"" + key + "\" from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    };
    if (kind->type == platform::EventType::Resized &&
        !(within("width", 1, 16384, input.action.width) && within("height", 1, 16384, input.action.height)))
        return false;
    if (kind->type == platform::EventType::Moved &&
        !(within("x", INT32_MIN, INT32_MAX, input.action.x) && within("y", INT32_MIN, INT32_MAX, input.action.y)))
        return false;
    out = input;
    return true;
}

bool readInputScript(const std::string& path, std::vector<TimedInput>& out, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the input file " + path;
        return false;
    }
    std::vector<TimedInput> inputs;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        TimedInput input;
        std::string why;
        if (!parseInputLine(line, input, why)) {
            error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        inputs.push_back(input);
    }
    if (file.bad()) {
        error = "cannot read the input file " + path;
        return false;
    }
    std::stable_sort(inputs.begin(), inputs.end(), [](const TimedInput& a, const TimedInput& b) { return a.frame < b.frame; });
    out = std::move(inputs);
    return true;
}

uint64_t pictureHash(std::span<const uint32_t> pixels)
{
    // The words hold B, G, R, A in memory order on the machines the engine runs on.
    static_assert(std::endian::native == std::endian::little);
    return fnv1a64({reinterpret_cast<const uint8_t*>(pixels.data()), pixels.size_bytes()});
}

void applyTimedInput()
{
    Engine& en = e();
    auto& cap = en.capture;
    const uint64_t frame = en.core.framesStepped;
    for (; cap.nextInput < cap.input.size() && cap.input[cap.nextInput].frame <= frame; ++cap.nextInput) {
        const TimedInput& in = cap.input[cap.nextInput];
        // An event for a window that is not open (or was not at its frame) has nothing to act on.
        platform::WindowId id = en.windows.windows[static_cast<size_t>(in.window)].platformId;
        if (in.frame == frame && id) platform::headlessUserAction(*en.platform, id, in.action);
    }
}

void captureFrame()
{
    Engine& en = e();
    auto& cap = en.capture;
    const uint64_t frame = en.core.framesStepped;
    const auto& listed = en.options.captureFrames;
    bool capture = capturing() && std::find(listed.begin(), listed.end(), frame) != listed.end();
    bool keepLast = capturing() && en.options.captureLast;
    for (int i = 0; i < windowCount; ++i) {
        platform::WindowId id = en.windows.windows[static_cast<size_t>(i)].platformId;
        const platform::HeadlessWindow* w = id ? platform::headlessWindow(*en.platform, id) : nullptr;
        if (!w) continue;
        auto& seen = cap.windows[static_cast<size_t>(i)];
        bool presented = seen.id == id ? seen.presented != w->presented : w->presented > 0;
        seen.id = id;
        seen.presented = w->presented;
        const int width = w->info.clientWidth, height = w->info.clientHeight;
        if (capture) writeCapture(i, frame, w->surface, width, height);
        if ((presented || capture) && en.diagnostics.log.isOpen())
            en.diagnostics.log.frame(i, frame, width, height, pictureHash(w->surface), capture);
        if (keepLast) {
            seen.pixels = w->surface;
            seen.width = width, seen.height = height;
            seen.frame = frame;
        }
    }
}

void captureLastFrame()
{
    Engine& en = e();
    if (!capturing() || !en.options.captureLast) return;
    const auto& listed = en.options.captureFrames;
    for (int i = 0; i < windowCount; ++i) {
        const auto& seen = en.capture.windows[static_cast<size_t>(i)];
        if (seen.pixels.empty() || std::find(listed.begin(), listed.end(), seen.frame) != listed.end()) continue;
        writeCapture(i, seen.frame, seen.pixels, seen.width, seen.height);
        en.diagnostics.log.frame(i, seen.frame, seen.width, seen.height, pictureHash(seen.pixels), true);
    }
}

}  // namespace kv
