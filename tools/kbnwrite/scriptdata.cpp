/*
 * Builds two binary tables: a command table and a label index. defaultCommandTable fills a
 * CommandTable with a name for every slot, the C library's error texts, an identity key map and
 * the argument definitions of many slots, and writeCommandTable serialises any such table.
 * writeLabels checks a list of labels, sorts it by hash and name, and writes it with 256 bucket
 * starts keyed by each hash's top byte, followed by one record per label.
 */
#include "scriptdata.h"

#include "core/bytes.h"
#include "core/hash.h"
#include "core/text.h"
#include "script/labels.h"

#include <algorithm>
#include <stdexcept>

namespace kv::tools {

namespace {

void appendText(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    // Texts are stored followed by a 0 byte, with no length.
    out.push_back(0);
}

// Slot names; the arguments join with the handlers that read them.
constexpr const char* slotNames[commandSlotCount] = {
    "nop",       "layer",      "layerop",   "layerdel",  "layerget",   "clipset",   "clipget",    "csvread",
    "csvcount",  "nop9",       "msgbox",    "elif",      "emote",      "end",       "option",     "check15",
    "unused16",  "unused17",   "unused18",  "unused19",  "file",       "fileget",   "ctrlcreate", "ctrldelete",
    "ctrlget",   "float",      "font",      "text",      "fps",        "unused29",  "unused30",   "unused31",
    "unused32",  "unused33",   "unused34",  "unused35",  "unused36",   "unused37",  "unused38",   "unused39",
    "unused40",  "unused41",   "jump",      "call",      "if",         "endbranch", "break",      "repeat",
    "endblock",  "input",      "int",       "nop51",     "labelexist", "set",       "load",       "loop",
    "breakloop", "continue",   "endloop",   "unused59",  "math",       "depth",     "menuitem",   "menu",
    "menudel",   "menuget",    "check66",   "check67",   "check68",    "cursor",    "movie",      "moviestop",
    "movieget",  "video",      "videostop", "videoget",  "check76",    "nop77",     "regread",    "return",
    "nop80",     "msgend",     "nop82",     "nop83",     "nop84",      "unused85",  "save",       "savediscard",
    "check88",   "sound",      "sounddel",  "soundget",  "str",        "system",    "engineinfo", "task",
    "taskend",   "taskget",    "textfile",  "check99",   "trayicon",   "check101",  "varutil",    "varinfo",
    "wait",      "window",     "windowhide", "windowget", "msgtext",   "frameset",  "framesetfree", "framesetget",
    "msgvalue",  "unused113",  "unused114", "unused115", "util",       "unused117", "unused118",  "unused119",
    "unused120",
};

// The C run-time library's texts for its error numbers 0-36.
constexpr const char* errorNumberTexts[errorNumberTextCount] = {
    "No error", "Operation not permitted", "No such file or directory", "No such process",
    "Interrupted function call", "Input/output error", "No such device or address", "Arg list too long",
    "Exec format error", "Bad file descriptor", "No child processes", "Resource temporarily unavailable",
    "Not enough space", "Permission denied", "Bad address", "Unknown error", "Resource device", "File exists",
    "Improper link", "No such device", "Not a directory", "Is a directory", "Invalid argument",
    "Too many open files in system", "Too many open files", "Inappropriate I/O control operation", "Unknown error",
    "File too large", "No space left on device", "Invalid seek", "Read-only file system", "Too many links",
    "Broken pipe", "Domain error", "Result too large", "Unknown error", "Resource deadlock avoided",
};

}  // namespace

std::vector<uint8_t> writeCommandTable(const CommandTable& table)
{
    // Exactly one entry per slot, since the file stores no slot numbers.
    if (table.commands.size() != commandSlotCount) throw std::invalid_argument("a command table has 121 commands");
    // An 8-byte tag, then an 8-byte count whose upper four bytes stay 0.
    std::vector<uint8_t> out{'K', 'V', 'C', ' ', 'k', 'b', 'n', 'w'};
    uint8_t count[8] = {};
    writeLE32(count, commandSlotCount);
    out.insert(out.end(), count, count + 8);
    // Each command: its name and a 0, one byte of argument count, then per argument its name and a
    // 0, its value type and its check code.
    for (const auto& c : table.commands) {
        // The argument count is stored in a single byte.
        if (c.arguments.size() > 255) throw std::invalid_argument("more than 255 arguments: " + c.name);
        appendText(out, c.name);
        out.push_back(static_cast<uint8_t>(c.arguments.size()));
        for (const auto& a : c.arguments) {
            appendText(out, a.name);
            out.push_back(a.valueType);
            out.push_back(a.checkCode);
        }
    }
    // No count precedes the error texts or the key map, so a reader must know their sizes.
    for (const auto& t : table.errorNumberTexts) appendText(out, t);
    out.insert(out.end(), table.keyMap.begin(), table.keyMap.end());
    return out;
}

CommandTable defaultCommandTable(TextArguments texts)
{
    CommandTable t;
    // Every slot gets a name; slots given no arguments below keep an empty list.
    t.commands.resize(commandSlotCount);
    for (size_t i = 0; i < commandSlotCount; ++i) t.commands[i].name = slotNames[i];
    for (size_t i = 0; i < errorNumberTextCount; ++i) t.errorNumberTexts[i] = errorNumberTexts[i];
    // Identity key map: entry k holds k.
    for (size_t k = 0; k < t.keyMap.size(); ++k) t.keyMap[k] = static_cast<uint8_t>(k);
    // The declarations and the assignment evaluate their arguments themselves.
    for (uint8_t slot : {25, 50, 92}) t.commands[slot].arguments = {{"variable", ValueRaw, 0}, {"value", ValueRaw, 0}};
    // Slot 53, named set, differs from the three slots above only in its first argument's name.
    t.commands[53].arguments = {{"target", ValueRaw, 0}, {"value", ValueRaw, 0}};
    // Control flow: conditions, counts and labels are evaluated by their
    // handlers; jump targets are command indices in the entries' size fields.
    auto numbered = [](std::vector<ArgumentDefinition>& out, const char* stem, int count, uint8_t type) {
        // Appends stem1 to stemN with check code 0: "int" and 3 give int1, int2, int3.
        for (int i = 1; i <= count; ++i) out.push_back({stem + std::to_string(i), type, 0});
    };
    t.commands[11].arguments = {{"condition", ValueRaw, 0}, {"next", ValueRaw, 0}};
    t.commands[13].arguments = {{"restart", ValueNumber, 0}};
    // fps is the only argument of this group with a nonzero check code.
    t.commands[28].arguments = {{"fps", ValueNumber, 2}, {"skip", ValueNumber, 0}};
    // The arguments read as text, typed as asked.
    const uint8_t label = texts == TextArguments::Text ? ValueText : ValueRaw;
    const uint8_t text = texts == TextArguments::Raw ? ValueRaw : ValueText;
    t.commands[42].arguments = {{"label", label, 0}};
    t.commands[43].arguments = {{"label", label, 0}};
    // Slot 43 ends with 49 arguments: the label, then 16 each of int, float and text; slot 79
    // below gets the same 48 without the label.
    numbered(t.commands[43].arguments, "int", 16, ValueNumber);
    numbered(t.commands[43].arguments, "float", 16, ValueRaw);
    numbered(t.commands[43].arguments, "text", 16, text);
    t.commands[44].arguments = {{"condition", ValueRaw, 0}, {"else", ValueRaw, 0}, {"exit", ValueRaw, 0}};
    for (uint8_t slot : {46, 47, 56, 57}) t.commands[slot].arguments = {{"count", ValueNumber, 0}};
    t.commands[52].arguments = {{"label", text, 0}, {"result", ValueNumber, 0}, {"test", ValueNumber, 0}};
    t.commands[55].arguments = {{"count", ValueRaw, 0}, {"exit", ValueRaw, 0}};
    numbered(t.commands[79].arguments, "int", 16, ValueNumber);
    numbered(t.commands[79].arguments, "float", 16, ValueRaw);
    numbered(t.commands[79].arguments, "text", 16, text);
    t.commands[104].arguments = {{"frames", ValueNumber, 0}, {"ms", ValueNumber, 0}};
    // Tasks: the path, the run flags, the order, ten integer and ten floating
    // parameters, the label, a saved state and "run now".
    auto& task = t.commands[95].arguments;
    // The unused entries are named by their positions: task 0, runA 1, runB 2, order 3, int1-10 at
    // 4-13, float1-10 at 14-23, unused24-33 at 24-33, then label 34, state 35, unused36 and now
    // 37.
    task = {{"task", text, 0}, {"runA", ValueNumber, 0}, {"runB", ValueNumber, 0}, {"order", ValueNumber, 0}};
    numbered(task, "int", 10, ValueNumber);
    numbered(task, "float", 10, ValueNumber);
    for (int i = 24; i < 34; ++i) task.push_back({"unused" + std::to_string(i), ValueNumber, 0});
    task.push_back({"label", text, 0});
    task.push_back({"state", text, 0});
    task.push_back({"unused36", ValueNumber, 0});
    task.push_back({"now", ValueNumber, 0});
    t.commands[96].arguments = {{"task", text, 0}};
    // Utility commands: results go to the variable element an argument
    // refers to; selectors are numbers whose presence counts.
    auto numbers = [&](uint8_t slot, std::initializer_list<const char*> names) {
        // Appends number arguments with check code 0 to the end of the slot's list, so the calls
        // below build each list strictly in order.
        for (const char* n : names) t.commands[slot].arguments.push_back({n, ValueNumber, 0});
    };
    numbers(49, {"keyboard", "joystick", "mouse"});
    // Slot 60 starts with four operands, then its 19 selectors follow.
    t.commands[60].arguments = {{"result", ValueNumber, 0}, {"x", ValueRaw, 0}, {"y", ValueRaw, 0}, {"text", ValueText, 0}};
    numbers(60, {"sin", "asin", "sinh", "cos", "acos", "cosh", "tan", "log", "atan2", "tanh", "value", "abs", "exp",
                 "atan", "log10", "pow", "random", "crc", "formula"});
    numbers(61, {"placement", "depth"});
    numbers(94, {"name", "count", "value", "model", "number", "result"});
    t.commands[97].arguments = {{"task", text, 0}};
    numbers(97, {"result", "exists", "runA", "runB", "order", "script", "scriptNumber", "line", "outerScript",
                 "outerScriptNumber", "outerLine", "waitPosition", "waitValue", "unused14", "unused15", "blocks",
                 "calls", "loops", "state"});
    t.commands[98].arguments = {{"file", ValueText, 0}, {"lines", ValueNumber, 0}, {"clear", ValueNumber, 0}};
    numbers(102, {"source", "destination", "cut", "substring", "position", "count", "convert", "upper",
                  "upperWide", "lower", "lowerWide", "fullWidth", "halfWidth", "resize", "insert", "delete", "reset",
                  "int1", "int2", "int3", "int4", "float1", "float2", "float3", "float4", "text1", "text2", "text3",
                  "text4"});
    numbers(103, {"source", "result", "type", "width", "dimensions", "size1", "size2", "size3", "size4", "size5",
                  "size6", "size7", "size8", "length", "search", "smallest", "code", "integer", "floating"});
    // The one text argument of slot 103 sits at position 19, between the 19 selectors and start
    // and end.
    t.commands[103].arguments.push_back({"text", ValueText, 0});
    numbers(103, {"start", "end"});
    // Layers: the layer command, deletion, the query and the option switches.
    auto& layer = t.commands[1].arguments;
    layer = {{"path", text, 0}};
    // Numbered names give positions: number to height at 1-10, unused11-23 at 11-23, then
    // textureParameter at 24 up to device42 at 42.
    numbers(1, {"number", "visible", "opacity", "x", "y", "order", "brightness", "tone", "width", "height"});
    for (int i = 11; i < 24; ++i) layer.push_back({"unused" + std::to_string(i), ValueNumber, 0});
    numbers(1, {"textureParameter", "texture", "renderTarget", "deviceFrame", "xFine", "yFine", "scaleX", "scaleY",
                "yaw", "pitch", "roll", "centreX", "centreY", "device37", "device38", "device39", "brightness2",
                "tone2", "device42"});
    layer.push_back({"crossFadeLayer", text, 0});
    numbers(1, {"crossFade", "device45"});
    // After crossFadeLayer 43, crossFade 44 and device45, the three text arguments take 46-48, so
    // unused49 and maskThreshold land at 49 and 50.
    for (const char* name : {"image", "source", "maskSource"}) layer.push_back({name, text, 0});
    numbers(1, {"unused49", "maskThreshold"});
    layer.push_back({"mask", text, 0});
    numbers(1, {"maskNumber", "maskVague", "blend", "unused55", "tagA", "tagB"});
    // Position 54 is blend: mask 51, maskNumber 52, maskVague 53, blend 54, unused55 55; the layer
    // list holds 58 arguments.
    layer[54].checkCode = 11;  // the blend mode: 0-18
    // The layer operation: four layers, the values and the rectangle, then
    // the selectors.
    auto& operation = t.commands[2].arguments;
    operation = {{"layer", text, 0}, {"result", text, 0}, {"second", text, 0}, {"layer3", text, 0}};
    // unused8 lands at position 8, after the four layers and their four numbers; text follows
    // value and value2 at 11.
    numbers(2, {"number", "resultNumber", "secondNumber", "layer3Number", "unused8", "value", "value2"});
    operation.push_back({"text", text, 0});
    numbers(2, {"left", "top", "right", "bottom", "x", "y", "leftFine", "topFine", "rightFine", "bottomFine", "xFine",
                "yFine", "scaleNearest", "scaleBilinear", "scaleBicubic", "scaleFast", "scaleWindow", "groupA",
                "groupB", "saturation", "tone", "sepia", "over", "accumulate", "mix", "nothing", "add", "multiply",
                "crop", "resize", "brightness", "binarise", "flipVertical", "flipHorizontal", "mosaic", "blur",
                "blur3", "blur4", "blur5", "blur6", "blur7", "filter10", "waveX", "waveY", "wave", "negative", "fill",
                "fillColour", "fillPixel", "alphaRamp", "rotate", "fontSlot", "drawText", "copy", "copy2", "swap",
                "swapPositions", "deviceDraw", "capture"});
    t.commands[3].arguments = {{"path", text, 0}};
    numbers(3, {"number"});
    t.commands[4].arguments = {{"path", text, 0}};
    // unused8 at 8 and unused29 at 29 match their positions, with mask a number at 10.
    numbers(4, {"number", "exists", "visible", "opacity", "x", "y", "order", "unused8", "maskThreshold"});
    t.commands[4].arguments.push_back({"mask", ValueNumber, 0});
    numbers(4, {"maskVague", "blend", "width", "height", "scaleX", "scaleY", "device17", "device18", "device19",
                "drawnBy", "colourAt", "alphaAt", "hit", "pixel", "edge", "tagA", "tagB", "search", "unused29",
                "childName", "childKind", "start", "result", "px", "py"});
    // Text: the settings of a font slot, and the query.
    t.commands[26].arguments = {{"slot", ValueNumber, 0}, {"font", ValueNumber, 0}, {"face", text, 0}};
    // Slot 26 takes slot, font and face first, then nine settings.
    numbers(26, {"antiAlias", "colour", "colour2", "gradient", "orientation", "drawMode", "size", "size2", "bold"});
    numbers(27, {"font", "faceName", "antiAlias", "colour", "colour2", "gradient", "orientation", "drawMode",
                 "size", "size2", "bold", "fontCount", "unused12", "nonJapanese", "width", "height", "unused16"});
    // The text sits at 17, with unused12 and unused16 at their own positions; result comes last at
    // 18.
    t.commands[27].arguments.push_back({"text", text, 0});
    numbers(27, {"result"});
    numbers(14, {"unused0", "unused1", "unused2"});
    // Slot 14 holds 100 arguments: three unused at 0-2 and switch1-97 at 3-99.
    for (int k = 1; k <= 97; ++k) t.commands[14].arguments.push_back({"switch" + std::to_string(k), ValueNumber, 0});
    // Windows: the system command, the window command, hiding and asking.
    numbers(93, {"preventScreenSaver", "runInBackground", "gameWidth", "gameHeight", "timer1", "timer2", "timer3",
                 "timer4"});
    auto& window = t.commands[105].arguments;
    // window and title, then 19 numbers at 2-20, four texts at 21-24 and resizable at 25.
    window = {{"window", ValueNumber, 0}, {"title", text, 0}};
    numbers(105, {"alpha", "visible", "x", "y", "zOrder", "width", "height", "outerWidth", "outerHeight", "foreground",
                  "maximiseBox", "fullScreen", "showState", "maximise", "maximiseAllowed", "minimiseAllowed",
                  "closeMode", "flashCount", "flashTimeout"});
    for (const char* name : {"display", "menu", "shape", "dragMask"}) window.push_back({name, text, 0});
    numbers(105, {"resizable"});
    numbers(106, {"window"});
    // unused9 sits at position 9 of slot 107's list.
    numbers(107, {"window", "result", "exists", "alpha", "visible", "active", "title", "left", "top", "unused9",
                  "width", "height", "clientWidth", "clientHeight", "adapter", "fullScreen", "maximised",
                  "minimised"});
    // Save data: where (a file, a memory row), the block, what (a variable
    // or element, an image object) and the group switches by type and scope.
    for (uint8_t slot : {54, 86}) {
        // Slots 54 and 86 share file, row, block, variable, object and number at 0-5; index 2 is
        // block.
        t.commands[slot].arguments = {{"file", text, 0}};
        numbers(slot, {"row", "block", "variable"});
        t.commands[slot].arguments[2].checkCode = 16;  // 1-1024
        t.commands[slot].arguments.push_back({"object", text, 0});
        numbers(slot, {"number"});
    }
    // Only slot 86 gets the twelve group switches int1-4, float1-4 and str1-4 at 6-17, each with
    // check code 3.
    for (const char* type : {"int", "float", "str"})
        for (int scope = 1; scope <= 4; ++scope)
            t.commands[86].arguments.push_back({type + std::to_string(scope), ValueNumber, 3});
    // Sound: a channel or group by its path; the query's selectors are numbers
    // whose presence counts. Volumes, pans and frequencies out of range are
    // limited by the handler, never refused.
    t.commands[89].arguments = {{"path", text, 0}};
    // Slot 89: path 0, enabled 1, file 2, then eleven numbers at 3-13.
    numbers(89, {"enabled"});
    t.commands[89].arguments.push_back({"file", text, 0});
    numbers(89, {"play", "pause", "fade", "start", "loopStart", "loopEnd", "passes", "volume", "pan", "frequency",
                 "check"});
    t.commands[90].arguments = {{"path", text, 0}};
    t.commands[91].arguments = {{"path", text, 0}};
    // Slot 91: the path, then 23 selectors.
    numbers(91, {"loaded", "enabled", "playing", "paused", "volume", "pan", "frequency", "file", "format", "start",
                 "loopStart", "loopEnd", "passes", "passesDone", "position", "length", "channels", "bits", "rate",
                 "level1", "level2", "decoder", "result"});
    // Slots 81, 108 and 112 take one raw argument each.
    t.commands[81].arguments = {{"position", ValueRaw, 0}};
    t.commands[108].arguments = {{"text", ValueRaw, 0}};
    t.commands[112].arguments = {{"value", ValueRaw, 0}};
    return t;
}

std::vector<uint8_t> writeLabels(std::vector<LabelSpec> labels)
{
    // labels is taken by value, so sorting leaves the caller's list alone; a name's length is
    // stored in one byte, hence the 255 limit.
    for (const auto& l : labels) {
        if (l.name.size() > 255) throw std::invalid_argument("label name longer than 255 bytes");
        if (l.blockDepth > maxBlockDepth || l.loopDepth > maxLoopDepth)
            throw std::invalid_argument("label depths out of range: " + l.name);
    }
    // Sorted by hash, then name, so equal names end up adjacent and the single pass below finds
    // every duplicate; the hash is recomputed on each comparison.
    std::stable_sort(labels.begin(), labels.end(), [](const LabelSpec& a, const LabelSpec& b) {
        uint32_t ha = murmurHash2(a.name), hb = murmurHash2(b.name);
        return ha != hb ? ha < hb : a.name < b.name;
    });
    for (size_t i = 1; i < labels.size(); ++i)
        if (labels[i].name == labels[i - 1].name) throw std::invalid_argument("two labels named " + labels[i].name);

    // A 12-byte header (8-byte tag, 4-byte count) and 256 four-byte bucket starts, zeroed before
    // they are filled.
    std::vector<uint8_t> out(12 + 256 * 4, 0);
    const char tag[] = "KVL kbnw";
    // Only the eight tag characters are copied, not the terminating 0.
    std::copy(tag, tag + 8, out.begin());
    writeLE32(&out[8], static_cast<uint32_t>(labels.size()));
    // Bucket b starts at the first label whose hash's top byte is b or more.
    size_t index = 0;
    // Works only on the hash-sorted list. With top bytes 0x00, 0x00, 0x05: bucket 0 starts at 0,
    // buckets 1-5 at 2, buckets 6-255 at 3, the label count; bucket b's labels run up to bucket
    // b+1's start, or to the count for bucket 255.
    for (uint32_t b = 0; b < 256; ++b) {
        while (index < labels.size() && (murmurHash2(labels[index].name) >> 24) < b) ++index;
        writeLE32(&out[12 + 4 * b], static_cast<uint32_t>(index));
    }
    // Records follow in sorted order and vary in length, which is why the buckets hold label
    // indices, not byte offsets: a length byte, the name with no 0, then 12 fixed bytes of hash,
    // command index, script number, block depth and loop depth.
    for (const auto& l : labels) {
        out.push_back(static_cast<uint8_t>(l.name.size()));
        out.insert(out.end(), l.name.begin(), l.name.end());
        uint8_t fields[12];
        writeLE32(fields, murmurHash2(l.name));
        writeLE32(fields + 4, l.commandIndex);
        writeLE16(fields + 8, l.scriptNumber);
        fields[10] = l.blockDepth;
        fields[11] = l.loopDepth;
        out.insert(out.end(), fields, fields + 12);
    }
    return out;
}

}  // namespace kv::tools
