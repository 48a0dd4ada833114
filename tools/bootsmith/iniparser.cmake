# INI dictionary, reader and writer used by bootsmith.
add_library(marrow_ini STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ini_dict.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ini_parser.cpp)
target_include_directories(marrow_ini PUBLIC ${CMAKE_CURRENT_LIST_DIR})
