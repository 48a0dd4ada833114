# global_utils: file tests and the hwi device search, shared by the firmware tools and flashprep.
add_library(global_utils STATIC ${CMAKE_CURRENT_LIST_DIR}/global_utils.cpp)
target_include_directories(global_utils PUBLIC ${CMAKE_CURRENT_LIST_DIR})
