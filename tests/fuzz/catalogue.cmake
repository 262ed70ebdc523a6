vx_add_fuzzer(NAME fuzz_catalogue SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue_fuzz.cpp LIBS vx_platform)
