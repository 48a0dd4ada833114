# ringlat: unit tests of the topology, statistics and engine; end-to-end runs on the host and VM stand-ins.
set(_rl ${CMAKE_SOURCE_DIR}/tests/ringlat)
marrow_gtest(ringlat_unit SOURCES ${_rl}/topology_test.cpp ${_rl}/report_test.cpp LIBS ringlat_core LABELS unit)
marrow_gtest(ringlat_engine SOURCES ${_rl}/engine_test.cpp LIBS ringlat_core LABELS unit)
marrow_gtest(ringlat_cli SOURCES ${_rl}/cli_test.cpp LABELS bench)
add_dependencies(ringlat_cli ringlat)
