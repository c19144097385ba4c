/*
 * Turns each line of an input script into a timed window action, replays those actions into the
 * headless window system, and records what the windows show. readInputScript parses each line
 * through FlatObjectParser and parseInputLine, which check every field against the eventNames
 * table, then sorts the lines by frame into the engine's capture state. applyTimedInput moves a
 * forward-only cursor (nextInput) through that list once per stepped frame, and
 * applyNextTimedInput advances the same cursor one line at a time. captureFrame runs after the
 * presents: it hashes each window's surface into the event log, writes the listed frames as PNG
 * files and keeps a copy of the latest picture, which captureLastFrame writes at the end.
 */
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
#include <type_traits>
#include <variant>

namespace kv {

namespace {

// A list's items: all numbers or all texts.
using Item = std::variant<int64_t, std::string>;
using List = std::vector<Item>;
using Value = std::variant<int64_t, std::string, bool, List>;

// A flat JSON object whose values are whole numbers, texts, true or false,
// and lists of numbers or texts: the only JSON an input line holds.
class FlatObjectParser {
public:
    // The parser holds only a view of `text`, so the line must outlive it; reading starts at
    // offset 0.
    explicit FlatObjectParser(std::string_view text) : text_(text) {}

    // Reads the whole object into `fields`, or sets `error` and returns false at the first fault;
    // on failure `fields` may already hold the keys read before it. A repeated key fails instead
    // of overwriting the earlier value.
    bool parse(std::map<std::string, Value>& fields, std::string& error)
    {
        if (!take('{')) return fail(error, "a line must be one JSON object {...}");
        // An empty object {} is accepted here; parseInputLine then rejects it because it has no
        // "event".
        if (take('}')) return end(error);
        for (;;) {
            std::string key;
            if (!string(key)) return fail(error, "a key must be a \"quoted\" name");
            if (!take(':')) return fail(error, "\":\" must follow the key \"" + key + "\"");
            Value value;
            // A list is recognised by its opening bracket, and true or false are tried as bare
            // words; anything else must be a number or a quoted text.
            if (peek() == '[') {
                List list;
                if (!items(list, key, error)) return false;
                value = std::move(list);
            } else if (word("true")) {
                value = true;
            } else if (word("false")) {
                value = false;
            } else {
                Item item;
                if (!scalar(item, key, error)) return false;
                // Moves the Item's number or string into the wider Value variant, which has the
                // same two alternatives plus bool and List.
                std::visit([&](auto& v) { value = std::move(v); }, item);
            }
            if (!fields.emplace(key, std::move(value)).second) return fail(error, "\"" + key + "\" is given twice");
            if (take('}')) return end(error);
            if (!take(',')) return fail(error, "\",\" or \"}\" must follow the value of \"" + key + "\"");
        }
    }

private:
    // Newlines are not skipped, because the parser works on one line at a time.
    void skipSpace()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
    }
    char peek()
    {
        skipSpace();
        // '\0' stands for the end of the text, so no expected character matches there.
        return at_ < text_.size() ? text_[at_] : '\0';
    }
    bool take(char c)
    {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    bool word(std::string_view w)
    {
        skipSpace();
        // substr clamps at the end of the text, so a tail shorter than `w` compares unequal and
        // nothing is consumed.
        if (text_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }
    bool end(std::string& error)
    {
        skipSpace();
        // Spaces after the closing brace are allowed; any other character fails the line.
        return at_ == text_.size() || fail(error, "nothing may follow the object's \"}\"");
    }
    static bool fail(std::string& error, std::string why)
    {
        error = std::move(why);
        return false;
    }

    // A value that starts with a quote is a text; otherwise it must be a whole number. The error
    // names the key, so a message can say which field was malformed.
    bool scalar(Item& out, const std::string& key, std::string& error)
    {
        if (peek() == '"') {
            std::string s;
            if (!string(s)) return fail(error, "the text of \"" + key + "\" is not a complete JSON string");
            out = std::move(s);
            return true;
        }
        int64_t n = 0;
        if (!integer(n))
            return fail(error, "\"" + key + "\" must be a whole number, true, false, a \"quoted\" text or a [list]");
        out = n;
        return true;
    }

    bool items(List& list, const std::string& key, std::string& error)
    {
        // The caller has already seen '[' through peek, so this take always succeeds. An empty
        // list is returned as it is, and its item type stays open.
        take('[');
        if (take(']')) return true;
        for (;;) {
            Item item;
            if (!scalar(item, key, error)) return false;
            // Every item must have the same variant index as the first one, so [1, "a"] fails at
            // its second item.
            if (!list.empty() && list.front().index() != item.index())
                return fail(error, "the list \"" + key + "\" must hold only numbers or only texts");
            list.push_back(std::move(item));
            if (take(']')) return true;
            if (!take(',')) return fail(error, "\",\" or \"]\" must follow an item of \"" + key + "\"");
        }
    }

    // A string with the simple escapes; \u is not needed by any name here.
    bool string(std::string& out)
    {
        // A raw control character below 0x20 makes the string invalid. Only the escapes listed
        // below are accepted; any other escape fails.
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
        // The line ended before the closing quote.
        return false;
    }

    bool integer(int64_t& out)
    {
        skipSpace();
        const char* begin = text_.data() + at_;
        // from_chars accepts a leading minus but no plus sign. A value outside the int64_t range
        // fails with result_out_of_range.
        auto [end, ec] = std::from_chars(begin, text_.data() + text_.size(), out);
        if (ec != std::errc() || end == begin) return false;
        at_ += static_cast<size_t>(end - begin);
        // 1.5 or 1e3 are numbers, but not whole ones.
        return at_ >= text_.size() || (text_[at_] != '.' && text_[at_] != 'e' && text_[at_] != 'E');
    }

    std::string_view text_;
    size_t at_ = 0;
};

// Links a script's event name to the platform event it produces and to the extra fields that the
// name allows.
struct EventName {
    const char* name;
    platform::EventType type;
    // The fields besides frame, event and window, each "name:type" with the
    // types n (number), b (true or false), s (text), S (texts), N (numbers).
    const char* fields;
};
// parseInputLine searches this table by name in order. "pad" maps to EventType::None, which
// parseInputLine handles as a pad line, not as a window event. "key" and "button" map to their
// down types, and pressKind turns them into up types when "down" is false.
constexpr EventName eventNames[] = {
    {"close", platform::EventType::Close, ""},
    {"resize", platform::EventType::Resized, "width:n height:n"},
    {"windowmove", platform::EventType::Moved, "x:n y:n"},
    {"minimise", platform::EventType::Minimised, ""},
    {"maximise", platform::EventType::Maximised, ""},
    {"restore", platform::EventType::Restored, ""},
    {"focus", platform::EventType::FocusGained, ""},
    {"blur", platform::EventType::FocusLost, ""},
    {"expose", platform::EventType::Exposed, ""},
    {"key", platform::EventType::KeyDown, "vk:n name:s down:b tap:b"},
    {"move", platform::EventType::MouseMove, "x:n y:n"},
    {"button", platform::EventType::ButtonDown, "button:s down:b tap:b x:n y:n"},
    {"wheel", platform::EventType::Wheel, "notches:n"},
    {"pad", platform::EventType::None, "index:n x:n y:n buttons:N plug:b unplug:b"},
    {"drop", platform::EventType::Drop, "files:S"},
    {"gesture", platform::EventType::Gesture, "x:n y:n fingers:n duration:n travel:n"},
};

// The keys a line may name instead of giving the virtual-key code.
std::optional<int> keyByName(std::string_view name)
{
    // Several names may share a code, as "enter" and "return" do.
    static constexpr std::pair<const char*, int> named[] = {
        {"backspace", 8}, {"tab", 9},       {"enter", 13},     {"return", 13},  {"shift", 16},   {"ctrl", 17},
        {"alt", 18},      {"pause", 19},    {"escape", 27},    {"space", 32},   {"pageup", 33},  {"pagedown", 34},
        {"end", 35},      {"home", 36},     {"left", 37},      {"up", 38},      {"right", 39},   {"down", 40},
        {"insert", 45},   {"delete", 46},   {"lshift", 160},   {"rshift", 161}, {"lctrl", 162},  {"rctrl", 163},
        {"lalt", 164},    {"ralt", 165},
    };
    for (const auto& [n, vk] : named)
        if (name == n) return vk;
    // A single lowercase letter maps to its uppercase character code, e.g. "q" gives 'A' + 16,
    // which is 'Q'.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return 'A' + (name[0] - 'a');
    // A single digit maps to its own character code, so "7" gives '7'.
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return name[0];
    // "f1" to "f24" map to 111 + n, so f1 gives 112 and f24 gives 135. "f0", "f25" and trailing
    // text such as "f1x" give nothing.
    if (name.size() >= 2 && name[0] == 'f') {
        int n = 0;
        auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), n);
        if (ec == std::errc() && end == name.data() + name.size() && n >= 1 && n <= 24) return 111 + n;
    }
    return std::nullopt;
}

// Joins every event name with ", " in table order, for use in error messages.
std::string eventList()
{
    std::string list;
    for (const auto& e : eventNames) list += (list.empty() ? "" : ", ") + std::string(e.name);
    return list;
}

// The type of field `key` of an event, or nothing when it has no such field.
std::optional<char> fieldType(std::string_view fields, std::string_view key)
{
    // Walks the space-separated "name:type" tokens. For "width:n height:n" and the key "height",
    // the second token matches and 'n' is returned. An empty field list finds nothing.
    for (size_t at = 0; at < fields.size();) {
        size_t space = std::min(fields.find(' ', at), fields.size());
        std::string_view field = fields.substr(at, space - at);
        size_t colon = field.find(':');
        if (field.substr(0, colon) == key) return field[colon + 1];
        at = space + 1;
    }
    return std::nullopt;
}

// An empty list matches both 'S' and 'N', because it has no first item to check. Otherwise the
// first item decides (index 0 is int64_t, 1 is std::string); items() has already made all items
// the same type.
bool hasType(const Value& v, char type)
{
    switch (type) {
    case 'n': return std::holds_alternative<int64_t>(v);
    case 'b': return std::holds_alternative<bool>(v);
    case 's': return std::holds_alternative<std::string>(v);
    case 'S':
    case 'N': {
        const List* list = std::get_if<List>(&v);
        return list && (list->empty() || list->front().index() == (type == 'N' ? 0u : 1u));
    }
    default: return false;
    }
}

// The default branch gives the text for 'N', which is the only type in the table not handled
// above.
const char* typeName(char type)
{
    switch (type) {
    case 'n': return "a whole number";
    case 'b': return "true or false";
    case 's': return "a \"quoted\" text";
    case 'S': return "a list of texts";
    default: return "a list of whole numbers";
    }
}

Engine& e() { return engine(); }

// Capturing is on exactly when a capture path is set.
bool capturing() { return !e().options.capturePath.empty(); }

// For example, window 1, frame 30 and the path "out" give "out/w1-30.png".
std::string captureFile(int window, uint64_t frame)
{
    return e().options.capturePath + "/w" + std::to_string(window) + "-" + std::to_string(frame) + ".png";
}

// Writes one capture; the first failure is said and ends the capturing, and
// the run ends with exit code 1.
void writeCapture(int window, uint64_t frame, std::span<const uint32_t> pixels, int width, int height)
{
    // Once writeFailed is set, every later call returns at once, so only the first failure is
    // printed.
    auto& cap = e().capture;
    if (cap.writeFailed) return;
    std::string path = captureFile(window, frame), error;
    std::vector<uint8_t> png = platform::encodePng(pixels, width, height, false);
    platform::createFolder(e().options.capturePath);
    // An empty PNG buffer counts as an encoding failure, and the file write is not tried.
    if (png.empty()) error = "libpng could not write the picture";
    // On success the function returns early; any failure falls through to the message below.
    if (error.empty() &&
        platform::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), error))
        return;
    std::fprintf(stderr, "kvengine: cannot write %s: %s\n", path.c_str(), error.c_str());
    cap.writeFailed = true;
    // Besides stopping further captures, the failure is recorded on the core.
    e().core.failed = true;
}

}  // namespace

// Works in two passes. First, the flat object is parsed and every key is checked to belong to the
// named event with the right type. Only then are the values range-checked and copied into a
// TimedInput. `out` is written only on success.
bool parseInputLine(std::string_view line, TimedInput& out, std::string& error)
{
    std::map<std::string, Value> fields;
    if (!FlatObjectParser(line).parse(fields, error)) return false;
    // Gives nothing when the key is absent or is not a number.
    auto number = [&](const char* key) -> std::optional<int64_t> {
        auto it = fields.find(key);
        if (it == fields.end() || !std::holds_alternative<int64_t>(it->second)) return std::nullopt;
        return std::get<int64_t>(it->second);
    };
    // Calls std::get<bool> without a check. This works because flag is only called after the type
    // pass below has made every present "down", "tap" and "unplug" a bool.
    auto flag = [&](const char* key) {
        auto it = fields.find(key);
        return it != fields.end() && std::get<bool>(it->second);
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
    // "frame" and "window" are allowed on every event and must be numbers. Any other key must
    // appear in the event's field list, so {"event":"close","frame":1,"width":5} fails on "width".
    for (const auto& [key, value] : fields) {
        if (key == "event") continue;
        const std::optional<char> type =
            key == "frame" || key == "window" ? std::optional<char>('n') : fieldType(kind->fields, key);
        if (!type) {
            error = "\"" + key + "\" does not belong to the event \"" + name + "\"";
            return false;
        }
        if (!hasType(value, *type)) {
            error = "\"" + key + "\" must be " + typeName(*type);
            return false;
        }
    }
    auto frame = number("frame");
    // "frame" is required and counts from 1, so a line without it fails here.
    if (!frame || *frame < 1) {
        error = "\"frame\" must be a frame number from 1";
        return false;
    }
    // "window" defaults to 0. Its range of 0 to 3 matches the four-entry cursor and windows arrays
    // of CaptureState.
    int64_t window = number("window").value_or(0);
    if (window < 0 || window > 3) {
        error = "\"window\" must be a window number from 0 to 3";
        return false;
    }
    TimedInput input;
    input.frame = static_cast<uint64_t>(*frame);
    input.window = static_cast<int>(window);
    platform::Event& action = input.action;
    action.type = kind->type;
    // Prefixes the event name, giving messages such as "wheel" needs "notches" other than 0.
    auto fail = [&](std::string why) {
        error = "\"" + name + "\" " + why;
        return false;
    };
    // Fails both when the key is missing and when it is outside low..high; otherwise it casts into
    // the target's own type. A width of 20000, for example, fails as outside 1 to 16384.
    auto within = [&](const char* key, int64_t low, int64_t high, auto& to) {
        auto v = number(key);
        if (v && *v >= low && *v <= high) {
            to = static_cast<std::remove_reference_t<decltype(to)>>(*v);
            return true;
        }
        return fail("needs \"" + std::string(key) + "\" from " + std::to_string(low) + " to " + std::to_string(high));
    };
    // An absent key passes and leaves the target unchanged.
    auto optionalWithin = [&](const char* key, int64_t low, int64_t high, auto& to) {
        return !fields.count(key) || within(key, low, high, to);
    };
    // Keys and buttons go down, come up, or are tapped: down and up before
    // the engine looks.
    auto pressKind = [&](platform::EventType up) {
        // A line needs "down", or else "tap": true. A line with both "down" and "tap": true fails,
        // as does one with neither; "tap": false next to "down" is allowed. A tap keeps the down
        // type, and applyInputLine sends the matching up afterwards.
        const bool hasDown = fields.count("down") != 0;
        if (hasDown == flag("tap")) return fail("needs \"down\" (true or false) or \"tap\": true");
        input.tap = !hasDown;
        if (hasDown && !flag("down")) action.type = up;
        return true;
    };
    switch (kind->type) {
    case platform::EventType::Resized:
        if (!within("width", 1, 16384, action.width) || !within("height", 1, 16384, action.height)) return false;
        break;
    case platform::EventType::Moved:
    case platform::EventType::MouseMove:
        if (!within("x", INT32_MIN, INT32_MAX, action.x) || !within("y", INT32_MIN, INT32_MAX, action.y)) return false;
        break;
    case platform::EventType::KeyDown: {
        auto keyName = fields.find("name");
        // Exactly one of "vk" and "name" must be given; a line with both or with neither fails.
        if (fields.count("vk") == (keyName != fields.end())) return fail("needs a \"vk\" from 1 to 255 or a key \"name\"");
        if (keyName != fields.end()) {
            auto vk = keyByName(std::get<std::string>(keyName->second));
            if (!vk) return fail("names no key \"" + std::get<std::string>(keyName->second) + "\"");
            action.code = *vk;
        } else if (!within("vk", 1, 255, action.code)) {
            return false;
        }
        if (!pressKind(platform::EventType::KeyUp)) return false;
        break;
    }
    case platform::EventType::ButtonDown: {
        auto b = fields.find("button");
        const std::string button = b == fields.end() ? "" : std::get<std::string>(b->second);
        // left gives code 1, right 2 and middle 4; a missing or any other name gives 0 and fails
        // below.
        action.code = button == "left" ? 1 : button == "right" ? 2 : button == "middle" ? 4 : 0;
        if (!action.code) return fail("needs \"button\": \"left\", \"right\" or \"middle\"");
        if (fields.count("x") != fields.count("y")) return fail("needs both \"x\" and \"y\" or neither");
        // Without x and y, the press lands where the window's last move line left the cursor. That
        // point is resolved when the line is applied, not now.
        input.atLastMove = !fields.count("x");
        if (!optionalWithin("x", INT32_MIN, INT32_MAX, action.x) || !optionalWithin("y", INT32_MIN, INT32_MAX, action.y))
            return false;
        if (!pressKind(platform::EventType::ButtonUp)) return false;
        break;
    }
    case platform::EventType::Wheel:
        if (!within("notches", -1000, 1000, action.code)) return false;
        if (action.code == 0) return fail("needs \"notches\" other than 0");
        break;
    case platform::EventType::Drop: {
        auto files = fields.find("files");
        if (files == fields.end()) return fail("needs \"files\": a list of texts");
        // std::get is sound here because hasType already checked 'S'. An empty list gives a drop
        // with no files.
        for (const Item& f : std::get<List>(files->second)) action.files.push_back(std::get<std::string>(f));
        break;
    }
    case platform::EventType::Gesture:
        if (!within("x", INT32_MIN, INT32_MAX, action.x) || !within("y", INT32_MIN, INT32_MAX, action.y) ||
            !within("fingers", 1, 10, action.fingers) || !optionalWithin("duration", 0, 60000, action.durationMs) ||
            !optionalWithin("travel", 0, 100000, action.travel))
            return false;
        break;
    case platform::EventType::None: {
        // A pad: plugged into its slot with a state, or pulled out.
        if (!within("index", 0, platform::maxPads - 1, input.pad)) return false;
        // An unplug leaves padState empty, which applyInputLine passes on as a null state.
        if (flag("unplug")) {
            for (const char* key : {"x", "y", "buttons", "plug"})
                if (fields.count(key)) return fail("with \"unplug\" takes nothing but \"index\"");
            break;
        }
        int x = 0, y = 0;
        if (!optionalWithin("x", -32768, 32767, x) || !optionalWithin("y", -32768, 32767, y)) return false;
        platform::PadState state;
        state.x = static_cast<uint32_t>(x + 32767);
        state.y = static_cast<uint32_t>(y + 32767);
        if (auto b = fields.find("buttons"); b != fields.end())
            for (const Item& item : std::get<List>(b->second)) {
                const int64_t button = std::get<int64_t>(item);
                if (button < 1 || button > 32) return fail("takes \"buttons\" from 1 to 32");
                // Button n sets bit n - 1, so buttons [1, 3] give the mask 0b101, which is 5.
                state.buttons |= 1u << (button - 1);
            }
        input.padState = state;
        break;
    }
    // close, minimise, maximise, restore, focus, blur and expose need no fields beyond frame and
    // window.
    default: break;
    }
    out = std::move(input);
    return true;
}

// Blank lines are skipped but still counted, so an error names the real line in the file. The
// first bad line stops the read, and `out` is left unchanged.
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
    // Reaching the end of the file normally is not an error; only bad() marks a failed read.
    if (file.bad()) {
        error = "cannot read the input file " + path;
        return false;
    }
    // The stable sort keeps lines of the same frame in file order, and applyTimedInput applies
    // them in that order.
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

namespace {

// What an input line does to the headless window system.
void applyInputLine(const TimedInput& in)
{
    // A pad index of 0 or more marks a pad line, which goes to the pad slot and not to a window.
    Engine& en = e();
    if (in.pad >= 0) {
        platform::headlessSetPad(*en.platform, in.pad, in.padState ? &*in.padState : nullptr);
        return;
    }
    // An event for a window that is not open has nothing to act on.
    platform::WindowId id = en.windows.windows[static_cast<size_t>(in.window)].platformId;
    // An id of 0 means the slot has no platform window.
    if (!id) return;
    platform::Event action = in.action;
    // Only move lines update the remembered cursor. "windowmove" produces Moved, not MouseMove, so
    // it leaves the cursor alone.
    ClientPoint& cursor = en.capture.cursor[static_cast<size_t>(in.window)];
    if (action.type == platform::EventType::MouseMove) cursor = {action.x, action.y};
    if (in.atLastMove) action.x = cursor.x, action.y = cursor.y;
    platform::headlessUserAction(*en.platform, id, action);
    // A tap sends the down event, then the same event as an up at the same point. Only key and
    // button lines can set tap, so anything other than KeyDown is a button.
    if (in.tap) {
        action.type = action.type == platform::EventType::KeyDown ? platform::EventType::KeyUp : platform::EventType::ButtonUp;
        platform::headlessUserAction(*en.platform, id, action);
    }
}

}  // namespace

// nextInput only moves forward, so each line is applied at most once. Lines for the current frame
// are applied and later ones wait. With lines at frames 3, 5 and 5 and frame 5 stepped, both
// frame-5 lines are applied in file order.
void applyTimedInput()
{
    auto& cap = e().capture;
    const uint64_t frame = e().core.framesStepped;
    // A line whose frame passed (while the engine was paused) is skipped.
    for (; cap.nextInput < cap.input.size() && cap.input[cap.nextInput].frame <= frame; ++cap.nextInput)
        if (cap.input[cap.nextInput].frame == frame) applyInputLine(cap.input[cap.nextInput]);
}

// Ignores the line's frame. Advancing the shared cursor keeps applyTimedInput from applying the
// same line again.
bool applyNextTimedInput()
{
    auto& cap = e().capture;
    if (cap.nextInput >= cap.input.size()) return false;
    applyInputLine(cap.input[cap.nextInput++]);
    return true;
}

void captureFrame()
{
    Engine& en = e();
    auto& cap = en.capture;
    const uint64_t frame = en.core.framesStepped;
    const auto& listed = en.options.captureFrames;
    // A frame is written only when it appears in the --capture-frames list.
    bool capture = capturing() && std::find(listed.begin(), listed.end(), frame) != listed.end();
    bool keepLast = capturing() && en.options.captureLast;
    for (int i = 0; i < windowCount; ++i) {
        platform::WindowId id = en.windows.windows[static_cast<size_t>(i)].platformId;
        // Slots without a platform window or headless record are skipped, and their Seen entry
        // keeps the last picture.
        const platform::HeadlessWindow* w = id ? platform::headlessWindow(*en.platform, id) : nullptr;
        if (!w) continue;
        auto& seen = cap.windows[static_cast<size_t>(i)];
        // A present is new when the count has changed since the last look at the same platform
        // window. For a new id in the slot, any count above 0 counts. A count of 4 followed by 4
        // gives no frame line unless the frame is captured.
        bool presented = seen.id == id ? seen.presented != w->presented : w->presented > 0;
        seen.id = id;
        seen.presented = w->presented;
        const int width = w->info.clientWidth, height = w->info.clientHeight;
        if (capture) writeCapture(i, frame, w->surface, width, height);
        if ((presented || capture) && en.diagnostics.log.isOpen())
            en.diagnostics.log.frame(i, frame, width, height, pictureHash(w->surface), capture);
        // The whole surface is copied every frame, so the last picture survives even if the window
        // closes before the run ends.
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
        // Skips slots where nothing was kept, and frames already written by captureFrame because
        // they were listed, so no file is written twice.
        if (seen.pixels.empty() || std::find(listed.begin(), listed.end(), seen.frame) != listed.end()) continue;
        writeCapture(i, seen.frame, seen.pixels, seen.width, seen.height);
        en.diagnostics.log.frame(i, seen.frame, seen.width, seen.height, pictureHash(seen.pixels), true);
    }
}

}  // namespace kv
