# Common utility library: text utilities, log writer and file routines.
add_library(utils STATIC
  ${CMAKE_CURRENT_LIST_DIR}/utils_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils_file.cpp)
target_include_directories(utils PUBLIC ${CMAKE_CURRENT_LIST_DIR})
