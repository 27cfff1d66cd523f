include(${PROJECT_SOURCE_DIR}/common/fuzz/fuzz.cmake)
corvella_fuzz_target(telemetry_args
  SOURCES command_args.cpp command_router.cpp telemetry_args.cpp ../telemetry/telemetry_event.cpp
  INCLUDES ../telemetry ../telemetry/fuzz
  LIBS nlohmann_json::nlohmann_json simdjson::simdjson)
corvella_fuzz_target(window_state SOURCES window_state.cpp LIBS nlohmann_json::nlohmann_json)
