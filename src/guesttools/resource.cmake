# guesttools_resource: the second mapping of the hwi device used for short register reads (branding record).
add_library(guesttools_resource STATIC
  ${CMAKE_CURRENT_LIST_DIR}/resource.cpp)
target_include_directories(guesttools_resource PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(guesttools_resource PUBLIC guesttools_core)
