#include "command_router.h"

namespace corvella {

namespace {

// A refused name is repeated only up to this many bytes: a name of many megabytes, a
// fault of the caller, is not copied back to it whole.
constexpr std::size_t kShownNameBytes = 64;

std::string shown_name(std::string_view name) {
  if (name.size() <= kShownNameBytes) return std::string(name);
  std::size_t cut = kShownNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return std::string(name.substr(0, cut)) + "\u2026";
}

// The bridge's own refusal of a name that is not in the table.
Reply not_found(std::string_view name) {
  return Reply{Reply::Status::Rejected, nullptr, "command " + shown_name(name) + " not found"};
}

Reply rejected(const BridgeRejection& e) { return Reply{Reply::Status::Rejected, nullptr, e.what()}; }

}  // namespace

using nlohmann::json;

CommandRouter::CommandRouter(CommandList table, Executor async_executor, Executor device_executor)
    : table_(std::move(table)), executor_(std::move(async_executor)), device_executor_(std::move(device_executor)) {
  for (std::size_t i = 0; i < table_.size(); ++i) index_.emplace(table_[i].name, i);
}

const Command* CommandRouter::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &table_[it->second];
}

Reply CommandRouter::run(const Command& command, json args, CommandContext& context) {
  try {
    Args decoded(command.name, std::move(args));
    return Reply{Reply::Status::Ok, command.body(decoded, context), {}};
  } catch (const BridgeRejection& e) {
    return rejected(e);
  } catch (const CommandFailure& e) {
    return Reply{Reply::Status::Failed, nullptr, e.what()};
  } catch (const std::exception& e) {
    // A fault in a body still answers with a plain string instead of taking the host down.
    return Reply{Reply::Status::Failed, nullptr, std::string("Internal error: ") + e.what()};
  } catch (...) {
    return Reply{Reply::Status::Failed, nullptr, "Internal error"};
  }
}

// Every front end judges a call in the same order: the name, then the arguments'
// text, then their decoding by the command.
void CommandRouter::call_text(std::string_view name, std::string_view args_json, CommandContext context,
                              Done done) const {
  const Command* command = find(name);
  if (!command) {
    done(not_found(name));
    return;
  }
  json args;
  try {
    args = parse_args(name, args_json);
  } catch (const BridgeRejection& e) {
    done(rejected(e));
    return;
  }
  dispatch(*command, std::move(args), std::move(context), std::move(done));
}

void CommandRouter::call(std::string_view name, json args, CommandContext context, Done done) const {
  const Command* command = find(name);
  if (!command) {
    done(not_found(name));
    return;
  }
  dispatch(*command, std::move(args), std::move(context), std::move(done));
}

void CommandRouter::dispatch(const Command& command, json args, CommandContext context, Done done) const {
  if (command.runs == Runs::Main) {
    done(run(command, std::move(args), context));
    return;
  }
  std::shared_ptr<void> admitted;
  if (command.admit) {
    try {
      admitted = command.admit(args, context);
    } catch (const CommandFailure& e) {
      done(Reply{Reply::Status::Failed, nullptr, e.what()});
      return;
    }
  }
  const Executor& executor = command.lane == Lane::Device && device_executor_ ? device_executor_ : executor_;
  executor([&command, args = std::move(args), context = std::move(context), done = std::move(done),
            admitted = std::move(admitted)]() mutable {
    Reply reply = run(command, std::move(args), context);
    admitted.reset();  // undone before the caller hears the answer
    done(std::move(reply));
  });
}

Reply CommandRouter::call_and_wait(std::string_view name, json args, CommandContext context) const {
  const Command* command = find(name);
  if (!command) return not_found(name);
  // The caller blocks until the answer either way, so an async body runs right here:
  // handing it to a worker and back would only add two thread wake-ups per call.
  return run(*command, std::move(args), context);
}

Reply CommandRouter::call_text_and_wait(std::string_view name, std::string_view args_json,
                                        CommandContext context) const {
  const Command* command = find(name);
  if (!command) return not_found(name);
  json args;
  try {
    args = parse_args(name, args_json);
  } catch (const BridgeRejection& e) {
    return rejected(e);
  }
  return run(*command, std::move(args), context);
}

void CommandRouter::refuse_args(std::string_view name, std::string_view reason, Done done) const {
  if (!find(name)) {
    done(not_found(name));
    return;
  }
  done(rejected(BridgeRejection("invalid args for command " + std::string(name) + ": " + std::string(reason))));
}

}  // namespace corvella
