// talkback_start and talkback_stop over the host's one shared TalkbackState.
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>

#include "command_table.h"
#include "data_folder.h"
#include "qt_audio_input.h"
#include "resource_folder.h"
#include "talkback.h"

namespace corvella {

namespace {

// The speech model in the resource folder (see resource_folder.h).
Expected<std::filesystem::path> speech_model_path() {
  const char* override_dir = std::getenv("CORVELLA_RESOURCE_DIR");
  if (override_dir && *override_dir) return resource_dir(override_dir, {}) / talkback::kSpeechModelFile;
  if (!QCoreApplication::instance()) return Failure{"the application folder is unknown"};
  const QString app_dir = QCoreApplication::applicationDirPath();
  if (app_dir.isEmpty()) return Failure{"the application folder is unknown"};
  return resource_dir(nullptr, to_native_path(app_dir)) / talkback::kSpeechModelFile;
}

}  // namespace

CommandList talkback_commands() {
  // Made when the table is built at start-up, before the window opens; both commands
  // share it for the life of the process.
  auto state = std::make_shared<talkback::TalkbackState>(talkback::make_qt_audio_input());
  return {
      {"talkback_start", Runs::Async,
       [state](const Args&, CommandContext&) -> CommandResult {
         or_fail(state->start());
         return nullptr;
       },
       Lane::Device},
      {"talkback_stop", Runs::Async,
       [state](const Args&, CommandContext&) -> CommandResult {
         auto recording = or_fail(state->stop());
         auto model = speech_model_path();
         if (!model) throw CommandFailure("Could not locate speech model: " + model.error());
         return or_fail(talkback::transcribe_recording(std::move(recording), *model));
       },
       Lane::Device},
  };
}

}  // namespace corvella
