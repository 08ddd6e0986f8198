# The stand-in's devices: audio device, window system (with its rasteriser)
# and events. Included by standin/CMakeLists.txt into the vyros_standin
# library.
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)

target_sources(vyros_standin PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wav_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices.cpp)
target_link_libraries(vyros_standin PUBLIC Freetype::Freetype PNG::PNG PkgConfig::SNDFILE)
