#include "resources/files.h"

#include "core/engine.h"
#include "diagnostics/errors.h"

#include <fstream>

namespace kv {

std::string diskPath(std::string_view enginePath)
{
    // In UTF-8 a backslash byte is always a backslash; in Shift-JIS it may be
    // the second byte of a character.
    std::string path = platform::sjisToUtf8(enginePath);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string enginePath(std::string_view diskPath)
{
    std::string path = platform::utf8ToSjis(diskPath);
    for (size_t i = 0; i < path.size(); ++i) {
        if (isSjisLead(static_cast<unsigned char>(path[i])))
            ++i;
        else if (path[i] == '/')
            path[i] = '\\';
    }
    return path;
}

std::string looseFilePath(std::string_view name) { return engine().core.programFolderOnDisk + diskPath(name); }

bool findLooseFile(std::string_view name) { return platform::isRegularFile(looseFilePath(name)); }

int findFile(FileRequest& request, std::string_view name, bool wantKind)
{
    (void)wantKind;
    if (findLooseFile(name)) {
        request.source = SourceLoose;
        return SourceLoose;
    }
    return SourceNone;
}

namespace {

int readLooseFile(FileRequest& request, std::string_view name)
{
    std::ifstream in(looseFilePath(name), std::ios::binary | std::ios::ate);
    std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0 || size > INT32_MAX) {
        reportError(104010, 1, name);
        return -2;
    }
    try {
        request.data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        reportError(104030, 1, name);
        return -3;
    }
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(request.data.data()), size)) {
        request.data.clear();
        reportError(104010, 1, name);
        return -2;
    }
    request.size = static_cast<int32_t>(size);
    return 0;
}

}  // namespace

int readFoundFile(FileRequest& request, std::string_view name)
{
    switch (request.source) {
    case SourceLoose: return readLooseFile(request, name);
    default:
        reportError(104010, 1, name);
        return -2;
    }
}

}  // namespace kv
