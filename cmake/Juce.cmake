# The framework, compiled once per build tree into one static library that every
# Corvane target links (headless tools only pull in what they use).
find_package(JUCE 7.0.5 EXACT CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE drops its bundled codec and image sources but does not link the system ones.
pkg_check_modules(JUCE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
# The web view's sources include the GTK and WebKit headers; the libraries themselves
# are loaded at run time (by their sonames, below).
pkg_check_modules(JUCE_WEBVIEW REQUIRED webkit2gtk-4.0 gtk+-x11-3.0)

# The Linux web view is compiled from a patched copy of juce_gui_extra (applied at
# configure time, checked to still apply):
# - its thread polls its pipe with a zero timeout, keeping a core busy while any page is
#   shown: the poll waits 10 ms;
# - its child process runs GTK in a fork of the calling process, which inside a plug-in
#   is the host: the child execs a program instead (the application itself, or the
#   corvane-webview-helper shipped beside a plug-in's binary), built before fork();
# - closing a view looped forever once its child had died of a signal: the child is
#   reaped however it ended;
# - closing a view while its page was still loading could deadlock (below);
# - a child whose parent had ended (a host killed or crashed with editors open) read the
#   closed pipe in a loop, a core busy for ever, and a parent whose child had ended did
#   the same: the end of the pipe now ends the child at once and the parent's reading.
set(CORVANE_PATCHED_MODULES ${CMAKE_BINARY_DIR}/juce-patched)
# The patched source is written only when it changes, so a new configure rebuilds nothing.
file(COPY ${JUCE_MODULES_DIR}/juce_gui_extra DESTINATION ${CORVANE_PATCHED_MODULES}
     PATTERN juce_linux_X11_WebBrowserComponent.cpp EXCLUDE
     PATTERN juce_linux_XEmbedComponent.cpp EXCLUDE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/webview/launchChild.cpp ${CMAKE_CURRENT_LIST_DIR}/webview/killChild.cpp)
set(webview_source ${CORVANE_PATCHED_MODULES}/juce_gui_extra/native/juce_linux_X11_WebBrowserComponent.cpp)
file(READ ${JUCE_MODULES_DIR}/juce_gui_extra/native/juce_linux_X11_WebBrowserComponent.cpp webview_text)

function(corvane_replace_once text_var from to)
    string(FIND "${${text_var}}" "${from}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "A web view patch no longer applies to ${JUCE_MODULES_DIR}: '${from}' not found")
    endif()
    string(REPLACE "${from}" "${to}" replaced "${${text_var}}")
    set(${text_var} "${replaced}" PARENT_SCOPE)
endfunction()

# Replaces the member function that starts with first_line and ends with last_lines.
function(corvane_replace_function text_var first_line last_lines replacement_file)
    string(FIND "${${text_var}}" "${first_line}" begin)
    if(begin EQUAL -1)
        message(FATAL_ERROR "A web view patch no longer applies to ${JUCE_MODULES_DIR}: '${first_line}' not found")
    endif()
    string(SUBSTRING "${${text_var}}" ${begin} -1 tail)
    string(FIND "${tail}" "${last_lines}" end)
    if(end EQUAL -1)
        message(FATAL_ERROR "A web view patch no longer applies to ${JUCE_MODULES_DIR}: end of '${first_line}' not found")
    endif()
    string(LENGTH "${last_lines}" last_length)
    math(EXPR length "${end} + ${last_length}")
    string(SUBSTRING "${tail}" 0 ${length} original)
    file(READ "${replacement_file}" replacement)
    corvane_replace_once(${text_var} "${original}" "${replacement}")
    set(${text_var} "${${text_var}}" PARENT_SCOPE)
endfunction()

# Writes a patched source only when its text changes, so a new configure rebuilds nothing.
function(corvane_write_patched path text)
    file(WRITE ${path}.new "${text}")
    file(COPY_FILE ${path}.new ${path} ONLY_IF_DIFFERENT)
    file(REMOVE ${path}.new)
endfunction()

corvane_replace_once(webview_text
    "poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), 0);"
    "poll (&pfds.front(), static_cast<nfds_t> (pfds.size()), 10);")
corvane_replace_function(webview_text "    void launchChild()\n" "        childProcess = pid;\n    }\n"
    ${CMAKE_CURRENT_LIST_DIR}/webview/launchChild.cpp)
corvane_replace_function(webview_text "    void killChild()\n" "            childProcess = 0;\n        }\n    }\n"
    ${CMAKE_CURRENT_LIST_DIR}/webview/killChild.cpp)
# Closing a view while its thread waited for the message thread to run a command from
# the page (as when a plug-in window is closed while its page still loads) deadlocked:
# the destructor waited for the thread, the thread for a message that would never run.
# The thread now stops waiting once asked to exit, and the message holds a shared pointer
# that quit() clears, so a late one does nothing.
corvane_replace_once(webview_text [=[
        threadBlocker.reset();

        (new HandleOnMessageThread (this, cmd, params))->post();

        // wait until the command has executed on the message thread
        // this ensures that Pimpl can never be deleted while the
        // message has not been executed yet
        threadBlocker.wait (-1);
]=] [=[
        threadBlocker.reset();

        (new HandleOnMessageThread (messageTarget, cmd, params))->post();

        // Corvane: wait until the command has run on the message thread, or until quit()
        while (! threadBlocker.wait (10))
            if (threadShouldExit())
                return;
]=])
corvane_replace_once(webview_text [=[
        HandleOnMessageThread (Pimpl* pimpl, const String& cmdToUse, const var& params)
            : owner (pimpl), cmdToSend (cmdToUse), paramsToSend (params)
        {}

        void messageCallback() override
        {
            owner->handleCommandOnMessageThread (cmdToSend, paramsToSend);
        }

        Pimpl* owner = nullptr;
]=] [=[
        HandleOnMessageThread (std::shared_ptr<Pimpl*> target, const String& cmdToUse, const var& params)
            : owner (std::move (target)), cmdToSend (cmdToUse), paramsToSend (params)
        {}

        void messageCallback() override
        {
            if (*owner != nullptr)
                (*owner)->handleCommandOnMessageThread (cmdToSend, paramsToSend);
        }

        std::shared_ptr<Pimpl*> owner;
]=])
corvane_replace_once(webview_text [=[
    WaitableEvent threadBlocker;
    std::vector<pollfd> pfds;
};
]=] [=[
    WaitableEvent threadBlocker;
    std::vector<pollfd> pfds;
    std::shared_ptr<Pimpl*> messageTarget = std::make_shared<Pimpl*> (this); // cleared by quit()
};
]=])
corvane_replace_once(webview_text [=[
    void quit()
    {
        if (! webKitIsAvailable)
            return;

        if (isThreadRunning())
]=] [=[
    void quit()
    {
        *messageTarget = nullptr;

        if (! webKitIsAvailable)
            return;

        if (isThreadRunning())
]=])

corvane_replace_once(webview_text [=[
                if (errno == EINTR)
                    continue;

                break;
            }
]=] [=[
                if (errno == EINTR)
                    continue;

                break;
            }

            // Corvane: the other end has closed; its process has ended.
            if (actual == 0)
            {
                otherEndClosed = true;

                if (responder != nullptr)
                    responder->receiverHadError();

                return;
            }
]=])
corvane_replace_once(webview_text [=[
    int getFd() const     { return inChannel; }
]=] [=[
    int getFd() const     { return inChannel; }
    bool hasOtherEndClosed() const { return otherEndClosed; }
]=])
corvane_replace_once(webview_text [=[
    int inChannel = 0;
    size_t pos = 0;
]=] [=[
    int inChannel = 0;
    size_t pos = 0;
    bool otherEndClosed = false;
]=])
# The child leaves without running the process's exit handlers: with WebKit's threads
# still running they could keep it alive, and it has nothing to save.
corvane_replace_once(webview_text [=[
    void receiverHadError() override
    {
        exit (-1);
    }
]=] [=[
    void receiverHadError() override
    {
        _exit (1);
    }
]=])
corvane_replace_once(webview_text [=[
            receiver->tryNextRead();

            int result = 0;
]=] [=[
            receiver->tryNextRead();

            if (receiver->hasOtherEndClosed())
                return;

            int result = 0;
]=])

# The view's website data lived in the default context, which keeps a disk cache (with
# the start address and so the session key) under ~/.cache, readable by other users.
# The view now gets an ephemeral context: no cache, cookies or storage on disk.
corvane_replace_once(webview_text
    "        auto* webviewWidget = WebKitSymbols::getInstance()->juce_webkit_web_view_new_with_settings (settings);\n"
    "        auto* webviewWidget = corvaneEphemeralWebView (settings);\n")
corvane_replace_once(webview_text [=[
    int entry()
    {
        CommandReceiver::setBlocking (outChannel, true);
]=] [=[
    // Corvane: a view whose website data lives in memory only. A WebKit without ephemeral
    // contexts gets no view at all rather than one that writes to disk.
    static GtkWidget* corvaneEphemeralWebView (WebKitSettings* settings)
    {
        DynamicLibrary webkit ("libwebkit2gtk-4.0.so");
        const auto newContext = (void* (*)()) webkit.getFunction ("webkit_web_context_new_ephemeral");
        const auto newView = (GtkWidget* (*) (void*)) webkit.getFunction ("webkit_web_view_new_with_context");
        const auto setSettings = (void (*) (GtkWidget*, WebKitSettings*)) webkit.getFunction ("webkit_web_view_set_settings");

        if (newContext == nullptr || newView == nullptr || setSettings == nullptr)
            _exit (1);

        auto* view = newView (newContext());
        setSettings (view, settings);
        return view;
    }

    int entry()
    {
        CommandReceiver::setBlocking (outChannel, true);
]=])

# WebKit and GTK were unloaded with the last view while WebKit's own threads still ran,
# crashing the process (the LV2 manifest step, which opens an editor, in about one run
# in five): an extra reference keeps them loaded for good once a view has used them.
corvane_replace_once(webview_text [=[
    DynamicLibrary gtkLib { "libgtk-3.so" }, webkitLib { "libwebkit2gtk-4.0.so" };
]=] [=[
    DynamicLibrary gtkLib { "libgtk-3.so" }, webkitLib { "libwebkit2gtk-4.0.so" };
    const bool librariesKept = keepLibrariesLoaded();

    static bool keepLibrariesLoaded()
    {
        static const auto* const gtk = new DynamicLibrary ("libgtk-3.so");
        static const auto* const webkit = new DynamicLibrary ("libwebkit2gtk-4.0.so");
        return gtk != nullptr && webkit != nullptr;
    }
]=])

# The view opened GTK and WebKit by the unversioned names that only their development
# packages install; it opens the sonames of the runtime libraries instead, so an installed
# Corvane needs libgtk-3-0 and libwebkit2gtk-4.0-37, not their -dev packages. Every name in
# the file is changed, the framework's and those the patches above add.
corvane_replace_once(webview_text "\"libgtk-3.so\"" "\"libgtk-3.so.0\"")
corvane_replace_once(webview_text "\"libwebkit2gtk-4.0.so\"" "\"libwebkit2gtk-4.0.so.37\"")

corvane_write_patched(${webview_source} "${webview_text}")

# The embedded window's resize callback ran after the window was gone (a view closed
# right after opening): it now checks that its owner still exists.
set(xembed_source ${CORVANE_PATCHED_MODULES}/juce_gui_extra/native/juce_linux_XEmbedComponent.cpp)
file(READ ${JUCE_MODULES_DIR}/juce_gui_extra/native/juce_linux_XEmbedComponent.cpp xembed_text)
corvane_replace_once(xembed_text
    "MessageManager::callAsync ([this] {componentMovedOrResized (owner, true, true);});"
    "MessageManager::callAsync ([this, alive = Component::SafePointer<Component> (&owner)] { if (alive != nullptr) componentMovedOrResized (owner, true, true); });")
corvane_write_patched(${xembed_source} "${xembed_text}")

set(CORVANE_PATCHED_GUI_EXTRA ${CORVANE_PATCHED_MODULES}/juce_gui_extra/juce_gui_extra.cpp)
# Targets that link the module itself (the plug-ins) compile the patched copy too.
set_property(TARGET juce_gui_extra PROPERTY INTERFACE_SOURCES ${CORVANE_PATCHED_GUI_EXTRA})

# The LV2 wrapper writes the scale points of a choice or stepped parameter as normalised
# values (0, 0.5, 1) while the parameter's range is its own (0 to 2): a host offering
# those points could never choose the last ones. It now writes them in the range.
set(lv2_client_dir ${CORVANE_PATCHED_MODULES}/juce_audio_plugin_client)
file(COPY ${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp DESTINATION ${lv2_client_dir})
file(READ ${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp lv2_client_text)
corvane_replace_once(lv2_client_text
    [=["\t\trdf:value " << value << " ;\n"]=]
    [=["\t\trdf:value " << [&] { if (auto* ranged = dynamic_cast<const RangedAudioParameter*> (&param)) return ranged->convertFrom0to1 (value); return value; }() << " ;\n"]=])
# Its play head forgot the host's position at the start of every block, while hosts may
# send a time:Position only when the transport changes (Ardour, jalv): a stopped
# transport then read as no transport at all, and a rolling one as stopped. It now keeps
# the last position and moves it on by each block while the host's speed is not zero;
# an event at frame f of a block is moved back by f, as the plug-in sees the position of
# the block's first frame.
corvane_replace_once(lv2_client_text
    "    void invalidate() { info = nullopt; }"
    [=[    // Called after each block: a position stands until the host sends the next one.
    void advance (uint32_t numFrames) { moveBy ((double) numFrames); }]=])
corvane_replace_once(lv2_client_text [=[
        if (const auto parsed = parser.parseNumericAtom<int64_t> (atomFrame))
        {
            info->setTimeInSamples (*parsed);
            info->setTimeInSeconds ((double) *parsed / sampleRate);
        }
    }
]=] [=[
        frame = nullopt;

        if (const auto parsed = parser.parseNumericAtom<int64_t> (atomFrame))
        {
            frame = (double) *parsed;
            info->setTimeInSamples (*parsed);
            info->setTimeInSeconds ((double) *parsed / sampleRate);
        }

        speed = parser.parseNumericAtom<float> (atomSpeed).orFallback (0.0f);
        moveBy (-(double) event->time.frames);
    }

    // Moves the position by frames of audio at the host's speed (time:speed, 1 at normal
    // play); a stopped transport stays where it is.
    void moveBy (double frames)
    {
        if (! info.hasValue() || speed == 0.0f)
            return;

        const auto moved = frames * speed;

        if (frame.hasValue())
        {
            frame = *frame + moved;
            info->setTimeInSamples ((int64_t) std::llround (*frame));
            info->setTimeInSeconds (*frame / sampleRate);
        }

        const auto ppq = info->getPpqPosition();
        const auto bpm = info->getBpm();

        if (ppq.hasValue() && bpm.hasValue())
            info->setPpqPosition (*ppq + moved / sampleRate * *bpm / 60.0);
    }
]=])
corvane_replace_once(lv2_client_text
    "    Optional<PositionInfo> info;\n"
    "    Optional<PositionInfo> info;\n    Optional<double> frame; // the exact time in samples, which may move by fractions\n    float speed = 0.0f;\n")
corvane_replace_once(lv2_client_text "        playHead.invalidate();\n" "")
corvane_replace_once(lv2_client_text
    "        ports.prepareToWrite();\n"
    "        playHead.advance (numSteps);\n        ports.prepareToWrite();\n")
# run() held the processor's callback lock around each block: a mutex on the audio thread
# of a plug-in that declares lv2:hardRTCapable. The lock only makes suspendProcessing()
# wait for a running block, and Corvane's processors never suspend processing nor take
# that lock, so run() no longer takes it.
# The presets' state names a property the bundle never described: it is now a property with
# a label and a range, as validators require of any property used.
corvane_replace_once(lv2_client_text [=[
        for (auto i = 0, end = proc.getNumPrograms(); i < end; ++i)
        {
            os << "<" << getPresetUri (i) << ">\n"
]=] [=[
        if (proc.getNumPrograms() > 0)
            os << "<" << JucePluginLV2UriProgram << ">\n"
                  "\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
                  "\trdfs:label \"Program\" ;\n"
                  "\trdfs:range xsd:int .\n"
                  "\n";

        for (auto i = 0, end = proc.getNumPrograms(); i < end; ++i)
        {
            os << "<" << getPresetUri (i) << ">\n"
]=])
corvane_replace_once(lv2_client_text
    "            const ScopedLock lock { processor->getCallbackLock() };\n"
    "")
# The generated description, as hosts and validators read it:
# - numbers are typed as the decimals they are ("1.0", not the integer "1");
# - a parameter keeps its unit (the framework dropped a "dB" label);
# - the plug-in is a doap:Project of its own class (CorvanePlugin_LV2Class), with a
#   licence, and a maintainer without an empty address (foaf:mbox <>);
# - the editor lists as features only features, and not the deprecated ui:resize.
corvane_replace_once(lv2_client_text [=[
    static Result writeDspTtl (AudioProcessor& proc, const File& libraryPath)
    {
]=] [=[
    // A number as a Turtle decimal, whole numbers included ("1.0"), since a float
    // property given an integer is an integer to RDF.
    static String decimalLiteral (double value)
    {
        auto text = String (value);
        return text.containsAnyOf (".eE") ? text : text + ".0";
    }

    static Result writeDspTtl (AudioProcessor& proc, const File& libraryPath)
    {
]=])
corvane_replace_once(lv2_client_text [=[
                os << "\tlv2:default " << rangedParam->convertFrom0to1 (rangedParam->getDefaultValue()) << " ;\n"
                      "\tlv2:minimum " << rangedParam->getNormalisableRange().start << " ;\n"
                      "\tlv2:maximum " << rangedParam->getNormalisableRange().end;
]=] [=[
                os << "\tlv2:default " << decimalLiteral (rangedParam->convertFrom0to1 (rangedParam->getDefaultValue())) << " ;\n"
                      "\tlv2:minimum " << decimalLiteral (rangedParam->getNormalisableRange().start) << " ;\n"
                      "\tlv2:maximum " << decimalLiteral (rangedParam->getNormalisableRange().end);
]=])
corvane_replace_once(lv2_client_text [=[
                os << "\tlv2:default " << param.getDefaultValue() << " ;\n"
]=] [=[
                os << "\tlv2:default " << decimalLiteral (param.getDefaultValue()) << " ;\n"
]=])
corvane_replace_once(lv2_client_text
    [=["\t\trdf:value " << [&] { if (auto* ranged = dynamic_cast<const RangedAudioParameter*> (&param)) return ranged->convertFrom0to1 (value); return value; }() << " ;\n"]=]
    [=["\t\trdf:value " << decimalLiteral ([&] { if (auto* ranged = dynamic_cast<const RangedAudioParameter*> (&param)) return ranged->convertFrom0to1 (value); return value; }()) << " ;\n"]=])
corvane_replace_once(lv2_client_text [=[
            os << "\trdfs:range atom:Float ;\n";
]=] [=[
            os << "\trdfs:range atom:Float ;\n";

            if (param.getLabel() == "dB")
                os << "\tunits:unit units:db ;\n";
]=])
corvane_replace_once(lv2_client_text [=[
              "lv2:Plugin"
             #endif
]=] [=[
              "lv2:Plugin , " CorvanePlugin_LV2Class " , doap:Project"
             #endif
]=])
corvane_replace_once(lv2_client_text [=[
              "\tdoap:description \"" JucePlugin_Desc "\" ;\n"
]=] [=[
              "\tdoap:description \"" JucePlugin_Desc "\" ;\n"
              "\tdoap:license <https://spdx.org/licenses/GPL-3.0-or-later> ;\n"
]=])
corvane_replace_once(lv2_client_text [=[
              "\t\tfoaf:mbox <" JucePlugin_ManufacturerEmail "> ;\n"
              "\t] ;\n"
]=] [=[
           << (StringRef (JucePlugin_ManufacturerEmail).isEmpty() ? "" : "\t\tfoaf:mbox <mailto:" JucePlugin_ManufacturerEmail "> ;\n")
           << "\t] ;\n"
]=])
corvane_replace_once(lv2_client_text [=[
              "\t\topts:interface ,\n"
              "\t\tui:noUserResize ,\n" // resize and noUserResize are always present in the extension data array
              "\t\tui:resize ;\n"
]=] [=[
              "\t\topts:interface ;\n"
]=])
corvane_replace_once(lv2_client_text [=[
              "\t\t" << resizeFeatureString << " ,\n"
              "\t\topts:interface ,\n"
              "\t\topts:options ;\n\n"
]=] [=[
              << (editorInstance->isResizable() ? "" : "\t\tui:noUserResize ,\n")
           << "\t\topts:options ;\n\n"
]=])
corvane_replace_once(lv2_client_text [=[
        const auto resizeFeatureString = editorInstance->isResizable() ? "ui:resize" : "ui:noUserResize";
]=] "")
corvane_write_patched(${lv2_client_dir}/LV2/juce_LV2_Client.cpp "${lv2_client_text}")
set_property(TARGET juce_audio_plugin_client_LV2 PROPERTY INTERFACE_SOURCES ${lv2_client_dir}/juce_audio_plugin_client_LV2.cpp)

# The VST3 wrapper's channel mapper copied each bus's mapping (a std::vector) in every
# process() call, allocating and freeing on the audio thread; it now reads the mapping
# in place, as the framework itself does from 7.0.6. The wrapper includes the patched
# copy of the header instead of the module's.
set(vst3_client_dir ${CORVANE_PATCHED_MODULES}/juce_audio_plugin_client)
file(COPY ${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp
          ${JUCE_MODULES_DIR}/juce_audio_plugin_client/utility
     DESTINATION ${vst3_client_dir})
file(READ ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h vst3_common_text)
corvane_replace_once(vst3_common_text
    "            const auto mapping = map[busIndex];\n"
    "            const auto& mapping = map[busIndex];\n")
file(READ ${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp vst3_wrapper_text)
corvane_replace_once(vst3_wrapper_text
    "#include <juce_audio_processors/format_types/juce_VST3Common.h>\n"
    "#include \"juce_VST3Common.h\"\n")
corvane_write_patched(${vst3_client_dir}/VST3/juce_VST3Common.h "${vst3_common_text}")
corvane_write_patched(${vst3_client_dir}/VST3/juce_VST3_Wrapper.cpp "${vst3_wrapper_text}")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${vst3_client_dir}/juce_audio_plugin_client_VST3.cpp)

add_library(corvane_juce STATIC ${CORVANE_PATCHED_GUI_EXTRA})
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
# to compile), which AddressSanitizer allows. The fuzz tree (CORVANE_FUZZ) instruments it
# too: inputs reach deep into its readers.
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
