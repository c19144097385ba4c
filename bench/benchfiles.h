// Reading a whole file with plain system calls: the reference the file and
// script benchmarks measure the engine against.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

inline std::vector<uint8_t> readWholeFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st {};
    fstat(fd, &st);
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    if (read(fd, data.data(), data.size()) < 0) data.clear();
    close(fd);
    return data;
}
