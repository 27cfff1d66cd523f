// The whole command surface, one row per command: a missing or misregistered command
// is a failing row. Rows for commands still being built may be missing until they
// land; once registered they are held to their kind like every other row.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "command_router.h"
#include "command_table.h"

namespace {

using corvella::CommandList;
using corvella::Runs;

// MissingUntilItLands excuses absence alone: a row marked so is still compared for its kind as
// soon as the router finds the command.
enum class Expect { Present, MissingUntilItLands };

struct Row {
  const char* name;
  Runs runs;
  Expect expect = Expect::Present;
};

// Both tests read this list, one in each direction, so adding, removing or renaming a command
// means editing it here as well as in the table.
const Row kSurface[] = {
    {"quit_app", Runs::Main},
    {"set_toolbar_expanded", Runs::Async},
    {"start_resize", Runs::Async},
    {"check_egress", Runs::Main},
    {"default_blocked_ports", Runs::Main},
    {"dispatch_agent_request", Runs::Async},
    {"channel_identities", Runs::Main},
    {"dispatch_local_request", Runs::Async},
    {"unload_local_model", Runs::Async},
    {"cancel_dispatch", Runs::Main},
    {"probe_local_port", Runs::Async},
    {"scan_local_ports", Runs::Async},
    {"append_telemetry", Runs::Async},
    {"read_telemetry", Runs::Async},
    {"delete_telemetry_event", Runs::Async},
    {"clear_telemetry", Runs::Async},
    {"telemetry_file_path", Runs::Async},
    {"stream_to_wandb", Runs::Async},
    {"post_siem_event", Runs::Async},
    {"vault_store_key", Runs::Main},
    {"vault_key_hint", Runs::Main},
    {"vault_has_key", Runs::Main},
    {"vault_delete_key", Runs::Main},
    {"find_env_files", Runs::Async},
    {"read_env_file", Runs::Async},
    {"talkback_start", Runs::Async, Expect::MissingUntilItLands},
    {"talkback_stop", Runs::Async, Expect::MissingUntilItLands},
};

TEST(CommandTable, ServesEachCommandOfTheSurfaceWithItsKind) {
  // Pins the number of rows, so that dropping a row by accident fails here instead of quietly
  // shrinking what is checked. Change the number together with the list.
  ASSERT_EQ(std::size(kSurface), 27u);
  const CommandList table = corvella::command_table();
  // The second argument runs a task inline. This test only looks commands up and dispatches none,
  // so no worker thread is needed.
  const corvella::CommandRouter router(table, [](std::function<void()> f) { f(); });
  for (const Row& row : kSurface) {
    SCOPED_TRACE(row.name);
    const corvella::Command* command = router.find(row.name);
    if (!command && row.expect == Expect::MissingUntilItLands) continue;
    // This has to be an ASSERT because the next check dereferences the pointer. It also ends the
    // test at the first missing command, leaving later rows unchecked in that run.
    ASSERT_NE(command, nullptr) << "not registered";
    EXPECT_EQ(command->runs, row.runs) << (row.runs == Runs::Main ? "should run on the main thread"
                                                                  : "should be async");
  }
}

// The reverse direction: walks the registered table itself, where an extra or repeated entry shows
// up. Looking names up one by one would reveal neither.
TEST(CommandTable, ServesNothingElseAndEachNameOnce) {
  std::set<std::string> surface;
  for (const Row& row : kSurface) surface.insert(row.name);
  std::set<std::string> seen;
  for (const auto& command : corvella::command_table()) {
    EXPECT_TRUE(surface.count(command.name)) << command.name << " is not a command of the surface";
    // insert returns false in `second` when the name is already in the set, which marks the second
    // registration.
    EXPECT_TRUE(seen.insert(command.name).second) << command.name << " is registered twice";
  }
}

}  // namespace
