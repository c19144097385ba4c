// Every user variable with storage as JSON, written at the end of a run when
// asked for (--dump-variables): what a game computed, for tests and makers.
#include "core/engine.h"
#include "diagnostics/eventlog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace kv {

namespace {

// Variable names, from the listing kvasm writes beside the declarations: one
// "number name" a line, names in UTF-8. A game without it dumps numbers alone.
std::unordered_map<size_t, std::string> variableNames()
{
    std::unordered_map<size_t, std::string> names;
    FileRequest request;
    if (findFile(request, variableNamesFile, false) <= 0 || readFoundFile(request, variableNamesFile) != 0) return names;
    std::string_view text(reinterpret_cast<const char*>(request.data.data()), request.data.size());
    while (!text.empty()) {
        std::string_view line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        size_t number = 0;
        auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), number);
        if (ec == std::errc() && end < line.data() + line.size() && *end == ' ')
            names[number] = std::string(end + 1, line.data() + line.size());
    }
    return names;
}

}  // namespace

std::string variableDump()
{
    const auto names = variableNames();
    std::string out = "{\"variables\":[";
    const auto& vars = engine().vm.variables.variables;
    bool first = true;
    char number[40];
    for (size_t n = firstUserVariable; n < vars.size(); ++n) {
        const VariableRecord& r = vars[n];
        if (r.type == TypeNone || r.elementCount <= 0) continue;
        out += first ? "\n" : ",\n";
        first = false;
        out += "{\"number\":" + std::to_string(n);
        if (auto name = names.find(n); name != names.end()) out += ",\"name\":" + jsonString(name->second);
        out += ",\"type\":\"";
        out += r.type == TypeInteger ? "integer" : r.type == TypeFloat ? "floating" : "text";
        out += "\",\"dimensions\":[";
        for (size_t k = 0; k < r.dimensionCount; ++k) out += (k ? "," : "") + std::to_string(r.dimensions[k]);
        out += "],\"values\":[";
        auto count = static_cast<size_t>(r.elementCount);
        for (size_t i = 0; i < count; ++i) {
            if (i) out += ',';
            if (r.type == TypeInteger) {
                out += std::to_string(i < r.integers.size() ? r.integers[i] : 0);
            } else if (r.type == TypeFloat) {
                double v = i < r.floats.size() ? r.floats[i] : 0.0;
                if (std::isfinite(v)) {
                    // The shortest text that reads back as the same value.
                    out.append(number, std::to_chars(number, number + sizeof number, v).ptr);
                } else {
                    out += "null";
                }
            } else {
                out += jsonString(platform::sjisToUtf8(i < r.texts.size() ? r.texts[i] : std::string()));
            }
        }
        out += "]}";
    }
    out += "\n]}\n";
    return out;
}

bool writeVariableDump(const std::string& path, std::string& error)
{
    return platform::writeFileAtomically(path, variableDump(), error);
}

}  // namespace kv
