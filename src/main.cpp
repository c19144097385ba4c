// kvengine: reads the command line, picks the platform backend and runs the
// engine.
#include "core/engine.h"

#include <cstdio>

#ifndef KV_VERSION
#define KV_VERSION "unknown"
#endif

namespace {

void printVersion()
{
    std::printf("kvengine %s\n", KV_VERSION);
    std::printf("  %s\n", kv::platform::sdlVersion().c_str());
    std::printf("  plug-ins built with zlib %s, Snappy %s, libpng %s, libwebp %s\n", KV_ZLIB_VERSION,
                KV_SNAPPY_VERSION, KV_PNG_VERSION, KV_WEBP_VERSION);
}

}  // namespace

int main(int argc, char** argv)
{
    kv::RunOptions options;
    std::string error;
    // Help and version print and exit 0. A parse error prints the message and the help to stderr
    // and exits 2, the usage-error code the checks below also use.
    switch (kv::parseRunOptions(argc, argv, options, error)) {
    case kv::ParseResult::Help:
        std::fputs(kv::runOptionsHelp(), stdout);
        return 0;
    case kv::ParseResult::Version:
        printVersion();
        return 0;
    case kv::ParseResult::Error:
        std::fprintf(stderr, "kvengine: %s\n%s", error.c_str(), kv::runOptionsHelp());
        return 2;
    case kv::ParseResult::Run:
        break;
    }
    // What only the headless backend has: its clock, monitor, input and pictures.
    const std::pair<bool, const char*> headlessOnly[] = {
        {options.clockStart.has_value(), "--clock-start"},
        {options.displayWidth != 1920 || options.displayHeight != 1080 || !options.modes.empty(), "--display and --modes"},
        {!options.capturePath.empty(), "--capture"},
        {!options.inputPath.empty(), "--input"},
        {!options.audioCapturePath.empty(), "--capture-audio"},
    };
    // Options that only the headless backend honours are refused without --headless. The display
    // entry counts as given for any size other than 1920x1080 or any mode list.
    for (auto [given, name] : headlessOnly) {
        if (given && !options.headless) {
            std::fprintf(stderr, "kvengine: %s needs --headless\n%s", name, kv::runOptionsHelp());
            return 2;
        }
    }
    std::vector<kv::TimedInput> input;
    // The input script is read before an engine or window exists, so a bad file exits 2 with
    // nothing opened.
    if (!options.inputPath.empty() && !kv::readInputScript(options.inputPath, input, error)) {
        std::fprintf(stderr, "kvengine: %s\n", error.c_str());
        return 2;
    }

    kv::platform::tuneAllocator();
    kv::Engine engine;
    kv::EngineScope scope(engine);
    engine.diagnostics.terminal = true;
    kv::platform::installStopSignals(&engine.core.quitRequested);
    // A window is tried only when --headless is absent and a display is available. If it cannot be
    // created, the run only warns and falls through to the headless branch below.
    if (!options.headless && kv::platform::displayAvailable()) {
        std::string why;
        engine.platform = kv::platform::createSdlPlatform(&why);
        if (!engine.platform)
            std::fprintf(stderr, "kvengine: a display is set but no window can be opened (%s); running headless\n",
                         why.c_str());
    }
    // This runs both for --headless and for a missing or failed display, so answers and cursor,
    // which are not checked above, apply in either case.
    if (!engine.platform) {
        kv::platform::HeadlessOptions headless;
        // Without --clock-start the headless clock starts at 0.
        headless.startTime = options.clockStart.value_or(0);
        headless.answers = options.answers;
        headless.cursor = options.cursor;
        headless.displayWidth = options.displayWidth;
        headless.displayHeight = options.displayHeight;
        headless.modes = options.modes;
        // Audio is kept only when it will be captured to a file.
        headless.keepAudio = !options.audioCapturePath.empty();
        engine.platform = kv::platform::createHeadlessPlatform(std::move(headless));
    }
    // The event log opens after the platform is chosen; a failure exits 1, not the usage errors'
    // 2.
    if (!options.eventsPath.empty() && !engine.diagnostics.log.open(options.eventsPath)) {
        std::fprintf(stderr, "kvengine: cannot write the event log %s: %s\n", options.eventsPath.c_str(),
                     engine.diagnostics.log.error().c_str());
        return 1;
    }
    // The timed input read earlier goes to the capture state before engineMain takes the options.
    engine.capture.input = std::move(input);
    return kv::engineMain(std::move(options));
}
