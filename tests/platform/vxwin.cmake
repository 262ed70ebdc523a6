vx_add_test(NAME test_vxwin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vxwin_test.cpp ${CMAKE_SOURCE_DIR}/tools/vxwin/target.cpp
    ${CMAKE_SOURCE_DIR}/tools/vxwin/printable_text.cpp
  LIBS vx_winstation LABELS integration TIMEOUT 60)
add_dependencies(test_vxwin vxwin)
