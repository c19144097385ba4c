// The command-line frame the tools share: --help, wrong arguments answered
// with the usage, failures as one line that starts with the tool's name, and
// the exit codes 0 (done), 1 (failed) and 2 (wrong arguments).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools::cli {

// Wrong arguments: the message (when there is one) and the usage go to
// standard error, and the tool ends with 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure: "tool: message" on standard error, and the tool ends with 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Arguments = std::vector<std::string>;

// Runs `body` on the arguments after the program name. "--help" or "-h"
// anywhere prints the usage on standard output and ends with 0; whatever
// `body` throws becomes one line on standard error.
int run(const char* tool, const char* usage, int argc, char** argv, const std::function<int(const Arguments&)>& body);

// "tool: message" on standard output, for what a run has done.
void report(std::string_view message);
// The same on standard error, for a problem that does not end the run.
void warn(std::string_view message);

// A size for people: "512 bytes", "4.5 KB", "4.5 MB", "1.2 GB" (powers of 1000).
std::string sizeText(uint64_t bytes);

// Failures for inputs that are not there: "no such file: X", "no such folder: X".
void requireFile(const std::filesystem::path& path);
void requireFolder(const std::filesystem::path& path);

// The value after an option (`args[i]` is the option); UsageError when
// there is none.
const std::string& optionValue(const Arguments& args, size_t& i);
// A whole number from `text`, for `what`; UsageError when it is not one.
uint32_t wholeNumber(const std::string& text, std::string_view what);

}  // namespace kv::tools::cli
