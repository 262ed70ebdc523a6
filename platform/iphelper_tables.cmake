# Interface and address tables over rtnetlink, beside the routing table in vx_iphelper.
target_sources(vx_iphelper PRIVATE ${CMAKE_CURRENT_LIST_DIR}/iphelper_tables.cpp)
