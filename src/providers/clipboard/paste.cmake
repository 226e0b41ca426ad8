# The key-posting part of the paste service, a library of its own so that
# other providers can paste without the clipboard history.
add_library(tovra_clipboard_paste STATIC
  ${CMAKE_CURRENT_LIST_DIR}/paste.cpp
)
target_include_directories(tovra_clipboard_paste PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tovra_clipboard_paste PUBLIC tovra_util tovra_platform tovra_records tovra_config)
