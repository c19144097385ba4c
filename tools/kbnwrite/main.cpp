// kbnwrite: writes compiled data files from the command line (see usage).
#include "cli.h"
#include "core/text.h"
#include "declarations.h"
#include "errortexts.h"
#include "kcgwriter.h"
#include "oggwriter.h"
#include "scriptdata.h"
#include "scriptwriter.h"
#include "settingswriter.h"
#include "shapes.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kv::tools;

namespace {

// Printed by cli::run along with usage errors.
const char* usage =
    "usage: kbnwrite settings OUT [--width N] [--height N] [--title TEXT] [--show N]\n"
    "                         [--frame-thread N] [--debug N] [--sound N] [--resizable N] [--framed N]\n"
    "                                   the compiled settings (kvbin/kvcfg.kbn)\n"
    "       kbnwrite errors OUT         the default error texts (kvbin/kve.kbn)\n"
    "       kbnwrite commands OUT [--texts usual|text|raw]\n"
    "                                   the default command table (kvbin/kvc.kbn); --texts types\n"
    "                                   the label and text arguments of control flow and tasks\n"
    "       kbnwrite declarations OUT [NUMBER:int|float|text[:SIZExSIZE...]]...\n"
    "                                   the system values and the globals given (kvbin/kvv.kbn)\n"
    "       kbnwrite labels OUT NAME:SCRIPT:COMMAND...\n"
    "                                   a label table (kvbin/kvl.kbn)\n"
    "       kbnwrite scripts GAMEDIR    the script data of a game that idles: kvt.kbn, kvt_list.kbn,\n"
    "                                   kvv.kbn, kvl.kbn and kvt00000.kbn in GAMEDIR/kvbin\n"
    "       kbnwrite dump FILE          a compiled script as a listing\n"
    "       kbnwrite kcg IN.png OUT.kcg [--method 0|1|2|3]\n"
    "                                   a PNG as a .kcg picture: 0 stored, 1 zlib (the default),\n"
    "                                   2 Snappy, 3 lossless WebP\n"
    "       kbnwrite picture OUT.png WIDTH HEIGHT SHAPE...\n"
    "                                   a picture drawn from shapes, in order: fill:COLOUR,\n"
    "                                   vgradient:COLOUR:COLOUR, hgradient:COLOUR:COLOUR,\n"
    "                                   rect:X,Y,W,H:COLOUR, roundrect:X,Y,W,H,R:COLOUR,\n"
    "                                   ellipse:CX,CY,RX,RY:COLOUR; COLOUR #RRGGBB or #AARRGGBB\n"
    "       kbnwrite sound OUT.ogg RATE CHANNELS NOTE...\n"
    "                                   an Ogg Vorbis file of notes one after another, each\n"
    "                                   HZ:MS or HZ:MS:LEVEL (LEVEL 0-100, 50 unless given;\n"
    "                                   HZ 0 is a rest)\n";

void write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Throws without reporting, so scripts can print one summary for all of its files.
    if (!writeBinaryFile(path, bytes)) throw cli::Failure("cannot write " + path);
}

void writeOne(const std::string& path, const std::vector<uint8_t>& bytes)
{
    write(path, bytes);
    cli::report("wrote " + path);
}


std::vector<uint8_t> settings(const cli::Arguments& args)
{
    SettingsSpec spec;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& key = args[i];
        // The value is parsed as a whole number before the key is matched, so an unknown option
        // with a non-numeric value fails in wholeNumber first.
        const std::string& value = cli::optionValue(args, i);
        if (key == "--title") {
            spec.title = kv::sjis(value);
            continue;
        }
        uint32_t n = cli::wholeNumber(value, key);
        if (key == "--width") spec.gameWidth = static_cast<int32_t>(n);
        else if (key == "--height") spec.gameHeight = static_cast<int32_t>(n);
        else if (key == "--show") spec.showMode = n;
        else if (key == "--frame-thread") spec.frameThreadMode = n;
        else if (key == "--debug") spec.debugMode = n;
        else if (key == "--sound") spec.soundMode = n;
        else if (key == "--resizable") spec.resizable = n;
        else if (key == "--framed") spec.framed = n;
        else throw cli::UsageError("unknown option " + key);
    }
    return writeSettings(spec);
}

std::vector<uint8_t> labels(const cli::Arguments& args)
{
    std::vector<LabelSpec> list;
    for (size_t i = 2; i < args.size(); ++i) {
        // "start:0:12" gives the name start, script 0 and command 12. Only the script is limited
        // to 16 bits.
        auto f = splitFields(args[i]);
        if (f.size() != 3 || f[0].empty()) throw cli::UsageError("a label is NAME:SCRIPT:COMMAND, not " + args[i]);
        uint32_t script = cli::wholeNumber(f[1], "a label's script");
        if (script > 0xFFFF) throw cli::UsageError("a label's script is 0-65535, not " + f[1]);
        list.push_back({kv::sjis(f[0]), cli::wholeNumber(f[2], "a label's command"), static_cast<uint16_t>(script)});
    }
    return writeLabels(list);
}

// The system values, then global variables NUMBER:int|float|text[:SIZExSIZE...].
std::vector<uint8_t> declarations(const cli::Arguments& args)
{
    // The system values come first, then the globals in argument order.
    auto list = systemValueDeclarations();
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string form = "a variable is NUMBER:int|float|text[:SIZExSIZE...], not " + args[i];
        auto f = splitFields(args[i]);
        if (f.size() < 2 || f.size() > 3) throw cli::UsageError(form);
        Declaration d;
        uint32_t number = cli::wholeNumber(f[0], "a variable's number");
        // int, float and text become types 1, 2 and 3, and anything else becomes 0 and is
        // rejected.
        d.type = f[1] == "int" ? 1 : f[1] == "float" ? 2 : f[1] == "text" ? 3 : 0;
        if (d.type == 0) throw cli::UsageError(form);
        if (number < 1000 || number > 0xFFFE) throw cli::UsageError("a variable's number is 1000-65534, not " + f[0]);
        d.variable = static_cast<uint16_t>(number);
        if (f.size() == 3) {
            size_t start = 0;
            for (;;) {
                // "4x8" gives the dimensions 4 and 8. When no 'x' is left, substr takes the rest
                // of the field.
                size_t x = f[2].find('x', start);
                uint32_t size = cli::wholeNumber(f[2].substr(start, x - start), "a dimension");
                if (size < 1 || size > static_cast<uint32_t>(INT32_MAX))
                    throw cli::UsageError("a dimension is 1 or more");
                d.dimensions.push_back(static_cast<int32_t>(size));
                if (x == std::string::npos) break;
                start = x + 1;
            }
        }
        // A text variable gets an expression holding an empty text literal, an 'M' item whose
        // operand is just the two quote bytes.
        if (d.type == 3) d.text.text("");
        list.push_back(std::move(d));
    }
    return writeDeclarations(list);
}

// kcg IN.png OUT.kcg [--method N]
int kcg(const cli::Arguments& args)
{
    // args[1] is the PNG and args[2] the output. Options start at 3, and the last --method given
    // wins.
    if (args.size() < 3) throw cli::UsageError("kcg needs IN.png and OUT.kcg");
    uint32_t method = kv::kcg::Zlib;
    for (size_t i = 3; i < args.size(); ++i) {
        if (args[i] != "--method") throw cli::UsageError("unknown option " + args[i]);
        method = cli::wholeNumber(cli::optionValue(args, i), "--method");
        // Checked here so that a bad method is a usage error, not the runtime error packKcg would
        // throw.
        if (method > kv::kcg::Webp) throw cli::UsageError("--method takes 0, 1, 2 or 3");
    }
    cli::requireFile(args[1]);
    std::ifstream in(args[1], std::ios::binary);
    if (!in) throw cli::Failure("cannot read " + args[1]);
    // Reads the whole file into memory.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Picture picture;
    bool hasAlpha = false;
    std::string error;
    if (!readPng(bytes, picture, hasAlpha, error)) throw cli::Failure(args[1] + " is not a readable PNG: " + error);
    writeOne(args[2], writeKcg(picture, method));
    return 0;
}

int scripts(const std::string& game)
{
    std::string folder = game + "/kvbin";
    auto files = starterScripts();
    // The first write that fails throws, and the files written before it stay on disk.
    for (const auto& [name, bytes] : files) write(folder + "/" + name, bytes);
    cli::report("wrote " + std::to_string(files.size()) + " files to " + folder);
    return 0;
}

int dump(const std::string& path)
{
    cli::requireFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw cli::Failure("cannot read " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The key is derived from kv::scriptKeyText, and a listing that starts with "damaged" counts
    // as a failure.
    std::string listing = dumpScript(bytes, kv::deriveScriptKey(kv::scriptKeyText), defaultCommandTable());
    if (listing.rfind("damaged", 0) == 0) throw cli::Failure(path + " is not a compiled script, or a damaged one");
    std::fputs(listing.c_str(), stdout);
    return 0;
}

int picture(const cli::Arguments& args)
{
    if (args.size() < 4) throw cli::UsageError("picture needs a file, a width and a height");
    const uint32_t width = cli::wholeNumber(args[2], "the width"), height = cli::wholeNumber(args[3], "the height");
    try {
        // Each side is capped at 1 << 20 before the int cast, so a large number cannot overflow
        // it. Shape errors become usage errors.
        const Picture p = drawShapes(static_cast<int>(std::min<uint32_t>(width, 1u << 20)),
                                     static_cast<int>(std::min<uint32_t>(height, 1u << 20)),
                                     {args.begin() + 4, args.end()});
        writeOne(args[1], writePng(p));
    } catch (const ShapeError& e) {
        throw cli::UsageError(e.what());
    }
    return 0;
}

int sound(const cli::Arguments& args)
{
    if (args.size() < 5) throw cli::UsageError("sound needs a file, a rate, a channel count and notes");
    OggContent ogg;
    ogg.rate = cli::wholeNumber(args[2], "the rate");
    const uint32_t channels = cli::wholeNumber(args[3], "the channel count");
    // Channels must be 1 or 2 and the rate 8000 to 192000. The channel count is parsed before the
    // rate is checked.
    if (channels < 1 || channels > 2) throw cli::UsageError("a sound has 1 or 2 channels");
    if (ogg.rate < 8000 || ogg.rate > 192000) throw cli::UsageError("the rate is 8000 to 192000");
    ogg.channels = static_cast<uint16_t>(channels);
    try {
        // The notes are args[4] onward. Note errors become usage errors.
        ogg.samples = playNotes(ogg.rate, ogg.channels, {args.begin() + 4, args.end()});
        writeOne(args[1], writeOgg(ogg));
    } catch (const SoundError& e) {
        throw cli::UsageError(e.what());
    }
    return 0;
}

// commands' --texts: how label and text arguments are typed.
TextArguments textArguments(const cli::Arguments& args)
{
    // Usual unless --texts is given; the last --texts given wins.
    TextArguments texts = TextArguments::Usual;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] != "--texts") throw cli::UsageError("unknown option " + args[i]);
        const std::string& value = cli::optionValue(args, i);
        if (value == "text") texts = TextArguments::Text;
        else if (value == "raw") texts = TextArguments::Raw;
        else if (value != "usual") throw cli::UsageError("--texts takes usual, text or raw, not " + value);
    }
    return texts;
}

int run(const cli::Arguments& args)
{
    // With no arguments at all, the usage error has an empty message.
    if (args.empty()) throw cli::UsageError("");
    const std::string& command = args[0];
    static const std::string commands[] = {"settings",     "errors",  "commands", "labels",
                                           "declarations", "scripts", "dump",     "kcg", "picture", "sound"};
    // An unknown command is reported before a missing file.
    if (std::find(std::begin(commands), std::end(commands), command) == std::end(commands))
        throw cli::UsageError("unknown command " + command);
    if (args.size() < 2)
        throw cli::UsageError(command + (command == "scripts" ? " needs a game folder" : " needs a file"));
    const std::string& target = args[1];
    // Commands that take nothing after their file.
    bool alone = command == "errors" || command == "scripts" || command == "dump";
    // Only these three reject extra arguments here; the other commands check theirs in their own
    // parsers.
    if (alone && args.size() > 2) throw cli::UsageError("unexpected argument " + args[2]);
    // These three check their own argument counts and return directly.
    if (command == "kcg") return kcg(args);
    if (command == "picture") return picture(args);
    if (command == "sound") return sound(args);
    // dump is the only command left for the final else.
    if (command == "settings") writeOne(target, settings(args));
    else if (command == "errors") writeOne(target, writeErrorTexts(defaultErrorTexts()));
    else if (command == "commands") writeOne(target, writeCommandTable(defaultCommandTable(textArguments(args))));
    else if (command == "labels") writeOne(target, labels(args));
    else if (command == "declarations") writeOne(target, declarations(args));
    else if (command == "scripts") return scripts(target);
    else return dump(target);
    return 0;
}

}  // namespace

// cli::run is given the program name, the usage text and run.
int main(int argc, char** argv) { return cli::run("kbnwrite", usage, argc, argv, run); }
