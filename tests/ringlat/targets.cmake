# ringlat: unit tests of the topology, statistics and engine; end-to-end runs on the host and VM stand-ins.
set(_rl ${CMAKE_SOURCE_DIR}/tests/ringlat)
marrow_gtest(ringlat_unit SOURCES ${_rl}/topology_test.cpp ${_rl}/report_test.cpp LIBS ringlat_core LABELS unit)
marrow_gtest(ringlat_engine SOURCES ${_rl}/engine_test.cpp LIBS ringlat_core LABELS unit)
marrow_gtest(ringlat_cli SOURCES ${_rl}/cli_test.cpp LABELS bench)
add_dependencies(ringlat_cli ringlat)
marrow_gtest(ringlat_vm SOURCES ${_rl}/vm_test.cpp LABELS bench slow)
target_compile_definitions(ringlat_vm PRIVATE RINGLAT_VM_CACHE="${CMAKE_BINARY_DIR}/vm-cache")
add_dependencies(ringlat_vm ringlat)
