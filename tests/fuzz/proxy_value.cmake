vx_add_fuzzer(NAME fuzz_proxy_value SOURCES ${CMAKE_CURRENT_LIST_DIR}/proxy_value_fuzz.cpp LIBS vx_route)
