include(${PROJECT_SOURCE_DIR}/common/fuzz/fuzz.cmake)
corvella_fuzz_target(model_list SOURCES model_list.cpp LIBS nlohmann_json::nlohmann_json)
corvella_fuzz_target(model_answer SOURCES model_answer.cpp LIBS nlohmann_json::nlohmann_json)
