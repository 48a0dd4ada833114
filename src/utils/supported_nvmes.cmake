# supported_nvmes: NVMe admin commands, device identification, capacity classes and their registry (flashprep).
add_library(supported_nvmes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/supported_nvmes/nvme_class.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supported_nvmes/nvme_admin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supported_nvmes/nvme_capacity.cpp)
target_include_directories(supported_nvmes PUBLIC ${CMAKE_CURRENT_LIST_DIR}/supported_nvmes)
target_link_libraries(supported_nvmes PUBLIC vpci_dev_list global_utils)
