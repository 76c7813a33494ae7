#include "json_run.h"

#include "commands.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace kvtool {

namespace {

std::string expectedSubcommand;
std::FILE *documentOut = nullptr;
int documentFd = -1;
std::atomic<bool> claimed{false};
// what the second signal writes: made beforehand, written with write(2)
std::string interruptedBy[2]; // SIGINT, SIGTERM

std::string DocumentText(const std::vector<std::string> &problems, int status) {
    char *buffer = nullptr;
    size_t size = 0;
    std::FILE *text = open_memstream(&buffer, &size);
    if (!text)
        return {};
    {
        JsonWriter json(text);
        BeginJsonDocument(json, expectedSubcommand.c_str());
        EndJsonDocument(json, problems, status);
    }
    std::fclose(text);
    std::string document(buffer, size);
    std::free(buffer);
    return document;
}

} // namespace

const char *ExitMeaning(int status) {
    switch (status) {
    case 0:
        return "done";
    case kExitInput:
        return "a mistake in the command line or in an input (the message says which)";
    case kExitJobFailed:
        return "the job failed, reported an error, printed fewer pages than it should, or left "
               "files";
    case 128 + SIGINT:
        return "interrupted by SIGINT (the job aborted, the command's files removed)";
    case 128 + SIGTERM:
        return "interrupted by SIGTERM (the job aborted, the command's files removed)";
    default:
        return "an unknown status";
    }
}

void ExpectJsonDocument(const std::string &subcommand, std::FILE *out) {
    expectedSubcommand = subcommand;
    documentOut = out;
    documentFd = fileno(out);
    interruptedBy[0] = DocumentText({"interrupted by SIGINT a second time: the job was stopped "
                                     "where it was and the command's files removed"},
                                    128 + SIGINT);
    interruptedBy[1] = DocumentText({"interrupted by SIGTERM a second time: the job was stopped "
                                     "where it was and the command's files removed"},
                                    128 + SIGTERM);
}

bool ClaimJsonDocument() {
    return documentOut && !claimed.exchange(true);
}

void BeginJsonDocument(JsonWriter &json, const char *subcommand) {
    json.beginObject().key("kvspool").value(subcommand).key("schema").value(kJsonSchema);
}

void EndJsonDocument(JsonWriter &json, const std::vector<std::string> &problems, int status) {
    json.key("problems").beginArray();
    for (const std::string &problem : problems)
        json.value(problem);
    json.endArray();
    json.key("status").value(status).key("status_meaning").value(ExitMeaning(status));
    json.endObject().finish();
}

void WriteFailureDocument(const std::vector<std::string> &problems, int status) {
    if (!ClaimJsonDocument())
        return;
    std::fflush(documentOut);
    JsonWriter json(documentOut);
    BeginJsonDocument(json, expectedSubcommand.c_str());
    EndJsonDocument(json, problems, status);
    std::fflush(documentOut);
}

void WriteInterruptedDocumentNow(int signal) {
    if (documentFd < 0 || claimed.exchange(true))
        return;
    const std::string &text = interruptedBy[signal == SIGTERM ? 1 : 0];
    for (size_t at = 0; at < text.size();) {
        ssize_t n = write(documentFd, text.data() + at, text.size() - at);
        if (n <= 0)
            return;
        at += static_cast<size_t>(n);
    }
}

} // namespace kvtool
