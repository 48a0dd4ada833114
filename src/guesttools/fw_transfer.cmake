# Firmware status texts and the firmware access lock: pure code with no device behind it.
add_library(fw_pure STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fw_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fw_chunk.cpp)
target_include_directories(fw_pure PUBLIC ${CMAKE_CURRENT_LIST_DIR})
