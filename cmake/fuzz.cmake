# marrow_fuzz_target(NAME SOURCES ... [INCLUDES ...] [SECONDS n]):
# builds a libFuzzer target with clang (ASan + UBSan) and registers a bounded run with CTest (label "fuzz").
# Only in the plain tree: the fuzzer brings its own sanitizers.
find_program(MARROW_CLANGXX NAMES clang++ clang++-14)
set(MARROW_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under CTest")
function(marrow_fuzz_target name)
  cmake_parse_arguments(A "" "SECONDS" "SOURCES;INCLUDES" ${ARGN})
  if(MARROW_SANITIZE)
    return()
  endif()
  if(NOT MARROW_CLANGXX)
    message(FATAL_ERROR "clang++ is needed for the fuzz target ${name} (package clang)")
  endif()
  set(seconds ${MARROW_FUZZ_SECONDS})
  if(A_SECONDS)
    set(seconds ${A_SECONDS})
  endif()
  set(out ${CMAKE_BINARY_DIR}/fuzz/${name})
  set(srcs)
  foreach(s IN LISTS A_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND srcs ${abs})
  endforeach()
  set(incs)
  foreach(i IN LISTS A_INCLUDES)
    get_filename_component(abs ${i} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND incs -I${abs})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
    COMMAND ${MARROW_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined ${incs} ${srcs} -o ${out}
    DEPENDS ${srcs}
    COMMENT "Building fuzz target ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  add_test(NAME ${name} COMMAND ${out} -max_total_time=${seconds} -rss_limit_mb=2048
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
