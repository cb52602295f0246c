#pragma once
// The whole client: command line to result file and exit code.
#include <filesystem>
#include <string>
#include <vector>

#include "client/config.h"
#include "client/contract.h"

namespace cmail {

// args excludes the program name. Returns one of the exit codes of contract.h.
// keeper_program starts this program as session keeper (session_keeper.h); empty: every mail
// on a connection of its own.
int run(const std::vector<std::string>& args, const std::filesystem::path& config_file,
        const EnvLookup& env, const std::string& keeper_program = {});

}  // namespace cmail
