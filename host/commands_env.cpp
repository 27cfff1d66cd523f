// find_env_files and read_env_file: .env files under the user's home folder.
#include "command_table.h"
#include "env_files.h"

namespace corvella {

CommandList env_commands() {
  return {
      {"find_env_files", Runs::Async,
       [](const Args&, CommandContext&) -> CommandResult {
         auto paths = vault::find_env_files();
         if (!paths) throw CommandFailure(paths.error());
         return *paths;
       }},
      {"read_env_file", Runs::Async,
       [](const Args& args, CommandContext&) -> CommandResult {
         const std::string path = args.string("path");
         auto variables = vault::read_env_file(path);
         if (!variables) throw CommandFailure(variables.error());
         CommandResult object = CommandResult::object();
         for (auto& [name, value] : *variables) object[name] = std::move(value);
         return object;
       }},
  };
}

}  // namespace corvella
