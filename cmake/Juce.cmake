# JUCE's modules from Debian's juce-modules-source, compiled once into one
# static library. Debian strips the bundled zlib, FLAC and Vorbis, so the
# system libraries are linked instead.
set(JUCE_MODULES_DIR "/usr/share/juce/modules" CACHE PATH "JUCE module sources")
if(NOT EXISTS "${JUCE_MODULES_DIR}/juce_core/juce_core.cpp")
  message(FATAL_ERROR "JUCE modules not found in ${JUCE_MODULES_DIR}; run scripts/install-deps")
endif()

pkg_check_modules(JUCE_SYSLIBS REQUIRED IMPORTED_TARGET zlib flac vorbis vorbisenc vorbisfile ogg)

set(_juce_modules juce_core juce_events juce_audio_basics juce_audio_formats)
set(_juce_sources)
foreach(m IN LISTS _juce_modules)
  list(APPEND _juce_sources "${JUCE_MODULES_DIR}/${m}/${m}.cpp")
endforeach()

add_library(vesklin_juce STATIC ${_juce_sources})
set_target_properties(vesklin_juce PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
target_include_directories(vesklin_juce SYSTEM PUBLIC "${JUCE_MODULES_DIR}")
target_compile_definitions(vesklin_juce PUBLIC
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=0
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_MODULE_AVAILABLE_juce_core=1
  JUCE_MODULE_AVAILABLE_juce_events=1
  JUCE_MODULE_AVAILABLE_juce_audio_basics=1
  JUCE_MODULE_AVAILABLE_juce_audio_formats=1
  $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1>)
target_compile_options(vesklin_juce PRIVATE -w)
target_link_libraries(vesklin_juce PUBLIC PkgConfig::JUCE_SYSLIBS Threads::Threads dl rt)
