# guesttools_core: the hwi device and its registers, shared by romgate, romgate-read and boardtune.
add_library(guesttools_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hwi.cpp)
target_include_directories(guesttools_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(guesttools_core PUBLIC global_utils file_replace marrow_hdr)
