# Corvane's plug-ins: one shared-code target per plug-in, wrapped as VST3, LV2 and
# Standalone on Linux (and as an Audio Unit on macOS).
#
#   corvane_add_plugin(<target>
#       PRODUCT_NAME <bundle name, no spaces>  PLUGIN_NAME <shown name>
#       PLUGIN_CODE <4 chars>  AU_EXPORT_PREFIX <prefix>  LV2URI <uri>
#       LV2_CLASS <the LV2 plug-in class, e.g. lv2:AnalyserPlugin>
#       SOURCES <files...>  LIBS <libraries...>)
#
# Each plug-in compiles its own copy of the framework (with its plug-in settings), the
# page host and the shared plug-in shell; corvane-webview-helper, the process that runs
# its web page, is copied next to the binary in every bundle.
include_guard(GLOBAL)

# Sanitizer and fuzz builds are for the programs that link a plug-in's shared code; no
# host loads a plug-in built against a sanitizer's runtime. They make the one format the
# framework insists on, VST3, and no LV2, whose manifest step would run the instrumented
# plug-in.
if(CORVANE_SANITIZER OR CORVANE_FUZZ)
    set(CORVANE_PLUGIN_FORMATS VST3)
else()
    set(CORVANE_PLUGIN_FORMATS VST3 LV2 Standalone)
    if(APPLE)
        list(APPEND CORVANE_PLUGIN_FORMATS AU)
    endif()
endif()

function(corvane_add_plugin target)
    cmake_parse_arguments(ARG "" "PRODUCT_NAME;PLUGIN_NAME;PLUGIN_CODE;AU_EXPORT_PREFIX;LV2URI;LV2_CLASS" "SOURCES;LIBS" ${ARGN})

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        PLUGIN_NAME "${ARG_PLUGIN_NAME}"
        DESCRIPTION "${ARG_PLUGIN_NAME}"
        COMPANY_NAME "Corvane"
        COMPANY_WEBSITE "https://corvane.audio"
        BUNDLE_ID "audio.corvane.${ARG_PRODUCT_NAME}"
        VERSION ${PROJECT_VERSION}
        PLUGIN_MANUFACTURER_CODE Crvn
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        FORMATS ${CORVANE_PLUGIN_FORMATS}
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        COPY_PLUGIN_AFTER_BUILD FALSE
        VST3_CATEGORIES Fx Analyzer
        AU_MAIN_TYPE kAudioUnitType_Effect
        AU_EXPORT_PREFIX ${ARG_AU_EXPORT_PREFIX}
        LV2URI "${ARG_LV2URI}")

    target_sources(${target} PRIVATE ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/native ${JUCE_WEBVIEW_INCLUDE_DIRS})
    target_compile_definitions(${target}
        PUBLIC
            # Debian's framework ignores the LV2URI argument; the definition wins.
            JucePlugin_LV2URI="${ARG_LV2URI}"
            # The class the LV2 description gives the plug-in (cmake/Juce.cmake's patched wrapper).
            CorvanePlugin_LV2Class="${ARG_LV2_CLASS}"
            JUCE_WEB_BROWSER=1
            JUCE_USE_CURL=0
            JUCE_VST3_CAN_REPLACE_VST2=0
            JUCE_DISPLAY_SPLASH_SCREEN=0
            JUCE_USE_MP3AUDIOFORMAT=0
            JUCE_ALSA=1
            JUCE_JACK=1
            DONT_SET_USING_JUCE_NAMESPACE=1)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    target_link_libraries(${target}
        PRIVATE
            ${ARG_LIBS}
            corvane_plugin_shell_sources
            corvane_pagehost_sources
            corvane_common_sources
            juce::juce_audio_utils
            juce::juce_gui_extra
            PkgConfig::JUCE_CODECS
        PUBLIC
            juce::juce_recommended_config_flags)

    # The web page's process travels inside every bundle, beside the binary that execs it.
    foreach(format IN LISTS CORVANE_PLUGIN_FORMATS)
        if(format STREQUAL "Standalone")
            continue() # the standalone program runs its web page itself
        endif()
        # A plug-in exports its entry points and nothing else (the framework's own code is
        # hidden already); symbols of the static libraries in it would otherwise bind other
        # libraries in the host to them. It is never unloaded (nodelete): the framework
        # leaves callbacks registered with the host's event loop after its last instance
        # goes, and a host that unloaded the binary crashed on the next one.
        target_link_options(${target}_${format} PRIVATE -Wl,--exclude-libs,ALL -Wl,-z,nodelete)
        add_dependencies(${target}_${format} corvane-webview-helper)
        add_custom_command(TARGET ${target}_${format} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:corvane-webview-helper>
                    $<TARGET_FILE_DIR:${target}_${format}>/corvane-webview-helper
            VERBATIM)
    endforeach()
endfunction()

# Links a plug-in's shared code (corvane_add_plugin's library: processor, editor, …) with
# its headers and settings, as the framework's own wrappers compile against them (its
# module headers are private to it). For test, benchmark and fuzz programs.
function(corvane_use_plugin_shared_code target plugin)
    target_link_libraries(${target} PRIVATE ${plugin})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${plugin},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${plugin},COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
