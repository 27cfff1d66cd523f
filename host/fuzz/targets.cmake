include(${PROJECT_SOURCE_DIR}/common/fuzz/fuzz.cmake)
corvella_fuzz_target(telemetry_args
  SOURCES commands/command_args.cpp commands/command_router.cpp commands/telemetry_args.cpp
          ../telemetry/telemetry_event.cpp
  INCLUDES commands ../telemetry ../telemetry/fuzz
  LIBS nlohmann_json::nlohmann_json simdjson::simdjson)
corvella_fuzz_target(window_state SOURCES commands/window_state.cpp INCLUDES commands LIBS nlohmann_json::nlohmann_json)
