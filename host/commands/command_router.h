// One table of named commands, served to the web view's bridge and to the CLI.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "command.h"

namespace corvella {

struct Reply {
  enum class Status { Ok, Failed, Rejected };
  Status status = Status::Ok;
  CommandResult value;  // the result when Ok
  std::string error;    // the failure text or the bridge's rejection otherwise
};

class CommandRouter {
 public:
  // Runs a task on the async runtime; must return at once.
  using Executor = std::function<void(std::function<void()>)>;
  using Done = std::function<void(Reply)>;

  // Device-lane commands go to `device_executor`, or to `async_executor` without one.
  CommandRouter(CommandList table, Executor async_executor, Executor device_executor = {});

  // Main commands run here on the calling thread and `done` is called before this
  // returns; async commands are handed to the executor and `done` runs on its thread.
  void call_text(std::string_view name, std::string_view args_json, CommandContext context, Done done) const;
  void call(std::string_view name, nlohmann::json args, CommandContext context, Done done) const;

  // Answer on the calling thread, whatever the command's kind (the CLI, scripts).
  Reply call_and_wait(std::string_view name, nlohmann::json args, CommandContext context) const;
  Reply call_text_and_wait(std::string_view name, std::string_view args_json, CommandContext context) const;

  // Refuses a call whose arguments could not be read as text at all (`reason` says why),
  // judging the name first as every call is judged; nothing runs.
  void refuse_args(std::string_view name, std::string_view reason, Done done) const;

  const Command* find(std::string_view name) const;

 private:
  static Reply run(const Command& command, nlohmann::json args, CommandContext& context);
  void dispatch(const Command& command, nlohmann::json args, CommandContext context, Done done) const;

  CommandList table_;
  std::unordered_map<std::string, std::size_t> index_;
  Executor executor_;
  Executor device_executor_;
};

}  // namespace corvella
