vx_add_fuzzer(NAME fuzz_ras_management
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ras_management_fuzz.cpp
  LIBS vx_ras)
