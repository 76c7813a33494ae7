// The one JSON document of a --json run, whatever ends the run: the
// subcommand's own document when it gets that far, else one that names the
// failure. Every document opens with "kvspool" (the subcommand) and
// "schema", and ends with "problems" (what the stderr lines say),
// "status" and "status_meaning".
#pragma once

#include "json_writer.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kvtool {

// The schema of every document; a later one adds members and never changes
// the meaning of one.
constexpr int kJsonSchema = 2;

// What an exit status means, as the help's table says it.
const char *ExitMeaning(int status);

// main, before the command line is parsed: the subcommand named was asked
// for --json, and its document goes to out.
void ExpectJsonDocument(const std::string &subcommand, std::FILE *out);

// Takes the document for the caller, who then writes it whole; false when
// no document was asked for or one is written already.
bool ClaimJsonDocument();

// Opens the caller's document: {"kvspool": subcommand, "schema": ...
void BeginJsonDocument(JsonWriter &json, const char *subcommand);
// Its last members: problems, status, status_meaning; and closes it.
void EndJsonDocument(JsonWriter &json, const std::vector<std::string> &problems, int status);

// The document of a run that ended before the subcommand wrote its own,
// when one was asked for and none is written.
void WriteFailureDocument(const std::vector<std::string> &problems, int status);

// The document of a run a second signal ends, with system calls alone (the
// other threads are stopped and may hold any lock), unless one is written.
void WriteInterruptedDocumentNow(int signal);

} // namespace kvtool
