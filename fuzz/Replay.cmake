# The replay of the fuzz targets in the ordinary build (no fuzzer): one program holds every
# target, each compiled with its entry points renamed after it, and runs the one named on its
# command line once per input file. ctest runs every target over the seeds make_seeds writes
# into the build folder (fixture fuzz_seeds), and over its kept regression inputs in
# fuzz/regressions/<target>/ (label "fuzz-replay").
set(_fuzz_dir "${CMAKE_CURRENT_LIST_DIR}")
include("${_fuzz_dir}/Targets.cmake")

add_executable(make_seeds "${_fuzz_dir}/make_seeds.cpp")
target_link_libraries(make_seeds PRIVATE PlimBase)
set(_fuzz_seeds "${CMAKE_BINARY_DIR}/fuzz-seeds")
add_test(NAME fuzz_seeds COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_fuzz_seeds}")
add_test(NAME fuzz_make_seeds COMMAND make_seeds "${_fuzz_seeds}")
set_tests_properties(fuzz_seeds PROPERTIES FIXTURES_SETUP fuzz_seeds_clean LABELS fuzz-replay)
set_tests_properties(fuzz_make_seeds PROPERTIES FIXTURES_SETUP fuzz_seeds FIXTURES_REQUIRED fuzz_seeds_clean
                     LABELS fuzz-replay)

set(_replay_table "${CMAKE_BINARY_DIR}/fuzz-replay/ReplayTargets.h")
set(_replay_text "// Made by fuzz/Replay.cmake: the fuzz targets the replay program holds.\n")
set(_replay_rows "")
set(_replay_links "")
foreach(target ${PLIM_FUZZ_TARGETS})
  add_library(replay_${target} OBJECT "${_fuzz_dir}/${target}.cpp")
  target_include_directories(replay_${target} PRIVATE "${_fuzz_dir}")
  target_link_libraries(replay_${target} PRIVATE PlimBase ${PLIM_FUZZ_LINK_${target}})
  target_compile_definitions(replay_${target} PRIVATE LLVMFuzzerTestOneInput=PlimFuzzEntry_${target}
                             LLVMFuzzerInitialize=PlimFuzzInit_${target})
  string(APPEND _replay_text "extern \"C\" int PlimFuzzEntry_${target}(const uint8_t*, size_t);\n"
         "extern \"C\" __attribute__((weak)) int PlimFuzzInit_${target}(int*, char***);\n")
  string(APPEND _replay_rows "\t{\"${target}\", PlimFuzzEntry_${target}, PlimFuzzInit_${target}},\n")
  list(APPEND _replay_objects $<TARGET_OBJECTS:replay_${target}>)
  list(APPEND _replay_links ${PLIM_FUZZ_LINK_${target}})
  add_test(NAME fuzz_replay_seeds_${target} COMMAND fuzz_replay ${target} "${_fuzz_seeds}/${target}")
  set_tests_properties(fuzz_replay_seeds_${target} PROPERTIES FIXTURES_REQUIRED fuzz_seeds LABELS fuzz-replay TIMEOUT 120)
  if(EXISTS "${_fuzz_dir}/regressions/${target}")
    add_test(NAME fuzz_replay_regressions_${target} COMMAND fuzz_replay ${target} "${_fuzz_dir}/regressions/${target}")
    set_tests_properties(fuzz_replay_regressions_${target} PROPERTIES LABELS fuzz-replay TIMEOUT 120)
  endif()
endforeach()
string(APPEND _replay_text "\nconst ReplayTarget kReplayTargets[] = {\n${_replay_rows}};\n")
file(CONFIGURE OUTPUT "${_replay_table}" CONTENT "${_replay_text}")
add_executable(fuzz_replay "${_fuzz_dir}/replay/ReplayMain.cpp" ${_replay_objects})
target_include_directories(fuzz_replay PRIVATE "${CMAKE_BINARY_DIR}/fuzz-replay")
list(REMOVE_DUPLICATES _replay_links)
target_link_libraries(fuzz_replay PRIVATE PlimBase ${_replay_links})
