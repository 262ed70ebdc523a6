vx_add_test(NAME test_ras_management SOURCES ${CMAKE_CURRENT_LIST_DIR}/ras_management_test.cpp LIBS vx_ras)
vx_add_test(NAME test_ras_phonebook SOURCES ${CMAKE_CURRENT_LIST_DIR}/ras_phonebook_test.cpp LIBS vx_ras)
# The records are read in-process also when the tests run without privilege.
vx_add_test(NAME test_ras_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/ras_records_test.cpp LIBS vx_ras
  ENVIRONMENT VEXALON_NETD=off)
