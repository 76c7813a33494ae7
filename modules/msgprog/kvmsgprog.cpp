// The message program: started by the spool hook with the tokens
//   <its own path> TOLMERA <source> <code> 0 <ini file name>
// it shows one line naming the code and its meaning on standard error, and
// appends the same line to the file $KVMSGPROG_LOG names, when set.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Meaning {
    const char *code;
    const char *text;
};

constexpr Meaning kMeanings[] = {
    {"503", "working memory cannot be obtained"},
    {"504", "a temp file cannot be created or written"},
    {"505", "a module, entry point, resource, index or thread is not available"},
    {"508", "the form module refused the replay file"},
};

const char *MeaningOf(const char *code) {
    for (const Meaning &m : kMeanings) {
        if (std::strcmp(m.code, code) == 0)
            return m.text;
    }
    return "unknown error";
}

} // namespace

int main(int argc, char **argv) {
    std::string line;
    if (argc != 6 || std::strcmp(argv[1], "TOLMERA") != 0 || std::strcmp(argv[4], "0") != 0) {
        line = "kvmsgprog: unexpected command line:";
        for (int i = 1; i < argc; ++i) {
            line += ' ';
            line += argv[i];
        }
    } else {
        // error 505 (KORVA/PrinterDriver, k.ini): a module, ... is not available
        line = std::string("error ") + argv[3] + " (" + argv[2] + ", " + argv[5] +
               "): " + MeaningOf(argv[3]);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (const char *log = std::getenv("KVMSGPROG_LOG"); log && *log) {
        if (std::FILE *file = std::fopen(log, "a")) {
            std::fprintf(file, "%s\n", line.c_str());
            std::fclose(file);
        }
    }
    return line.rfind("error ", 0) == 0 ? 0 : 2;
}
