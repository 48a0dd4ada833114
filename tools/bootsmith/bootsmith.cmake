# bootsmith: boot image builder.
add_executable(bootsmith
  ${CMAKE_CURRENT_LIST_DIR}/bootsmith_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bootsmith_msg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_section.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/work_dir.cpp)
target_link_libraries(bootsmith PRIVATE marrow_ini marrow_hdr)
