# The replay of the fuzz targets in the ordinary build (no fuzzer): each target's entry point is
# linked with a small driver that runs it once per input file. ctest runs every target over the
# seeds make_seeds writes into the build folder (fixture fuzz_seeds), and over its kept
# regression inputs in fuzz/regressions/<target>/ (label "fuzz-replay").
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

foreach(target ${PLIM_FUZZ_TARGETS})
  add_executable(replay_${target} "${_fuzz_dir}/${target}.cpp" "${_fuzz_dir}/replay/ReplayMain.cpp")
  target_include_directories(replay_${target} PRIVATE "${_fuzz_dir}")
  target_link_libraries(replay_${target} PRIVATE PlimBase ${PLIM_FUZZ_LINK_${target}})
  add_test(NAME fuzz_replay_seeds_${target} COMMAND replay_${target} "${_fuzz_seeds}/${target}")
  set_tests_properties(fuzz_replay_seeds_${target} PROPERTIES FIXTURES_REQUIRED fuzz_seeds LABELS fuzz-replay TIMEOUT 120)
  if(EXISTS "${_fuzz_dir}/regressions/${target}")
    add_test(NAME fuzz_replay_regressions_${target} COMMAND replay_${target} "${_fuzz_dir}/regressions/${target}")
    set_tests_properties(fuzz_replay_regressions_${target} PROPERTIES LABELS fuzz-replay TIMEOUT 120)
  endif()
endforeach()
