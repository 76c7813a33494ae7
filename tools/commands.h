// The subcommands of kvspool. Each adds itself to the application; its
// callback throws ToolError for anything wrong with its input and sets the
// exit status through the returned value holder.
#pragma once

namespace CLI {
class App;
}

namespace kvtool {

// Exit statuses: 0 done; 1 wrong usage or input (the message says which);
// 2 the job ran but failed or left files behind.
constexpr int kExitInput = 1;
constexpr int kExitJobFailed = 2;

void AddReplayCommand(CLI::App &app, int &status);
void AddInspectCommand(CLI::App &app, int &status);
void AddSheetsCommand(CLI::App &app, int &status);
void AddRegCommand(CLI::App &app, int &status);
void AddDriverCommand(CLI::App &app, int &status);

} // namespace kvtool
