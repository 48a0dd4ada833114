# file_replace: puts data finished in a temporary file in place of its destination, keeping the
# destination's identity; shared by the firmware tools and the common utility library.
add_library(file_replace STATIC ${CMAKE_CURRENT_LIST_DIR}/file_replace.cpp)
target_include_directories(file_replace PUBLIC ${CMAKE_CURRENT_LIST_DIR})
