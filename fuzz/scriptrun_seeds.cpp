// Writes kvasm sources as the script-running fuzzer's starting corpus: waits
// of every kind, loops, calls, tasks, jumps and a second source file. Each
// starts with the byte that picks the fuzzer's probe, and each must
// assemble.
#include "scriptrun_sources.h"
#include "settingswriter.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Seed {
    const char* name;
    char probe;  // '0' wait 1, '2' wait -1, '4' wait ms -1, ...
    const char* text;
};

const Seed seeds[] = {
    {"waits", '0', R"(global int n = 0
loop 5
  wait 1
  n += 1
end
wait 0
wait ms 20
wait ms 0
wait ms -5
wait -3
top:
n += 1
if n < 40
  goto top
end
wait -1
)"},
    {"loops", '3', R"(global int i = 0
global int hits = 0
while i < 12
  i += 1
  if i % 2
    continue
  elif i == 10
    break
  else
    hits += 1
  end
end
loop -1
  i -= 1
  if i < 0
    break
  end
  loop 2
    continue
  end
end
quit
)"},
    {"calls", '1', R"(global int level = 0
global text got = ""
call f(3, 2.5, "t")
got = $tresult[1]
wait 2
call ("f")($result[1])
quit
f:
level += 1
if $param[1] > 0
  call f($param[1] - 1)
end
return $param[1] + 1, "done"
)"},
    {"tasks", '5', R"(global int seen = 0
task task="a" label="worker" order=10 int1=2
task task="b" label="worker" order=20 now=1 int1=3
wait 3
taskend task="a"
loop -1
  wait 1
  if $frames > 8
    break
  end
end
taskend task="SYSTEM"
quit
worker:
seen += 1
loop $taskint[1]
  wait ms 30
end
taskend
)"},
    {"jumps", '0', R"(global int i = 0
global text where = "b"
goto (where)
a:
i = 100
b:
i += 1
if i < 3
  goto a
end
goto far
%%
far:
i *= 2
call near()
wait -1
near:
return
)"},
    {"errors", '6', R"(global int a[3]
a[1] = 7
wait 1
goto ("nowhere")
a[5] = 1
)"},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    std::filesystem::path out(argv[1]);
    std::filesystem::create_directories(out);
    for (const Seed& seed : seeds) {
        // Assembled as the fuzzer does.
        std::string text = seed.text;
        auto sources = kv::fuzz::probedSources(text, static_cast<uint8_t>(seed.probe));
        kv::kvasm::Result result = kv::kvasm::assemble(sources);
        for (const auto& e : result.errors) std::fprintf(stderr, "%s\n", e.format().c_str());
        if (!result.errors.empty()) return 1;
        std::vector<uint8_t> bytes(1, static_cast<uint8_t>(seed.probe));
        bytes.insert(bytes.end(), text.begin(), text.end());
        if (!kv::tools::writeBinaryFile((out / seed.name).string(), bytes)) return 1;
    }
    return 0;
}
