# Position-addressed scrambler shared by the firmware tools, livery and the utility library.
add_library(fw_enc STATIC ${CMAKE_CURRENT_LIST_DIR}/fw_enc.cpp)
target_include_directories(fw_enc PUBLIC ${CMAKE_CURRENT_LIST_DIR})
