// A dispatch command's streamed form: when the call names a stream id, the request is
// entered in the stream registry for `cancel_dispatch` while it runs, and its deltas go
// to the caller's stream sink. The entry goes when the call ends, whatever the outcome.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "command.h"
#include "dispatch_result.h"
#include "expected.h"
#include "stream_answer.h"

namespace corvella {

// Without a stream id, `dispatch` runs with no hooks. With one, a request already in
// flight under that id fails the call; a cancelled one fails with `kRequestCancelled`.
Expected<DispatchResult> run_streamed(
    const std::optional<std::string>& stream_id, const CommandContext& context,
    const std::function<Expected<DispatchResult>(std::optional<StreamHooks>)>& dispatch);

// The admission of a streamed dispatch (`Command::admit`): a well-formed stream id that is
// free is entered in the registry when the call is queued, so cancel_dispatch reaches a
// call still waiting for a worker. Anything else is left to the body to judge.
std::shared_ptr<void> admit_stream(const nlohmann::json& args, CommandContext& context);

// cancel_dispatch: true when a request under the id was in flight and is now cancelled.
CommandList stream_commands();

}  // namespace corvella
