# The framework, compiled once into static libraries that every Corvane target links.
find_package(JUCE 7.0.5 EXACT CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE drops its bundled codec sources but does not link the system ones.
pkg_check_modules(JUCE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)

# Audio without windows: core, events, data structures, audio basics and formats.
add_library(corvane_juce_audio STATIC)
target_link_libraries(corvane_juce_audio
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_audio_basics
        juce::juce_audio_formats
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::JUCE_CODECS)
target_compile_definitions(corvane_juce_audio
    PUBLIC
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_USE_MP3AUDIOFORMAT=0
        DONT_SET_USING_JUCE_NAMESPACE=1
    INTERFACE
        $<TARGET_PROPERTY:corvane_juce_audio,COMPILE_DEFINITIONS>)
target_include_directories(corvane_juce_audio
    INTERFACE $<TARGET_PROPERTY:corvane_juce_audio,INCLUDE_DIRECTORIES>)
