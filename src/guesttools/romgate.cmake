# romgate (write build) and romgate-read (read build) from the same sources.
set(ROMGATE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/romgate_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/romgate_cli.cpp)
add_executable(romgate ${ROMGATE_SOURCES})
target_link_libraries(romgate PRIVATE guesttools_core)
add_executable(romgate-read ${ROMGATE_SOURCES})
target_compile_definitions(romgate-read PRIVATE ROMGATE_READ=1)
target_link_libraries(romgate-read PRIVATE guesttools_core)
