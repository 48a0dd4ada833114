# supported_nvmes: NVMe capacity classes and their registry (flashprep).
add_library(supported_nvmes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/supported_nvmes/nvme_class.cpp)
target_include_directories(supported_nvmes PUBLIC ${CMAKE_CURRENT_LIST_DIR}/supported_nvmes)
target_link_libraries(supported_nvmes PUBLIC vpci_dev_list)
