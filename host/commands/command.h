// The shape of one host command and the errors a command body can raise.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_args.h"
#include "expected.h"

namespace corvella {

namespace vault {
class CredentialStore;
}  // namespace vault

class WindowControl;
class CancelSignal;

// Raised by a command body: the message is the plain string the caller sees.
class CommandFailure : public std::runtime_error {
 public:
  explicit CommandFailure(const std::string& message) : std::runtime_error(message) {}
};

// The value of a module's result, or its failure text raised as the command's error.
template <class T>
T or_fail(Expected<T> result) {
  if (!result) throw CommandFailure(result.error());
  return std::move(*result);
}

enum class Runs { Main, Async };

// Where an async body runs: the pool every async command shares, or the device lane,
// threads of its own for commands that may wait seconds on hardware (the microphone),
// so such a wait never holds a worker the other commands need.
enum class Lane { Shared, Device };

// What a command may reach besides its arguments. `window` is empty where there is
// no window (the CLI) and expires when the window goes, so an async command that
// outlives the window finds it gone instead of touching freed memory.
struct CommandContext {
  std::weak_ptr<WindowControl> window;
  std::function<void()> quit;  // ends the application with exit code 0
  // Where the vault keeps secrets: the platform's store in the app and the CLI, an
  // in-memory one in tests. Outlives every command; null where no command needs it.
  vault::CredentialStore* credentials = nullptr;
  // Where a streamed dispatch's deltas go, by stream id, as compact JSON; called on the
  // command's thread, in order. Empty: they are dropped (the call's result is the same).
  std::function<void(const std::string& stream_id, const std::string& delta_json)> stream;
  // A streamed call the router admitted before queueing it (`Command::admit`): its cancel
  // signal, already entered under its stream id. Empty otherwise.
  std::shared_ptr<CancelSignal> admitted_cancel;
};

// The context's credential store; a command that needs one fails without it.
inline vault::CredentialStore& credential_store(const CommandContext& context) {
  if (!context.credentials) throw CommandFailure("keychain unavailable: no credential store");
  return *context.credentials;
}

// Results keep the key order they were built with: records such as DispatchResult
// have a fixed field order on the wire.
using CommandResult = nlohmann::ordered_json;

// A body decodes every argument it needs first (a decoding error is a bridge
// rejection and nothing else runs), then does its work. It returns the JSON result
// or throws CommandFailure with the text the caller sees.
using CommandBody = std::function<CommandResult(const Args&, CommandContext&)>;

struct Command {
  std::string name;
  Runs runs;
  CommandBody body;
  Lane lane = Lane::Shared;
  // Runs on the caller's thread before an async body is queued, so that a call can be
  // reached (cancelled) while it still waits for a worker. What it returns is held until
  // the body has run, then dropped: its destructor undoes the admission.
  std::function<std::shared_ptr<void>(const nlohmann::json& args, CommandContext&)> admit;
};

using CommandList = std::vector<Command>;

}  // namespace corvella
