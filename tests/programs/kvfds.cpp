// A program that records the descriptors it was started with: one line per
// open descriptor, "<number> <what it names>", in the file its first
// argument names, written under another name first and renamed, so a reader
// that finds the file finds all of it.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return 3;
    const int own = dirfd(dir);
    std::string lines;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        lines += std::string(entry->d_name) + " " + (length > 0 ? target : "?") + "\n";
    }
    closedir(dir);
    const std::string partial = std::string(argv[1]) + ".partial";
    std::FILE *file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return 4;
    std::fwrite(lines.data(), 1, lines.size(), file);
    if (std::fclose(file) != 0 || std::rename(partial.c_str(), argv[1]) != 0)
        return 5;
    return 0;
}
