include(${PROJECT_SOURCE_DIR}/common/fuzz/fuzz.cmake)
corvella_fuzz_target(env_parser SOURCES env_files.cpp LIBS ICU::uc)
