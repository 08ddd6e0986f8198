# vyros_live: the live back ends of the devices on SDL2 (desktop window,
# keyboard and host audio output), with VYROS_LIVE (on where SDL2 is
# found). Included by standin/CMakeLists.txt; uses vyros_services.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 QUIET IMPORTED_TARGET sdl2)
if(SDL2_FOUND)
  set(sdl2_found ON)
else()
  set(sdl2_found OFF)
endif()
option(VYROS_LIVE "live play on the desktop (window, keys, sound) on SDL2" ${sdl2_found})
if(NOT VYROS_LIVE)
  return()
endif()
if(NOT SDL2_FOUND)
  message(FATAL_ERROR "VYROS_LIVE needs SDL2 (libsdl2-dev); -DVYROS_LIVE=OFF builds without live play")
endif()

add_library(vyros_live STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sdl_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdl_audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdl_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdl_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_devices.cpp)
target_link_libraries(vyros_live PUBLIC vyros_services PkgConfig::SDL2)
target_link_libraries(vyros_live PRIVATE vyros_warnings)
