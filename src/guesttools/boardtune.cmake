# boardtune: board configuration editor and control record, built on the firmware access sources.
add_library(boardtune_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/boardtune.cpp)
target_include_directories(boardtune_lib PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(boardtune_lib PUBLIC guesttools_core)
add_executable(boardtune ${CMAKE_CURRENT_LIST_DIR}/boardtune_main.cpp)
target_link_libraries(boardtune PRIVATE boardtune_lib vfd)
