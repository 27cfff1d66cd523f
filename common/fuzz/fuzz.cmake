# One declaration per fuzz target, two builds of it:
#  - with CORVELLA_FUZZ_REPLAY set (the test build): `replay_<name>`, the same entry
#    point behind a small main that feeds it every file of the target's corpus
#    folder, registered as the test `fuzz.replay.<name>`;
#  - otherwise (a clang build with -DCORVELLA_FUZZ=ON): `fuzz_<name>`, a libFuzzer
#    binary under AddressSanitizer and UndefinedBehaviorSanitizer.
# The parser's sources are compiled into the target itself, so that they carry the
# fuzzer's coverage and the sanitizers; SOURCES and INCLUDES are relative to the
# module folder.
include_guard(GLOBAL)

function(corvella_fuzz_target name)
  cmake_parse_arguments(FUZZ "" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
  get_filename_component(module_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  set(sources "${CMAKE_CURRENT_LIST_DIR}/${name}_fuzz.cpp")
  foreach(source ${FUZZ_SOURCES})
    list(APPEND sources "${module_dir}/${source}")
  endforeach()

  if(CORVELLA_FUZZ_REPLAY)
    set(target replay_${name})
    add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/common/fuzz/replay_main.cpp)
    add_test(NAME fuzz.replay.${name} COMMAND ${target} ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
    set_tests_properties(fuzz.replay.${name} PROPERTIES TIMEOUT 120)
  else()
    set(target fuzz_${name})
    add_executable(${target} ${sources})
    target_compile_options(${target} PRIVATE
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()
  set(includes ${module_dir} ${CMAKE_CURRENT_LIST_DIR})
  foreach(dir ${FUZZ_INCLUDES})
    list(APPEND includes "${module_dir}/${dir}")
  endforeach()
  target_include_directories(${target} PRIVATE ${includes})
  target_link_libraries(${target} PRIVATE corvella_common ${FUZZ_LIBS})
endfunction()
