#pragma once
// The whole client: command line to result file and exit code.
#include <filesystem>
#include <string>
#include <vector>

#include "client/config.h"

namespace cmail {

// Exit code 4: nothing was sent because the result file could not be prepared.
inline constexpr int kExitNotPrepared = 4;

// args excludes the program name. Returns the exit code: 0 accepted (even when the result file
// could not be written afterwards), 1 failure, 2 malformed command line, 3 temporary (not sent,
// worth another try later), kExitNotPrepared.
// keeper_program starts this program as session keeper (session_keeper.h); empty: every mail
// on a connection of its own.
int run(const std::vector<std::string>& args, const std::filesystem::path& config_file,
        const EnvLookup& env, const std::string& keeper_program = {});

}  // namespace cmail
