# Firmware status texts, the firmware access lock and the chunk decisions: no device behind them.
add_library(fw_pure STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fw_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fw_chunk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fw_access.cpp)
target_include_directories(fw_pure PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# The section transfer through the device joins the firmware tools' core library.
target_sources(guesttools_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fw_status_hwi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fw_rw_utils.cpp)
target_link_libraries(guesttools_core PUBLIC fw_pure)
