// find_env_files and read_env_file: .env files under the user's home folder.
#include "command_table.h"
#include "env_files.h"

namespace corvella {

CommandList env_commands() {
  return {
      {"find_env_files", Runs::Async,
       [](const Args&, CommandContext&) -> CommandResult { return or_fail(vault::find_env_files()); }},
      {"read_env_file", Runs::Async,
       [](const Args& args, CommandContext&) -> CommandResult {
         const std::string path = args.string("path");
         auto variables = or_fail(vault::read_env_file(path));
         // The names are unique already: the members are placed in one pass, not
         // looked up one by one (an ordered object searches on every assignment).
         CommandResult result = CommandResult::object();
         auto& members = static_cast<std::vector<std::pair<const std::string, CommandResult>>&>(
             result.get_ref<CommandResult::object_t&>());
         members.reserve(variables.size());
         while (!variables.empty()) {
           auto node = variables.extract(variables.begin());  // freed as it is placed
           members.emplace_back(std::move(node.key()), std::move(node.mapped()));
         }
         return result;
       }},
  };
}

}  // namespace corvella
