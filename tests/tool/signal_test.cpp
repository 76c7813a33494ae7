// A second SIGINT or SIGTERM ends replay and sheets at once and leaves
// nothing: sent at several delays after the first, while the library is
// still making page files or removing thousands of them itself, and with no
// report of the library's reaching the terminal after the command ended.
#include "json_reader.h"
#include "temp_dir.h"
#include "tool_run.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using tooltest::ReadFile;
using tooltest::StartTool;

namespace {

struct Interruption {
    int status = -1;
    std::string out, errAtExit, errLater;
    double secondsAfterSecondSignal = 0;
};

// Runs the command with its scratch directories in tmp, sends the first
// signal once its job's temp directory holds files spool files and the
// second (unless 0) delayMs after it. Standard output and error go into
// files beside errFile.
Interruption Interrupt(const std::vector<std::string> &arguments, const std::string &tmp,
                       const std::string &errFile, size_t files, int first, int second,
                       int delayMs) {
    const std::string outFile = errFile + ".out";
    const pid_t pid = StartTool(arguments, tmp, outFile, errFile);
    Interruption result;
    using Clock = std::chrono::steady_clock;
    EXPECT_TRUE(tooltest::WaitForSpoolFiles(tmp, files, 120)) << "the job never got under way";
    kill(pid, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (second)
        kill(pid, second);
    const auto sent = Clock::now();
    int status = 0;
    waitpid(pid, &status, 0);
    result.secondsAfterSecondSignal = std::chrono::duration<double>(Clock::now() - sent).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(outFile);
    result.errAtExit = ReadFile(errFile);
    // a message program still running would write after the command ended
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    result.errLater = ReadFile(errFile);
    return result;
}

TEST(Interrupt, ASecondSignalAtAnyDelayLeavesNothing) {
    kvtest::TempDir dir;
    tooltest::WriteFile(dir.file("reverse.job"), "document reverse\npage size=16 repeat=30000\n");
    tooltest::WriteFile(dir.file("forward.job"), "document\npage size=4k repeat=60000\n");
    const std::string out = dir.file("out.prn"), tmp = dir.file("tmp");
    struct Case {
        const char *what;
        std::vector<std::string> arguments;
        size_t files; // in the job's temp directory when the first signal comes
        int first, second;
    } cases[] = {
        // the first signal's abort removes thousands of page files itself
        {"reverse replay", {"replay", dir.file("reverse.job"), "-o", out}, 8000, SIGINT, SIGINT},
        // the output thread prints and removes pages as they come
        {"forward replay", {"replay", dir.file("forward.job"), "-o", out}, 1, SIGINT, SIGTERM},
        {"reverse sheets", {"sheets", "--job", dir.file("reverse.job")}, 8000, SIGTERM, SIGTERM},
    };
    for (const Case &c : cases) {
        for (int delayMs : {0, 10, 50, 100, 300}) {
            SCOPED_TRACE(std::string(c.what) + ", second signal after " + std::to_string(delayMs) +
                         " ms");
            fs::create_directories(tmp);
            Interruption run =
                Interrupt(c.arguments, tmp, dir.file("err"), c.files, c.first, c.second, delayMs);
            // the first signal's own ending may have come first; at 0 ms the
            // second may even be one with the first
            EXPECT_TRUE(run.status == 128 + c.first || run.status == 128 + c.second)
                << run.status << run.errAtExit;
            EXPECT_LT(run.secondsAfterSecondSignal, 10.0);
            std::vector<std::string> left;
            for (const auto &entry : fs::recursive_directory_iterator(tmp))
                left.push_back(entry.path().string());
            EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left.front();
            EXPECT_FALSE(fs::exists(out));
            for (const auto &entry : fs::directory_iterator(dir.path()))
                EXPECT_EQ(entry.path().filename().string().find(".out.prn"), std::string::npos)
                    << entry.path();
            EXPECT_EQ(run.errLater, run.errAtExit);
            EXPECT_EQ(run.errAtExit.find("error 50"), std::string::npos) << run.errAtExit;
            fs::remove_all(tmp);
        }
    }
}

// An interrupted --json run writes its document too: the status and what
// stderr says.
TEST(Interrupt, AnInterruptedJsonRunWritesItsDocument) {
    kvtest::TempDir dir;
    tooltest::WriteFile(dir.file("reverse.job"), "document reverse\npage size=16 repeat=30000\n");
    tooltest::WriteFile(dir.file("forward.job"), "document\npage size=4k repeat=60000\n");
    const std::string tmp = dir.file("tmp");
    const std::string once = ": the job was aborted and the command's files removed";
    const std::string twice = " a second time: the job was stopped where it was and the "
                              "command's files removed";
    struct Case {
        std::vector<std::string> arguments;
        size_t files;
        int first, second;
        int status;
        std::string problem;
    } cases[] = {
        {{"replay", dir.file("forward.job"), "-o", dir.file("f.prn"), "--json"},
         1,
         SIGINT,
         0,
         130,
         "interrupted by SIGINT" + once},
        {{"replay", dir.file("forward.job"), "-o", dir.file("f.prn"), "--json"},
         1,
         SIGTERM,
         0,
         143,
         "interrupted by SIGTERM" + once},
        {{"sheets", "--job", dir.file("forward.job"), "--json"},
         1,
         SIGTERM,
         0,
         143,
         "interrupted by SIGTERM" + once},
        {{"replay", dir.file("reverse.job"), "-o", dir.file("r.prn"), "--json"},
         8000,
         SIGINT,
         SIGINT,
         130,
         "interrupted by SIGINT" + twice},
        {{"sheets", "--job", dir.file("reverse.job"), "--json"},
         8000,
         SIGTERM,
         SIGTERM,
         143,
         "interrupted by SIGTERM" + twice},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.problem);
        fs::create_directories(tmp);
        Interruption run =
            // two signals sent at once are one: the kernel keeps one pending of each
            Interrupt(c.arguments, tmp, dir.file("err"), c.files, c.first, c.second, 20);
        EXPECT_EQ(run.status, c.status) << run.errAtExit;
        ASSERT_TRUE(tooltest::IsOneJsonValue(run.out)) << run.out;
        tooltest::Json document = tooltest::JsonParser(run.out).whole();
        EXPECT_EQ(document["status"].text, std::to_string(c.status));
        ASSERT_EQ(document["problems"].items.size(), 1u) << run.out;
        EXPECT_EQ(document["problems"][0].text, c.problem);
        EXPECT_EQ(run.errAtExit, "kvspool: " + c.problem + "\n");
        EXPECT_TRUE(fs::is_empty(tmp));
        fs::remove_all(tmp);
    }
}

} // namespace
