include(${PROJECT_SOURCE_DIR}/common/fuzz/fuzz.cmake)
corvella_fuzz_target(url_parser SOURCES url.cpp url_host.cpp egress_policy.cpp LIBS ICU::uc)
