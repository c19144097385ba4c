// Every user variable with storage as JSON, written at the end of a run when
// asked for (--dump-variables): what a game computed, for tests and makers.
#include "core/engine.h"
#include "diagnostics/eventlog.h"

#include <cmath>
#include <cstdio>

namespace kv {

std::string variableDump()
{
    std::string out = "{\"variables\":[";
    const auto& vars = engine().vm.variables.variables;
    bool first = true;
    char number[40];
    for (size_t n = firstUserVariable; n < vars.size(); ++n) {
        const VariableRecord& r = vars[n];
        if (r.type == TypeNone || r.elementCount <= 0) continue;
        out += first ? "\n" : ",\n";
        first = false;
        out += "{\"number\":" + std::to_string(n) + ",\"type\":\"";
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
                    std::snprintf(number, sizeof number, "%.17g", v);
                    out += number;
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
