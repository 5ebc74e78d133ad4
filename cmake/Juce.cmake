# The framework, compiled once per build tree into one static library that every
# Corvane target links (headless tools only pull in what they use).
find_package(JUCE 7.0.5 EXACT CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE drops its bundled codec and image sources but does not link the system ones.
pkg_check_modules(JUCE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
# The web view's sources include the GTK and WebKit headers; the libraries themselves
# are loaded at run time by their unversioned names.
pkg_check_modules(JUCE_WEBVIEW REQUIRED webkit2gtk-4.0 gtk+-x11-3.0)

# The Linux web view's thread polls its pipe with a zero timeout, keeping a core busy
# while any page is shown. Compile a copy of juce_gui_extra whose poll waits 10 ms.
set(CORVANE_PATCHED_MODULES ${CMAKE_BINARY_DIR}/juce-patched)
file(COPY ${JUCE_MODULES_DIR}/juce_gui_extra DESTINATION ${CORVANE_PATCHED_MODULES})
set(webview_source ${CORVANE_PATCHED_MODULES}/juce_gui_extra/native/juce_linux_X11_WebBrowserComponent.cpp)
file(READ ${webview_source} webview_original)
set(busy_poll "poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), 0);")
set(idle_poll "poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), 10);")
string(REPLACE "${busy_poll}" "${idle_poll}" webview_patched "${webview_original}")
string(FIND "${webview_patched}" "${idle_poll}" idle_poll_found)
if(idle_poll_found EQUAL -1)
    message(FATAL_ERROR "The web view poll patch no longer applies to ${JUCE_MODULES_DIR}")
endif()
if(NOT webview_patched STREQUAL webview_original)
    file(WRITE ${webview_source} "${webview_patched}")
endif()

add_library(corvane_juce STATIC ${CORVANE_PATCHED_MODULES}/juce_gui_extra/juce_gui_extra.cpp)
target_link_libraries(corvane_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_graphics
        juce::juce_gui_basics
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::JUCE_CODECS)
target_include_directories(corvane_juce PRIVATE ${JUCE_WEBVIEW_INCLUDE_DIRS})
# Sanitizer builds check our code; the framework itself stays uninstrumented (and quick
# to compile), which AddressSanitizer allows.
if(CORVANE_SANITIZER)
    target_compile_options(corvane_juce PRIVATE -fno-sanitize=all)
endif()
target_compile_definitions(corvane_juce
    PUBLIC
        JUCE_MODULE_AVAILABLE_juce_gui_extra=1
        JUCE_WEB_BROWSER=1
        JUCE_USE_CURL=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_ALSA=1
        JUCE_JACK=0
        DONT_SET_USING_JUCE_NAMESPACE=1
    INTERFACE
        $<TARGET_PROPERTY:corvane_juce,COMPILE_DEFINITIONS>)
target_include_directories(corvane_juce
    INTERFACE $<TARGET_PROPERTY:corvane_juce,INCLUDE_DIRECTORIES>)
