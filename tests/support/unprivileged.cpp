/*
 * Runs a function in a forked child that has given up root, and carries its string back through a
 * pipe; two helpers set the file modes such a child meets. The parent reads to the end of the pipe
 * before it waits, because a child with more text than the pipe holds would otherwise block in
 * write while the parent waits for it.
 */
#ifndef _WIN32
#include "unprivileged.h"

#include <cerrno>
#include <filesystem>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvtest {

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

bool DropToNobody() {
    if (geteuid() != 0)
        return true;
    // The groups go first, since after setuid the process may no longer change them. Called by
    // root, setuid replaces the saved id as well, so the last call has to fail for the drop to
    // count.
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 &&
           setuid(0) != 0; // no way back
}

void WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take only a part of the text; done marks where the next call goes on.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

std::string RunUnprivileged(const std::function<std::string()> &body) {
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe to the child";
    pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return "the child could not be forked";
    }
    if (child == 0) {
        close(channel[0]);
        std::string result = DropToNobody() ? body() : "the child could not drop its rights";
        WriteAll(channel[1], result);
        close(channel[1]);
        _exit(0); // no destructor of the parent's objects runs twice
    }
    // As long as the parent held a write end itself, read would never return 0 and the loop would
    // not end.
    close(channel[1]);
    std::string result;
    char buffer[512];
    ssize_t n;
    while ((n = read(channel[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        result.append(buffer, static_cast<size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Added behind whatever arrived, so a child that died without writing does not look like an
    // empty, successful result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result += "the child did not end normally (status " + std::to_string(status) + ")";
    return result;
}

void OpenToEveryone(const std::string &directory) {
    const auto all = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
    const auto readWrite = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::group_write | fs::perms::others_read |
                           fs::perms::others_write;
    // Directories get the execute bit, without which they cannot be entered; files get read and
    // write only.
    fs::permissions(directory, all);
    for (const auto &entry : fs::recursive_directory_iterator(directory))
        fs::permissions(entry.path(), entry.is_directory() ? all : readWrite);
}

void MakeReadOnly(const std::string &directory) {
    fs::permissions(directory,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

} // namespace kvtest
#endif
