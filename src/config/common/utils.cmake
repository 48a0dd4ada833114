# Common utility library: text, log, file, directory, stream, digest, EFI path, time, file id and process routines.
add_library(utils STATIC
  ${CMAKE_CURRENT_LIST_DIR}/utils_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils_md5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils_digest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils_efi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils_fileid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils_proc.cpp)
target_include_directories(utils PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(utils PUBLIC fw_enc file_replace)
