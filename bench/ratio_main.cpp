// Runs the benchmarks and prints, for every pair "<name>/engine" and
// "<name>/reference", how many times slower (>1) or faster (<1) the engine is.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // "<name>/engine" or "<name>/reference", perhaps with "/<arg>" after.
            std::string name = r.benchmark_name();
            for (const char* side : {"engine", "reference"}) {
                auto at = name.find(std::string("/") + side);
                if (at != std::string::npos) times_[name.substr(0, at)][side] = r.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-40s %12s\n", "benchmark", "engine/ref");
        for (const auto& [name, t] : times_) {
            auto e = t.find("engine"), ref = t.find("reference");
            if (e == t.end() || ref == t.end() || ref->second <= 0) continue;
            std::printf("%-40s %12.3f\n", name.c_str(), e->second / ref->second);
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
