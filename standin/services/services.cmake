# vyros_services: the kernel's services (process, console, files, clock)
# and the stand-in's devices (audio device, window system with its
# rasteriser, events, and the faults laid over them), on their recorded
# back ends; what a run of the devices leaves behind. Included by
# standin/CMakeLists.txt; uses only vyros_core.
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)

add_library(vyros_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/root_resolver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/descriptor_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/descriptor_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_maps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/staged_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/served_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/track_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wav_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/font.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_decoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/idle_sleep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_spool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_outputs.cpp)
target_link_libraries(vyros_services PUBLIC vyros_core Freetype::Freetype PNG::PNG PkgConfig::SNDFILE)
target_link_libraries(vyros_services PRIVATE vyros_warnings)
