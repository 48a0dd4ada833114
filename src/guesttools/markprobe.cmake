# markprobe: boot device probe.
add_executable(markprobe ${CMAKE_CURRENT_LIST_DIR}/markprobe.cpp)
target_link_libraries(markprobe PRIVATE marrow_hdr)
