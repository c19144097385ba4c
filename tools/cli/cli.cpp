/*
 * Runs a tool's body inside one frame: run records the tool name that line() puts before every
 * message, answers --help or -h before the body sees the arguments, and turns exceptions into exit
 * codes, 2 with the usage for UsageError and 1 with one line for other std::exceptions. The
 * helpers below report bad input by throwing Failure or UsageError, so they rely on run's body to
 * catch them; report and warn print an empty name until run has set it.
 */
#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <new>

namespace kv::tools::cli {

namespace {

const char* toolName = "";

void line(std::FILE* to, std::string_view message)
{
    // %.*s prints exactly the view's bytes, since a string_view need not end in a null.
    std::fprintf(to, "%s: %.*s\n", toolName, static_cast<int>(message.size()), message.data());
}

// A file system error as "PATH: reason", without the library's wording.
std::string describe(const std::filesystem::filesystem_error& e)
{
    std::string reason = e.code().message();
    if (e.path1().empty()) return reason;
    return e.path1().string() + ": " + reason;
}

}  // namespace

int run(const char* tool, const char* usage, int argc, char** argv, const std::function<int(const Arguments&)>& body)
{
    toolName = tool;
    // Skips the program name; with argc 0 the list is empty.
    Arguments args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Checked before body runs, so -h anywhere, even where an option's value is expected, prints
    // the usage.
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
    try {
        return body(args);
    } catch (const UsageError& e) {
        // An empty message prints only the usage.
        if (*e.what()) line(stderr, e.what());
        std::fputs(usage, stderr);
        return 2;
    } catch (const std::filesystem::filesystem_error& e) {
        line(stderr, describe(e));
    } catch (const std::bad_alloc&) {
        line(stderr, "out of memory");
    } catch (const std::exception& e) {
        line(stderr, e.what());
    }
    return 1;
}

void report(std::string_view message) { line(stdout, message); }

void warn(std::string_view message) { line(stderr, message); }

std::string sizeText(uint64_t bytes)
{
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(units)) value /= 1000, ++unit;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

void requireFile(const std::filesystem::path& path)
{
    std::error_code ec;
    // Errors are swallowed into ec, so an unreadable path reads as missing; the folder test comes
    // first to give a folder its own message.
    if (std::filesystem::is_directory(path, ec)) throw Failure(path.string() + " is a folder, not a file");
    if (!std::filesystem::exists(path, ec)) throw Failure("no such file: " + path.string());
}

void requireFolder(const std::filesystem::path& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return;
    if (std::filesystem::exists(path, ec)) throw Failure(path.string() + " is not a folder");
    throw Failure("no such folder: " + path.string());
}

const std::string& optionValue(const Arguments& args, size_t& i)
{
    if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
    // Advances i onto the value: args {"--out", "x"} with i = 0 returns "x" and leaves i = 1, so
    // the caller's loop step moves past it.
    return args[++i];
}

uint32_t wholeNumber(const std::string& text, std::string_view what)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // The leading-digit test rejects what strtoull accepts, such as spaces, "+" or "-1"; *end
    // rejects "12x", and 4294967296 exceeds UINT32_MAX.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end || errno == ERANGE || v > UINT32_MAX)
        throw UsageError(std::string(what) + " takes a whole number, not '" + text + "'");
    return static_cast<uint32_t>(v);
}

}  // namespace kv::tools::cli
