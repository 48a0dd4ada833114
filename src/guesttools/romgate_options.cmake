# romgate_actions: the acting options of romgate and romgate-read beyond the register queries
# (supported CPU list, branding record and section checks, disk signature, USB controllers).
add_library(romgate_actions STATIC
  ${CMAKE_CURRENT_LIST_DIR}/branding_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk_signature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/romgate_usb.cpp)
target_include_directories(romgate_actions PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(romgate_actions PUBLIC guesttools_resource guesttools_core fw_enc branding_layout vfd)
target_link_libraries(romgate PRIVATE romgate_actions)
target_link_libraries(romgate-read PRIVATE romgate_actions)
