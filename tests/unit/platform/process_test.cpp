// Starting a program: directly, with its arguments as given, without
// waiting, and without leaving a zombie or a descriptor of ours behind.
#include "platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include "win32/process.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

TEST(Process, InvalidArgumentsAreRefused) {
    const char *const empty[] = {""};
    const char *const withNull[] = {"/bin/true", nullptr};
    plat::setLastError(0);
    EXPECT_EQ(plat::startProgram(nullptr, 1), 0);
    EXPECT_EQ(plat::startProgram(empty, 1), 0);
    EXPECT_EQ(plat::startProgram(withNull, 2), 0);
    EXPECT_EQ(plat::startProgram(withNull, 0), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInvalidParameter);
}

TEST(Process, MissingProgramFails) {
    kvtest::TempDir dir;
    const std::string missing = dir.file("no-such-program");
    const char *const arguments[] = {missing.c_str(), "x"};
    plat::setLastError(0);
    EXPECT_EQ(plat::startProgram(arguments, 2), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorFileNotFound);
}

#ifdef _WIN32
// The line a program reads: tokens as they stand, quotes only where
// CommandLineToArgvW would otherwise split or misread a token.
TEST(Process, CommandLineAsTheProgramReadsIt) {
    const struct {
        std::vector<const char *> tokens;
        const char *line; // null: refused
    } cases[] = {
        {{"C:\\drv\\msg.exe", "TOLMERA", "KORVA/PrinterDriver", "505", "0", "k.ini"},
         "C:\\drv\\msg.exe TOLMERA KORVA/PrinterDriver 505 0 k.ini"},
        {{"C:\\my drv\\msg", "k l.ini"}, "\"C:\\my drv\\msg\" \"k l.ini\""},
        {{"C:\\drv\tx\\msg", "a\tb"}, "\"C:\\drv\tx\\msg\" \"a\tb\""},
        {{"C:\\drv\\msg", "say \"hi\"", "a\\\"b", "end\\ with\\"},
         "C:\\drv\\msg \"say \\\"hi\\\"\" \"a\\\\\\\"b\" \"end\\ with\\\\\""},
        {{"C:\\drv\\msg", "back\\slash\\", ""}, "C:\\drv\\msg back\\slash\\ \"\""},
        {{"C:\\dr\"v\\msg", "x"}, nullptr},
    };
    for (const auto &c : cases) {
        std::string line;
        bool composed = plat::win32::composeCommandLine(
            c.tokens.data(), static_cast<uint32_t>(c.tokens.size()), line);
        EXPECT_EQ(composed, c.line != nullptr) << c.tokens[0];
        if (c.line) {
            EXPECT_EQ(line, c.line);
        }
    }
}

TEST(Process, ANameWithoutExtensionGetsExe) {
    const struct {
        const char *path;
        const char *file;
    } cases[] = {
        {"C:\\drv\\msg", "C:\\drv\\msg.exe"},     {"C:\\drv\\msg.exe", "C:\\drv\\msg.exe"},
        {"C:\\drv\\msg.com", "C:\\drv\\msg.com"}, {"C:\\drv.d\\msg", "C:\\drv.d\\msg.exe"},
        {"C:/drv.d/msg", "C:/drv.d/msg.exe"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plat::win32::programFile(c.path), c.file);
}
#endif

#ifndef _WIN32

std::string waitForFile(const std::string &path) {
    for (int i = 0; i < 500; ++i) { // up to 5 seconds
        std::ifstream in(path);
        std::stringstream contents;
        contents << in.rdbuf();
        if (contents.str().find("END") != std::string::npos)
            return contents.str();
        plat::sleep(10);
    }
    return "(the program did not finish)";
}

bool hasChildren() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    return !(pid < 0 && errno == ECHILD);
}

// The tokens reach the program one by one, as they stand: no shell splits or
// expands them. The program runs on after the call, and once it has ended no
// child of ours is left to reap.
TEST(Process, ArgumentsAsTheyStandAndNoZombie) {
    kvtest::TempDir dir;
    const std::string out = dir.file("out.txt");
    const char *const arguments[] = {
        "/bin/sh",
        "-c",
        "sleep 0.1; printf '%s|%s|' \"$1\" \"$2\" > \"$3\"; echo END >> \"$3\"",
        "sh",
        "two words; $(id) `id` *",
        "\"quoted\" \\",
        out.c_str()};
    ASSERT_EQ(plat::startProgram(arguments, 7), 1);
    // not waited for: the program sleeps before it writes
    EXPECT_FALSE(std::ifstream(out).good());
    EXPECT_EQ(waitForFile(out), "two words; $(id) `id` *|\"quoted\" \\|END\n");
    EXPECT_FALSE(hasChildren());
}

// A descriptor we hold without close-on-exec never reaches the program.
TEST(Process, ProgramInheritsNoDescriptor) {
    kvtest::TempDir dir;
    const std::string held = dir.file("held.txt");
    const std::string out = dir.file("fds.txt");
    int fd = open(held.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const int inherited = dup2(fd, 57); // no close-on-exec on a dup2 copy
    ASSERT_EQ(inherited, 57);
    const char *const arguments[] = {
        "/bin/sh", "-c",
        "if [ -e /proc/self/fd/57 ]; then echo open; else echo closed; fi > \"$1\";"
        " echo END >> \"$1\"",
        "sh", out.c_str()};
    ASSERT_EQ(plat::startProgram(arguments, 5), 1);
    EXPECT_EQ(waitForFile(out), "closed\nEND\n");
    close(inherited);
    close(fd);
    EXPECT_FALSE(hasChildren());
}

#endif

} // namespace
