# The live back ends of the devices on SDL2 (desktop window, keyboard and
# host audio output). Included by standin/CMakeLists.txt into the
# vyros_standin library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)

target_sources(vyros_standin PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sdl_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdl_audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdl_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdl_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interrupt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_devices.cpp)
target_link_libraries(vyros_standin PUBLIC PkgConfig::SDL2)
