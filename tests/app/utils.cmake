vx_add_test(NAME test_utils_codes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/checksum_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/substitution_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/address_text_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/resolve_host_test.cpp
  LIBS vx_utils)
vx_add_test(NAME test_utils_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_split_test.cpp
  LIBS vx_utils)
vx_add_test(NAME test_utils_dialogs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialog_procs_test.cpp
  LIBS vx_utils)
vx_add_test(NAME test_utils_files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compressed_file_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/update_files_test.cpp
  LIBS vx_utils)
find_package(Qt6 REQUIRED COMPONENTS Core)
vx_add_test(NAME test_utils_events
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils_qt_test.cpp
  LIBS vx_utils vx_utils_qt Qt6::Core)
if(VEXALON_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  vx_add_test(NAME test_utils_browse
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/browse_for_file_test.cpp
    LIBS vx_utils_gui Qt6::Widgets
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
