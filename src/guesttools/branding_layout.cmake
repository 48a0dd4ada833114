# Branding section packing rules and checksum, shared by the firmware tools and livery.
add_library(branding_layout STATIC ${CMAKE_CURRENT_LIST_DIR}/branding_layout.cpp)
target_include_directories(branding_layout PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(branding_layout PUBLIC marrow_hdr)
