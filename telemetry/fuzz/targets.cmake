include(${PROJECT_SOURCE_DIR}/common/fuzz/fuzz.cmake)
corvella_fuzz_target(telemetry_line SOURCES telemetry_event.cpp LIBS nlohmann_json::nlohmann_json simdjson::simdjson)
corvella_fuzz_target(telemetry_log SOURCES telemetry_event.cpp log_file.cpp log_store.cpp LIBS nlohmann_json::nlohmann_json simdjson::simdjson ICU::uc)
