// A program that records how it was started: the raw command line on
// Windows (as GetCommandLineW hands it over, in UTF-8), the arguments joined
// by single blanks elsewhere. The line goes to the file $KVCMDLINE_LOG names,
// written under another name first and renamed, so a reader that finds the
// file finds all of it.
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char **argv) {
    const char *log = std::getenv("KVCMDLINE_LOG");
    if (!log || !*log)
        return 2;
    std::string line;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    const wchar_t *raw = GetCommandLineW();
    int size = WideCharToMultiByte(CP_UTF8, 0, raw, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return 3;
    line.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, raw, -1, line.data(), size, nullptr, nullptr);
    line.resize(static_cast<size_t>(size) - 1);
#else
    for (int i = 0; i < argc; ++i) {
        if (i)
            line += ' ';
        line += argv[i];
    }
#endif
    std::string partial = std::string(log) + ".partial";
    std::FILE *file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return 4;
    std::fwrite(line.data(), 1, line.size(), file);
    if (std::fclose(file) != 0 || std::rename(partial.c_str(), log) != 0)
        return 5;
    return 0;
}
