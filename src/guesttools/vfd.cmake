# vfd: the USB controllers of the virtual boot device (unbind, bind, signal handler).
add_library(vfd STATIC ${CMAKE_CURRENT_LIST_DIR}/vfd.cpp)
target_include_directories(vfd PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vfd PUBLIC guesttools_core)
