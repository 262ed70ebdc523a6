# The utility that needs a widget: the file-open dialog.
if(VEXALON_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_library(vx_utils_gui STATIC ${CMAKE_CURRENT_LIST_DIR}/utils/browse_for_file.cpp)
  target_link_libraries(vx_utils_gui PUBLIC vx_options Qt6::Widgets)
endif()
