# vpci_dev_list: PCI match tables, device predicates and the PCI name table generated from pci.ids.
set(PCI_IDS_FILE /usr/share/misc/pci.ids CACHE FILEPATH "pci.ids list from which the PCI name table is generated")
if(NOT EXISTS "${PCI_IDS_FILE}" OR IS_DIRECTORY "${PCI_IDS_FILE}")
  message(FATAL_ERROR "PCI ID list not found: '${PCI_IDS_FILE}'. Install the Debian package pci.ids "
                      "or point the cache variable PCI_IDS_FILE at a pci.ids file.")
endif()

add_executable(pci_ids_gen ${CMAKE_CURRENT_LIST_DIR}/pci_ids_gen.cpp)
set_target_properties(pci_ids_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/gen)

# marrow_pci_ids_table(OUT SYMBOL INPUT): generates OUT with the name table SYMBOL from the pci.ids file INPUT.
function(marrow_pci_ids_table out symbol input)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:pci_ids_gen> ${input} ${out} ${symbol}
    DEPENDS pci_ids_gen ${input}
    COMMENT "Generating PCI name table ${symbol} from ${input}"
    VERBATIM)
endfunction()

marrow_pci_ids_table(${CMAKE_CURRENT_BINARY_DIR}/pci_ids_table.cpp pci_ids_table "${PCI_IDS_FILE}")

add_library(vpci_dev_list STATIC
  ${CMAKE_CURRENT_LIST_DIR}/vpci_dev_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vpci_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pci_ids.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/pci_ids_table.cpp)
target_include_directories(vpci_dev_list PUBLIC ${CMAKE_CURRENT_LIST_DIR})
