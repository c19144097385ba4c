// The main of every benchmark program. With --ratio_rows=FILE it also writes
// one tab-separated row per result to FILE, which scripts/run-bench merges
// over all programs into the table of engine time / reference time:
//
//   row  side  cpu_seconds  real_seconds  real_time  reference  error
//
// "row" is the benchmark's name without its side, with its arguments
// ("vm_tasks/10" from "vm_tasks/engine" with Arg(10)); "side" is "engine" or
// "reference"; "real_time" is 1 when the benchmark runs threads or asked for
// real time, where its own thread's CPU time would not be its cost;
// "reference" is the reference side's label (what it is measured against).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// Tabs and line breaks would break the row.
std::string cell(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

class RowReporter : public benchmark::ConsoleReporter {
public:
    explicit RowReporter(std::ofstream& rows) : rows_(rows) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (counts(r)) write(r);
        rows_.flush();
    }

private:
    // With repetitions, the mean stands for the benchmark.
    static bool counts(const Run& r)
    {
        if (r.run_type == Run::RT_Aggregate) return r.aggregate_name == "mean";
        return r.repetitions <= 1;
    }

    void write(const Run& r)
    {
        std::string_view name = r.run_name.function_name;
        std::string_view side = "engine";
        for (std::string_view s : {"/engine", "/reference"}) {
            if (name.ends_with(s)) {
                side = s.substr(1);
                name.remove_suffix(s.size());
            }
        }
        std::string row(name);
        if (!r.run_name.args.empty()) row += "/" + r.run_name.args;
        if (r.threads > 1) row += "/" + r.run_name.threads;
        const std::string& timeType = r.run_name.time_type;
        bool realTime = r.threads > 1 || timeType.starts_with("real_time") || timeType.starts_with("manual_time");
        double perSecond = benchmark::GetTimeUnitMultiplier(r.time_unit);
        rows_ << cell(row) << '\t' << side << '\t' << r.GetAdjustedCPUTime() / perSecond << '\t'
              << r.GetAdjustedRealTime() / perSecond << '\t' << (realTime ? 1 : 0) << '\t'
              << (side == "reference" ? cell(r.report_label) : "") << '\t'
              << (r.error_occurred ? cell(r.error_message) : "") << '\n';
    }

    std::ofstream& rows_;
};

// Takes "--ratio_rows=FILE" out of the arguments; empty when not given.
std::string takeRowsFlag(int& argc, char** argv)
{
    constexpr std::string_view flag = "--ratio_rows=";
    std::string path;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.starts_with(flag))
            path = a.substr(flag.size());
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string rowsPath = takeRowsFlag(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (rowsPath.empty()) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        std::ofstream rows(rowsPath);
        if (!rows) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], rowsPath.c_str());
            return 1;
        }
        RowReporter reporter(rows);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    return 0;
}
