// corvella-cli COMMAND [JSON-ARGS | -]: the host's command table without a window.
// Exit 0 with the result as compact JSON; 1 with the command's error on stderr;
// 2 with the bridge's rejection on stderr.
#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <iterator>

#include "app_info.h"
#include "async_runtime.h"
#include "command_router.h"
#include "command_table.h"
#include "json_text.h"
#include "qtkeychain_store.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: corvella-cli COMMAND [JSON-ARGS | -]\n";
    return 2;
  }
  QCoreApplication app(argc, argv);
  corvella::configure_application_identity();

  corvella::CommandRouter router(corvella::command_table(), corvella::run_async);
  std::string args_text = argc == 3 ? argv[2] : "{}";
  // "-" reads the arguments from standard input: a command line caps one argument
  // near 128 KiB, too little for long prompts.
  if (args_text == "-") args_text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  corvella::CommandContext context;  // no window; quit has nothing to end
  context.credentials = &corvella::vault::system_credential_store();
  // A streamed dispatch prints its text as it arrives; the result follows on a line of its own.
  const nlohmann::json parsed = nlohmann::json::parse(args_text, nullptr, false);
  const bool streamed = parsed.is_object() && parsed.contains("streamId") && parsed["streamId"].is_string();
  context.stream = [](const std::string&, const std::string& delta_json) {
    const nlohmann::json delta = nlohmann::json::parse(delta_json, nullptr, false);
    if (!delta.is_object() || !delta.contains("text") || !delta["text"].is_string()) return;
    std::cout << delta["text"].get_ref<const std::string&>();
    std::cout.flush();
  };
  corvella::Reply reply = router.call_text_and_wait(argv[1], args_text, context);
  switch (reply.status) {
    case corvella::Reply::Status::Ok:
      if (streamed) std::cout << '\n';
      std::cout << corvella::compact_json(reply.value) << '\n';
      std::cout.flush();
      return 0;
    case corvella::Reply::Status::Failed:
      std::cerr << reply.error << '\n';
      return 1;
    case corvella::Reply::Status::Rejected:
      std::cerr << reply.error << '\n';
      return 2;
  }
  return 2;
}
