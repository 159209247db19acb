# The replay of the fuzz targets in the ordinary build (no fuzzer): one program holds every
# target, each compiled with its entry points renamed after it, and runs the one named on its
# command line once per input file. ctest runs every target over the seeds make_seeds writes
# into the build folder (fixture fuzz_seeds), and over its kept regression inputs in
# fuzz/regressions/<target>/ (label "fuzz-replay"). A target that links the updater is left out
# when the updater is not built.
set(_fuzz_dir "${CMAKE_CURRENT_LIST_DIR}")
include("${_fuzz_dir}/Targets.cmake")

add_executable(plim_make_seeds "${_fuzz_dir}/make_seeds.cpp")
set_target_properties(plim_make_seeds PROPERTIES OUTPUT_NAME make_seeds)
target_link_libraries(plim_make_seeds PRIVATE PlimBase plim_source_folders)
set(_fuzz_seeds "${PROJECT_BINARY_DIR}/fuzz-seeds")
add_test(NAME fuzz_seeds COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_fuzz_seeds}")
add_test(NAME fuzz_make_seeds COMMAND plim_make_seeds "${_fuzz_seeds}")
set_tests_properties(fuzz_seeds PROPERTIES FIXTURES_SETUP fuzz_seeds_clean LABELS fuzz-replay)
set_tests_properties(fuzz_make_seeds PROPERTIES FIXTURES_SETUP fuzz_seeds FIXTURES_REQUIRED fuzz_seeds_clean
                     LABELS fuzz-replay)

set(_replay_table "${PROJECT_BINARY_DIR}/fuzz-replay/ReplayTargets.h")
set(_replay_text "// Made by fuzz/Replay.cmake: the fuzz targets the replay program holds.\n")
set(_replay_rows "")
set(_replay_links "")
foreach(target ${PLIM_FUZZ_TARGETS})
  set(_linked TRUE)
  foreach(_link ${PLIM_FUZZ_LINK_${target}})
    if(NOT TARGET ${_link})
      set(_linked FALSE)
    endif()
  endforeach()
  if(NOT _linked)
    continue()
  endif()
  add_library(plim_replay_${target} OBJECT "${_fuzz_dir}/${target}.cpp")
  target_include_directories(plim_replay_${target} PRIVATE "${_fuzz_dir}")
  # As the suites: in an optimised build the targets' own code is not optimised, the libraries
  # they drive are.
  target_compile_options(plim_replay_${target} PRIVATE $<$<CONFIG:Release>:-O0>)
  target_link_libraries(plim_replay_${target} PRIVATE PlimBase plim_source_folders ${PLIM_FUZZ_LINK_${target}})
  target_compile_definitions(plim_replay_${target} PRIVATE LLVMFuzzerTestOneInput=PlimFuzzEntry_${target}
                             LLVMFuzzerInitialize=PlimFuzzInit_${target})
  string(APPEND _replay_text "extern \"C\" int PlimFuzzEntry_${target}(const uint8_t*, size_t);\n"
         "extern \"C\" __attribute__((weak)) int PlimFuzzInit_${target}(int*, char***);\n")
  string(APPEND _replay_rows "\t{\"${target}\", PlimFuzzEntry_${target}, PlimFuzzInit_${target}},\n")
  list(APPEND _replay_objects $<TARGET_OBJECTS:plim_replay_${target}>)
  list(APPEND _replay_links ${PLIM_FUZZ_LINK_${target}})
  add_test(NAME fuzz_replay_seeds_${target} COMMAND plim_fuzz_replay ${target} "${_fuzz_seeds}/${target}")
  set_tests_properties(fuzz_replay_seeds_${target} PROPERTIES FIXTURES_REQUIRED fuzz_seeds LABELS fuzz-replay TIMEOUT 120)
  if(EXISTS "${_fuzz_dir}/regressions/${target}")
    add_test(NAME fuzz_replay_regressions_${target} COMMAND plim_fuzz_replay ${target} "${_fuzz_dir}/regressions/${target}")
    set_tests_properties(fuzz_replay_regressions_${target} PROPERTIES LABELS fuzz-replay TIMEOUT 120)
  endif()
endforeach()
string(APPEND _replay_text "\nconst ReplayTarget kReplayTargets[] = {\n${_replay_rows}};\n")
file(CONFIGURE OUTPUT "${_replay_table}" CONTENT "${_replay_text}")
add_executable(plim_fuzz_replay "${_fuzz_dir}/replay/ReplayMain.cpp" ${_replay_objects})
set_target_properties(plim_fuzz_replay PROPERTIES OUTPUT_NAME fuzz_replay)
target_include_directories(plim_fuzz_replay PRIVATE "${PROJECT_BINARY_DIR}/fuzz-replay")
list(REMOVE_DUPLICATES _replay_links)
target_link_libraries(plim_fuzz_replay PRIVATE PlimBase plim_source_folders ${_replay_links})
