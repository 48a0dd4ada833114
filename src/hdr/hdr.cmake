# Shared headers: register names, section layouts, product strings.
add_library(marrow_hdr INTERFACE)
target_include_directories(marrow_hdr INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
